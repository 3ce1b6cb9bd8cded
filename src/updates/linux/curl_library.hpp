#pragma once
// The libcurl functions the HTTP client calls, from the library opened on first use (see
// shared_library.hpp). Types come from libcurl's own header.

#include <curl/curl.h>

#include "common/result.hpp"

namespace pelk {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
};

/// libcurl, opened and globally initialised by the first call; later calls answer the same
/// (also the same loader message when it cannot be opened).
Result<const CurlLibrary*> curl_library();

}  // namespace pelk
