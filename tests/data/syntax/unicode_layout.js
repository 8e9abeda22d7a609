var été = "café"; // BOM, non-ASCII names
var \u0061bc = 1, a\u0062c = 2;var 中文 = été; var next =  1; var last = "😀"; /* 😀 comment 
 over lines   */
var x‌‍ = 0　+  1;
function FindProxyForURL(url, host) {
	return "DIRECT";
}
