#include "platform/zip_library.hpp"

#include "platform/library_functions.hpp"

namespace platform {

namespace {

// The name Debian's libzip4 installs the library under (its soname).
constexpr const char* kZipFile = "libzip.so.4";

struct ProcessZip {
    std::unique_ptr<const ZipLibrary> library;
    std::string problem;
};

const ProcessZip& processZip() {
    static const ProcessZip zip = [] {
        ProcessZip opened;
        opened.library = loadZipLibrary(kZipFile, opened.problem);
        return opened;
    }();
    return zip;
}

}  // namespace

std::unique_ptr<const ZipLibrary> loadZipLibrary(const char* file, std::string& why) {
    LibraryFunctions found(file);
    auto library = std::make_unique<ZipLibrary>();
#define ZEMB_ZIP_FIND(name) found.find(library->name, "zip_" #name);
    ZEMB_ZIP_FUNCTIONS(ZEMB_ZIP_FIND)
#undef ZEMB_ZIP_FIND
    return found.complete(std::move(library), "ZIP archives are unavailable", why);
}

const ZipLibrary* zipLibrary() { return processZip().library.get(); }

std::string zipLibraryProblem() { return processZip().problem; }

}  // namespace platform
