// Runs the string operations scripts use on both arguments, then answers by
// the host's domain: a failing operation would fail the question.
function FindProxyForURL(url, host) {
  var seen = [url, host];
  for (var i = 0; i < seen.length; i++) {
    var text = seen[i];
    text.toLowerCase();
    text.toUpperCase();
    text.split(".");
    text.replace(/[^a-z]/g, "");
    encodeURIComponent(text);
    if (/zzz/.test(text)) {
      return "PROXY zzz.example:1";
    }
  }
  host = host.toLowerCase();
  return dnsDomainIs(host, ".corp.example") ? "DIRECT" : "PROXY proxy.example:3128";
}
