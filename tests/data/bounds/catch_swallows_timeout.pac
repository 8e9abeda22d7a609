// Catches whatever stops the inner loop and starts it again.
while (true) {
  try {
    for (;;) {}
  } catch (e) {}
}
