// The answer's conversion to a string never returns.
function FindProxyForURL(url, host) {
  return {
    toString: function () {
      for (;;) {}
    }
  };
}
