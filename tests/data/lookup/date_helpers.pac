// Reports what the date helpers say about the current instant.
function FindProxyForURL(url, host) {
  console.log([
    weekdayRange("FRI"), weekdayRange("FRI", "GMT"), weekdayRange("SAT", "MON"),
    dateRange(18), dateRange("DEC"), dateRange(2026), dateRange(1, "DEC", 2026, 31, "DEC", 2026),
    timeRange(10), timeRange(10, "GMT"), timeRange(9, 17), timeRange(22, 30, 6, 0),
    timeRange(20, 30, 0, 20, 30, 30, "GMT")
  ].join(" "));
  return "DIRECT";
}
