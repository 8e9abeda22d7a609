function FindProxyForURL(url, host) { return "SOCKS 10.0.0.2:1080"; }
