// Answers by host, to show how each profile reads an answer.
var answers = {
  "mixed.test": "PROXY foopy1 ; JUNK ; SOCKS5 foopy2 ; ;",
  "two.test": "DIRECT;DIRECT",
  "schemes.test": "HTTP h1:81; HTTPS secure.example; SOCKS s; SOCKS4 t:99; PROXY [2001:DB8::1]:3128",
  "url.test": "PROXY http://h:3128",
  "directjunk.test": "DIRECT junk",
  "invalid.test": "PROXY u:p@h:1; PROXY h:99999; PROXY h:; QUIC q:443",
  "empty.test": "",
  "number.test": 42,
  "unicode.test": "PROXY \u00fc.example:1"
};

function FindProxyForURL(url, host) {
  if (host === "throws.test") {
    throw new Error("no answer for " + host);
  }
  return answers[host];
}
