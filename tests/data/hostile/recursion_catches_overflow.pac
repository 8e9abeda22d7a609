// Asked about hostile.example: recurses without end, and each level catches
// the engine's own error at the recursion limit and recurses again. Every
// other host gets its proxy.
function dive(depth) {
  try {
    dive(depth + 1);
  } catch (e) {
    dive(depth + 1);
  }
}
function FindProxyForURL(url, host) {
  if (host == "hostile.example") {
    dive(0);
  }
  return "PROXY innocent.example:3128";
}
