var resolved = dnsResolve("wpad.example");
function FindProxyForURL(url, host) { return "DIRECT"; }
