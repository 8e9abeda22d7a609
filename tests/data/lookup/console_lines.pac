console.log("loading", 1, true, null, undefined);
console.info("info");
console.warn("warn");
console.error("error");
console.debug("debug");
console.dir({a: 1});
console.time("t");
console.timeEnd("t");
console.trace();
console.assert(false, "quiet");
function FindProxyForURL(url, host) {
  console.log("query", host);
  return "PROXY 10.0.0.1:3128";
}
