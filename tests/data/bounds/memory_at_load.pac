// Doubles a string until memory runs out.
var text = 'x';
for (;;) {
  text = text + text;
}
