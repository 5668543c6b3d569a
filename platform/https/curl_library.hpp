#pragma once
// libcurl is opened the first time HTTPS is used, not at every start: linked directly, it and the
// two dozen libraries it needs (TLS, LDAP, Kerberos, SSH, IDN) are mapped and relocated before
// main, about a quarter of the loader's work at each start, while most runs go online later or
// never. The HTTPS client calls libcurl only through the table below.
#include <curl/curl.h>

#include <memory>
#include <string>

namespace platform {

// The functions of libcurl that the HTTPS client calls (the name without "curl_").
#define ZEMB_CURL_FUNCTIONS(X)                                                                       \
    X(global_init) X(free) X(easy_init) X(easy_cleanup) X(easy_setopt) X(easy_pause) X(multi_init)  \
    X(multi_cleanup) X(multi_add_handle) X(multi_remove_handle) X(multi_perform) X(multi_poll)      \
    X(multi_info_read) X(multi_wakeup) X(share_init) X(share_cleanup) X(share_setopt)               \
    X(slist_append) X(slist_free_all) X(url) X(url_cleanup) X(url_get) X(url_set)

struct CurlLibrary {
#define ZEMB_CURL_FIELD(name) decltype(&::curl_##name) name = nullptr;
    ZEMB_CURL_FUNCTIONS(ZEMB_CURL_FIELD)
#undef ZEMB_CURL_FIELD
};

// Opens the library `file` and finds each function in it; null, with `why` saying which file or
// function is missing, when it cannot. The library stays loaded for the rest of the process.
std::unique_ptr<const CurlLibrary> loadCurlLibrary(const char* file, std::string& why);

// The process's libcurl, opened and set up once, on the first call; null when it cannot be.
const CurlLibrary* curlLibrary();

// Why `curlLibrary` is null; empty while it is not.
std::string curlLibraryProblem();

}  // namespace platform
