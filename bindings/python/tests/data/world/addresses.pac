// Answers with the addresses the script is given, as a browser profile sees
// them: every address of a.example and of b.example, the first IPv4 one of
// a.example, and myIpAddress().
function FindProxyForURL(url, host) {
  return [dnsResolveEx("a.example"), dnsResolveEx("b.example"), dnsResolve("a.example"),
          myIpAddress()].join(" ");
}
