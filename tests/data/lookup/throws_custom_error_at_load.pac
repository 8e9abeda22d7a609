var e = new TypeError(""); e.name = "PacError"; e.message = "bad rules"; throw e;
