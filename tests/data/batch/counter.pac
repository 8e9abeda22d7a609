// Counts its questions: the count lives in the script's global state.
var asked = 0;
function FindProxyForURL(url, host) {
  asked++;
  if (host == "throw") {
    throw new Error("asked to throw");
  }
  return "PROXY p" + asked + ".example:8080; DIRECT";
}
