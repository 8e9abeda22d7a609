// libcurl, loaded on first use so that a lookup from a file never pays for
// loading it and the libraries it pulls in.
#pragma once

#include <curl/curl.h>

#include <string>

namespace platform::http {

/// The libcurl functions the fetch calls.
struct CurlLibrary {
  CURL* (*easyInit)();
  CURLcode (*easySetopt)(CURL*, CURLoption, ...);
  CURLcode (*easyPerform)(CURL*);
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
  void (*easyCleanup)(CURL*);
  const char* (*easyStrerror)(CURLcode);
  curl_slist* (*slistAppend)(curl_slist*, const char*);
  void (*slistFreeAll)(curl_slist*);
  CURLcode (*globalInit)(long);
  CURLM* (*multiInit)();
  CURLMcode (*multiAddHandle)(CURLM*, CURL*);
  CURLMcode (*multiRemoveHandle)(CURLM*, CURL*);
  CURLMcode (*multiPerform)(CURLM*, int*);
  CURLMcode (*multiPoll)(CURLM*, curl_waitfd*, unsigned int, int, int*);
  CURLMsg* (*multiInfoRead)(CURLM*, int*);
  CURLMcode (*multiCleanup)(CURLM*);
  time_t (*getdate)(const char*, const time_t*);
};

/// The loaded library, or nothing with `reason` saying why it could not be
/// loaded. Loads at most once per process.
const CurlLibrary* curlLibrary(std::string& reason);

}  // namespace platform::http
