// The dynamic loader's side of system_library.h.
#include <dlfcn.h>

#include "system_library.h"

namespace brixa::querylib {

void* OpenSystemLibrary(const char* file, std::string* error) {
  void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror hands out a failure once and then clears it, so its result is kept in a variable for
    // both the null test and the copy.
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "unknown reason";
  }
  return library;
}

void* FindSystemFunction(void* library, const char* name) { return dlsym(library, name); }

}  // namespace brixa::querylib
