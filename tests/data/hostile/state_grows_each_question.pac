// Keeps 1 MiB more of state at each question (a new string, on either
// engine), and catches whatever error keeping it throws: the answer names
// how many blocks it keeps.
var kept = [];
var block = "x";
while (block.length < 1024 * 1024) {
  block = block + block;
}
function FindProxyForURL(url, host) {
  try {
    kept.push([block, kept.length].join(""));
  } catch (e) {}
  return "PROXY p" + kept.length + ".example:3128";
}
