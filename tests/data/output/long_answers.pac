// Answers longer than a report shows whole, each named by its host.
function repeat(text, count) {
  var out = "";
  for (var part = text; count > 0; count >>= 1, part += part) {
    if (count & 1) {
      out += part;
    }
  }
  return out;
}

function FindProxyForURL(url, host) {
  if (host == "multibyte") {
    // 21 bytes, then two-byte characters: 65536 bytes end inside one.
    return "PROXY 10.0.0.1:3128; " + repeat("\u00e9", 40000);
  }
  if (host == "late") {
    // The only entry lies past the first 64 KiB.
    return repeat(";", 70000) + "PROXY 10.0.0.2:3128";
  }
  if (host == "exact") {
    // 64 KiB exactly: shown whole.
    return "PROXY 10.0.0.3:3128;" + repeat(";", 65516);
  }
  if (host == "large") {
    // 2 MiB and more.
    return "PROXY 10.0.0.4:3128" + repeat(";", 2 << 20);
  }
  return "DIRECT";
}
