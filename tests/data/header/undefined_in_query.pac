function FindProxyForURL(url, host) { return x; }
