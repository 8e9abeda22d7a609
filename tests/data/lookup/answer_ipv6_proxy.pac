function FindProxyForURL(url, host) { return "PROXY [::1]:8080"; }
