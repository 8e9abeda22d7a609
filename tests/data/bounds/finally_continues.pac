// A finally block that turns every abrupt end of the loop body into the next round.
for (;;) {
  try {
    for (;;) {}
  } finally {
    continue;
  }
}
