// Calls itself without end while loading.
function deeper(n) {
  return deeper(n + 1) + 1;
}
deeper(0);
