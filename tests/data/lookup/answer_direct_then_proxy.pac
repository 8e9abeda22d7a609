function FindProxyForURL(url, host) { return "DIRECT; PROXY 10.0.0.1:3128"; }
