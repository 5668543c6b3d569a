#include "platform/loaded_modules.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

namespace platform {

bool moduleOfAddress(const void* address, char* path, std::size_t pathSize, std::uint64_t& base) {
    Dl_info info{};
    if (pathSize == 0 || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
    std::snprintf(path, pathSize, "%s", info.dli_fname);
    // The main program reports an empty name through dladdr on some loaders.
    if (path[0] == '\0') {
        const ssize_t n = ::readlink("/proc/self/exe", path, pathSize - 1);
        path[n > 0 ? n : 0] = '\0';
    }
    base = reinterpret_cast<std::uint64_t>(info.dli_fbase);
    return true;
}

}  // namespace platform
