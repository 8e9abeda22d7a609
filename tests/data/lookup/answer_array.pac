function FindProxyForURL(url, host) { return ["PROXY 10.0.0.1:3128", "DIRECT"]; }
