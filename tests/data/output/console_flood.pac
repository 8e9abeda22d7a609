// Console lines of 999 bytes (1000 with their line feed): 600 while loading,
// and in each question as many as the host says (lines-<count>). The host
// "forever" writes them until its time is up; "huge" writes one line of
// 2 MiB, then a short one.
var line = new Array(1000).join("A");
for (var i = 0; i < 600; i++) {
  console.log(line);
}

function FindProxyForURL(url, host) {
  if (host == "forever") {
    while (true) {
      console.log(line);
    }
  }
  if (host == "huge") {
    var huge = "B";
    while (huge.length < (2 << 20)) {
      huge += huge;
    }
    console.log(huge.substring(1));
    console.log("after");
    return "DIRECT";
  }
  var count = parseInt(host.substring(6), 10);
  for (var i = 0; i < count; i++) {
    console.log(line);
  }
  return "PROXY 10.0.0.1:3128";
}
