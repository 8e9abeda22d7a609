// Decimal numbers with more digits than a double holds, read from the
// script's text, by Number and by parseFloat.
function FindProxyForURL(url, host) {
  return [9007199254740993, Number("9007199254740993"), parseFloat("9007199254740993"),
          0.1 + 0.2, 1e21, 123456789012345680000].join(" ");
}
