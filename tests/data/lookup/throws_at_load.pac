// Calls a function that exists nowhere while loading.
var proxy = "PROXY 10.0.0.1:3128";
setupProxies(proxy);

function FindProxyForURL(url, host) {
  return proxy;
}
