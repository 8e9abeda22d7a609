// Each test backtracks for seconds inside the engine's regular expression
// matcher, where no time check runs, until the matcher's own step limit
// throws; the loop catches that and starts again.
var input = 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!';
for (;;) {
  try {
    /^(a+)+$/.test(input);
  } catch (e) {}
}
