#pragma once
// A streaming writer of classic ZIP archives (no ZIP64, no data descriptors, no encryption),
// and the archive of a summary plus whole folders that the diagnostics bundle uses.
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

// One entry already written.
struct ZipEntryRecord {
    std::string name;  // UTF-8, "/" as separator
    std::uint32_t crc32 = 0;
    std::uint32_t compressedSize = 0;  // payload bytes written
    std::uint32_t uncompressedSize = 0;
    std::uint32_t localHeaderOffset = 0;
    bool deflated = false;  // method 8, else stored (0)
};

// Writes entries one after the other into a caller-owned binary stream. Every entry carries the
// local time at which the writer was created.
class ZipWriter {
public:
    explicit ZipWriter(std::ostream& stream);

    // Writes one entry (deflated when that makes it smaller); true while the stream is good.
    bool addEntry(const std::string& name, const std::string& data);
    // Writes the central directory and the end record, and flushes.
    bool finish();

    void writeU16(std::uint16_t value);
    void writeU32(std::uint32_t value);

    const std::vector<ZipEntryRecord>& entries() const { return entries_; }
    std::uint16_t dosTime() const { return dosTime_; }
    std::uint16_t dosDate() const { return dosDate_; }

private:
    void writeBytes(const char* data, std::size_t size);

    std::ostream& stream_;
    std::uint64_t offset_ = 0;
    std::vector<ZipEntryRecord> entries_;
    std::uint16_t dosTime_ = 0;
    std::uint16_t dosDate_ = 0;
};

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
    std::string error;             // "", "could not create the file", "could not write the file"
    std::uint64_t filesAdded = 0;  // folder files only
    std::uint64_t bytesAdded = 0;
    std::vector<std::string> skipped;  // one text per file left out
};

namespace diagnostics {

// "summary.txt", every regular file of the sources (sorted by path per source), and
// "skipped.txt" when files were left out. A failed archive leaves no file behind.
ZipArchiveResult writeZipArchive(const std::filesystem::path& zipPath, const std::vector<ZipFolderSource>& sources,
                                 std::string_view summary, const ZipSizeLimits& limits);

}  // namespace diagnostics

// Reads a whole file, shared with writers; false when it does not open or a read fails.
bool readWholeFile(const std::filesystem::path& path, std::string& bytes);
// True when both paths resolve to the same file.
bool isSameFile(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace zemb
