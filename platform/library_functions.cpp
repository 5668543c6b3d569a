#include "platform/library_functions.hpp"

#include <dlfcn.h>

namespace platform {

LibraryFunctions::LibraryFunctions(const char* file) : file_(file) {
    handle_ = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        problem_ = reason != nullptr ? reason : file;
    }
}

void* LibraryFunctions::address(const char* name) {
    if (handle_ == nullptr) return nullptr;
    void* found = dlsym(handle_, name);
    if (found == nullptr && problem_.empty()) problem_ = std::string(file_) + " has no " + name;
    return found;
}

}  // namespace platform
