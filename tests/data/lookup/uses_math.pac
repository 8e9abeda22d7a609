// Needs the mathematics that the program loads on first use.
function FindProxyForURL(url, host) {
  return Math.sin(0) === 0 && Math.pow(2, 3) === 8 ? "PROXY math.example:8" : "DIRECT";
}
