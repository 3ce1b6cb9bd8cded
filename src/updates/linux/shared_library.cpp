#include "updates/linux/shared_library.hpp"

#include <dlfcn.h>

#include <string>

namespace pelk {
namespace {

std::string loader_message(const char* fallback) {
  const char* text = dlerror();
  return text != nullptr ? text : fallback;
}

}  // namespace

Result<SharedLibrary> SharedLibrary::open(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return fail(loader_message(soname));
  return SharedLibrary(handle);
}

Result<void*> SharedLibrary::find(const char* name) const {
  dlerror();  // a null symbol is only an error when dlerror says so
  void* address = dlsym(handle_, name);
  if (address == nullptr) return fail(loader_message(name));
  return address;
}

}  // namespace pelk
