// The answer's conversion to a string throws.
function FindProxyForURL(url, host) {
  return {
    toString: function () {
      throw new Error('no text for you');
    }
  };
}
