// Answers with what tells the engines apart: the form of an error's stack
// and whether a `Duktape` object is there. Padded past the size from which a
// loaded Script is given SpiderMonkey, the answer shows which engine ran.
function FindProxyForURL(url, host) {
  var stack = String(new Error("x").stack).split("\n")[0].replace(/[^A-Za-z]/g, "");
  return "PROXY " + stack + "-" + typeof Duktape + ".example:3128";
}
