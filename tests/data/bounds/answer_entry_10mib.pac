// Answers with one entry whose host name is 10 MiB long.
function FindProxyForURL(url, host) {
  var name = 'a';
  while (name.length < 10 * 1024 * 1024) {
    name = name + name;
  }
  return 'PROXY ' + name.substring(0, 10 * 1024 * 1024) + ':3128';
}
