// A ZIP archive dropped on the page or downloaded with a source: libzip reads it, our checks judge
// every entry's name and the bounds before anything is written. Whatever the archive says, every
// file written lies inside the destination, and a refusal says why.
#include "fuzz_input.hpp"
#include "sources/zip_extract.hpp"

#include <cstdint>
#include <cstdlib>
#include <system_error>

using namespace zemb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path archive = fuzz::writeScratchFile("archive.zip", fuzz::asText(data, size));
    const std::filesystem::path destination = fuzz::scratchFolder() / "extracted";
    std::error_code ignored;
    std::filesystem::remove_all(destination, ignored);
    // Small bounds: an input of a few kilobytes can claim gigabytes.
    const ArchiveExtractionResult result = extractZipArchive(archive, destination, {64, 1 << 20});
    for (const std::string& name : result.files)
        if (!isSafeArchivePath(name)) std::abort();
    for (std::filesystem::recursive_directory_iterator it(destination, ignored), end; !ignored && it != end;
         it.increment(ignored)) {
        const auto relative = it->path().lexically_relative(destination);
        if (relative.empty() || *relative.begin() == "..") std::abort();
        if (it->is_symlink(ignored)) std::abort();
    }
    std::filesystem::remove_all(destination, ignored);
    return 0;
}
