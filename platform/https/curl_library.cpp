#include "platform/https/curl_library.hpp"

#include <dlfcn.h>

namespace platform {

namespace {

// The name Debian's libcurl4 installs the library under (the soname, stable since 2006).
constexpr const char* kCurlFile = "libcurl.so.4";

struct ProcessCurl {
    std::unique_ptr<const CurlLibrary> library;
    std::string problem;
};

const ProcessCurl& processCurl() {
    static const ProcessCurl curl = [] {
        ProcessCurl opened;
        opened.library = loadCurlLibrary(kCurlFile, opened.problem);
        if (opened.library && opened.library->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            opened.library.reset();
            opened.problem = std::string("HTTPS is unavailable: ") + kCurlFile + " could not be set up (curl_global_init failed)";
        }
        return opened;
    }();
    return curl;
}

}  // namespace

std::unique_ptr<const CurlLibrary> loadCurlLibrary(const char* file, std::string& why) {
    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        why = std::string("HTTPS is unavailable: ") + (reason != nullptr ? reason : file);
        return nullptr;
    }
    auto library = std::make_unique<CurlLibrary>();
    std::string missing;
#define ZEMB_CURL_FIND(name)                                                                    \
    library->name = reinterpret_cast<decltype(library->name)>(dlsym(handle, "curl_" #name)); \
    if (library->name == nullptr && missing.empty()) missing = "curl_" #name;
    ZEMB_CURL_FUNCTIONS(ZEMB_CURL_FIND)
#undef ZEMB_CURL_FIND
    if (!missing.empty()) {
        // Never closed: a library's exit handlers may already be registered.
        why = std::string("HTTPS is unavailable: ") + file + " has no " + missing;
        return nullptr;
    }
    why.clear();
    return library;
}

const CurlLibrary* curlLibrary() { return processCurl().library.get(); }

std::string curlLibraryProblem() { return processCurl().problem; }

}  // namespace platform
