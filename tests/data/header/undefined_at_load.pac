var y = x;
function FindProxyForURL(url, host) { return "DIRECT"; }
