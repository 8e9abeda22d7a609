// Answers with 10 MiB of entries; the first one counts.
function FindProxyForURL(url, host) {
  var answer = 'PROXY 10.0.0.1:3128; ';
  while (answer.length < 10 * 1024 * 1024) {
    answer = answer + answer;
  }
  return answer.substring(0, 10 * 1024 * 1024);
}
