#include "updates/linux/curl_library.hpp"

#include "updates/linux/shared_library.hpp"

namespace pelk {
namespace {

// The soname of libcurl's ABI since 7.16 (2006), 8.x included.
constexpr const char* kCurlSoname = "libcurl.so.4";

Result<CurlLibrary> load_curl() {
  auto library = SharedLibrary::open(kCurlSoname);
  if (!library) return std::move(library).take_error();
  CurlLibrary curl{};
  PELK_TRY_STATUS(library->bind("curl_global_init", curl.global_init));
  PELK_TRY_STATUS(library->bind("curl_easy_init", curl.easy_init));
  PELK_TRY_STATUS(library->bind("curl_easy_cleanup", curl.easy_cleanup));
  PELK_TRY_STATUS(library->bind("curl_easy_reset", curl.easy_reset));
  PELK_TRY_STATUS(library->bind("curl_easy_setopt", curl.easy_setopt));
  PELK_TRY_STATUS(library->bind("curl_easy_getinfo", curl.easy_getinfo));
  PELK_TRY_STATUS(library->bind("curl_easy_perform", curl.easy_perform));
  PELK_TRY_STATUS(library->bind("curl_easy_strerror", curl.easy_strerror));
  // Not thread-safe in libcurl; done once here, before any handle exists.
  curl.global_init(CURL_GLOBAL_DEFAULT);
  return curl;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
  // LIBRARY: a function-local static is initialised once; concurrent first callers wait.
  static const Result<CurlLibrary> LIBRARY = load_curl();
  if (!LIBRARY) return fail(LIBRARY.error());
  return &*LIBRARY;
}

}  // namespace pelk
