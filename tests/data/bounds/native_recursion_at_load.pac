// A toString that converts its own object: each level passes through the
// engine's native code.
var self = {
  toString: function () {
    return 'x' + self;
  }
};
String(self);
