#pragma once
// A system library opened when it is first needed (dlopen) rather than by the program loader:
// libcurl and libarchive, with some forty libraries they depend on, serve only the update
// commands, and loading them made up a quarter of every short pelk-headless run. Opened once,
// never closed; its functions stay valid until the process ends. Any thread.

#include <utility>

#include "common/result.hpp"

namespace pelk {

class SharedLibrary {
 public:
  /// Opens the library of `soname` ("libcurl.so.4"), or answers the loader's message.
  static Result<SharedLibrary> open(const char* soname);

  /// The function `name` as a pointer of type `Function` (declared by the library's own
  /// header: `decltype(&curl_easy_init)`), or the loader's message when it is missing.
  template <typename Function>
  Result<Function> function(const char* name) const {
    auto address = find(name);
    if (!address) return std::move(address).take_error();
    return reinterpret_cast<Function>(*address);
  }

  /// Sets `target` to the function `name` (see `function`), or answers the loader's message.
  template <typename Function>
  Status bind(const char* name, Function& target) const {
    auto found = function<Function>(name);
    if (!found) return std::move(found).take_error();
    target = *found;
    return ok_status();
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  Result<void*> find(const char* name) const;

  void* handle_;
};

}  // namespace pelk
