#pragma once
// libzip is opened the first time an archive is read or written, not at every start: linked
// directly, it brings the largest of the start's libraries to relocate (OpenSSL's libcrypto) and
// bzip2 into every start, while archives are opened only by an import or a diagnostics bundle.
// The archive reader calls libzip only through the table below; archives are written by our own
// writer.
#include <zip.h>

#include <memory>
#include <string>

namespace platform {

// The functions of libzip that the archive reader calls (the name without "zip_").
#define ZEMB_ZIP_FUNCTIONS(X)                                                                          \
    X(open) X(discard) X(get_num_entries) X(stat_init) X(stat_index) X(file_get_external_attributes)  \
    X(fopen_index) X(fread) X(fclose)

struct ZipLibrary {
#define ZEMB_ZIP_FIELD(name) decltype(&::zip_##name) name = nullptr;
    ZEMB_ZIP_FUNCTIONS(ZEMB_ZIP_FIELD)
#undef ZEMB_ZIP_FIELD
};

// Opens the library `file` and finds each function in it; null, with `why` saying which file or
// function is missing, when it cannot. The library stays loaded for the rest of the process.
std::unique_ptr<const ZipLibrary> loadZipLibrary(const char* file, std::string& why);

// The process's libzip, opened on the first call; null when it cannot be (`zipLibraryProblem`
// then says why).
const ZipLibrary* zipLibrary();

// "ZIP archives are unavailable: " and the file or function missing; empty while `zipLibrary`
// is not null.
std::string zipLibraryProblem();

}  // namespace platform
