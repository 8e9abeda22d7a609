function FindProxyForURL(url, host) { return isResolvable(host) ? "PROXY p:1" : "DIRECT"; }
