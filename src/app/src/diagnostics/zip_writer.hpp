#pragma once
// The archive of a summary plus whole folders that the diagnostics bundle uses (classic ZIP:
// every size is kept within the 32-bit fields, so no ZIP64 records).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

// A folder whose files go into the archive under `prefix`/.
struct ZipFolderSource {
    std::filesystem::path folder;
    std::string prefix;
};

struct ZipSizeLimits {
    std::uint64_t perFileBytes = 0;
    std::uint64_t totalBytes = 0;
};

struct ZipArchiveResult {
    bool ok = false;
    // "", "could not create the file" or "could not write the file"
    std::string error;
    std::uint64_t filesAdded = 0;  // folder files only
    std::uint64_t bytesAdded = 0;
    std::vector<std::string> skipped;  // one text per file left out
};

namespace diagnostics {

// "summary.txt", every regular file of the sources (sorted by path per source), and
// "skipped.txt" when files were left out; every entry carries the time the archive was begun.
// The archive is written whole or not at all: a failure leaves no file behind and keeps an
// earlier file at the same path as it was. Each folder file is read whole and compressed in
// memory as it is written, so memory stays about twice the largest file admitted.
ZipArchiveResult writeZipArchive(const std::filesystem::path& zipPath, const std::vector<ZipFolderSource>& sources,
                                 std::string_view summary, const ZipSizeLimits& limits);

}  // namespace diagnostics

// Reads a whole file, shared with writers; false when it does not open or a read fails.
bool readWholeFile(const std::filesystem::path& path, std::string& bytes);
// True when both paths resolve to the same file.
bool isSameFile(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace zemb
