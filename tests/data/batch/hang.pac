// Never answers about the host "hang"; answers everything else at once.
function FindProxyForURL(url, host) {
  if (host == "hang") {
    while (true) {}
  }
  return "PROXY fast.example:3128";
}
