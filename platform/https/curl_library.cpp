/*
 * Loads libcurl at run time and fills a table of function pointers. The process-wide table is
 * built on the first request, and both public accessors read that one result: the table, or the
 * reason it is missing. A failure is kept as well, so it is not retried.
 */
#include "platform/https/curl_library.hpp"

#include "platform/library_functions.hpp"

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
        // A table whose set-up failed is dropped, so callers see null together with a reason.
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
    LibraryFunctions found(file);
    auto library = std::make_unique<CurlLibrary>();
#define ZEMB_CURL_FIND(name) found.find(library->name, "curl_" #name);
    ZEMB_CURL_FUNCTIONS(ZEMB_CURL_FIND)
#undef ZEMB_CURL_FIND
    return found.complete(std::move(library), "HTTPS is unavailable", why);
}

const CurlLibrary* curlLibrary() { return processCurl().library.get(); }

std::string curlLibraryProblem() { return processCurl().problem; }

}  // namespace platform
