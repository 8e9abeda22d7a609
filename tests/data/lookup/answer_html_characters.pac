function FindProxyForURL(url, host) { return "PROXY <a>&\"b\":1"; }
