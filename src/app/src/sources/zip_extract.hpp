#pragma once
// Unpacking a ZIP archive into a folder, refusing any entry whose name (or a link on its way)
// would lead out of that folder, and refusing archives beyond the entry-count and size bounds.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

// The result of one extraction.
struct ArchiveExtractionResult {
    std::vector<std::string> files;  // entry names written, as the archive stores them, in archive order
    std::string error;               // empty on success
};

// Bounds of one extraction: archives for presets are small, and a forged size field must not make
// the program fill the disk or its memory.
struct ArchiveExtractionLimits {
    std::uint64_t maxEntries = 4096;
    std::uint64_t maxTotalBytes = 256ull * 1024 * 1024;
};

// Extracts every file entry into `destination` (created when missing); existing files are
// overwritten. An archive with an unsafe name anywhere in it is refused before anything is
// written. Any other failure ends the extraction; files written before it stay and are listed.
ArchiveExtractionResult extractZipArchive(const std::filesystem::path& archive,
                                          const std::filesystem::path& destination,
                                          const ArchiveExtractionLimits& limits = {});

// True when an entry name stays inside the destination: not empty, not rooted, no drive letter,
// and its ".." segments never climb above the start ("/" and "\" both separate).
bool isSafeArchivePath(std::string_view name);

// Counts one name segment: "" and "." change nothing, ".." lowers the depth (false at depth 0),
// any other segment raises it. On success the segment text is emptied for the next one.
bool countSafePathSegment(std::string& segment, int& depth);

}  // namespace zemb
