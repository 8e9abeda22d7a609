function FindProxyForURL(url, host) { return "HTTPS 10.0.0.3:443; SOCKS5 10.0.0.2:1080; proxy Proxy:3128"; }
