#pragma once
// A streaming writer of classic ZIP archives: each entry's local header and payload go to the
// stream as the entry is added, and `finish` appends the central directory and the end record.
// No ZIP64 records, data descriptors or encryption, so any ordinary reader opens the result; the
// caller keeps every size below 4 GiB and the entry count below 65536.
#include "platform/clock.hpp"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zemb {

// One entry already written.
struct ZipEntryRecord {
    std::string name;  // UTF-8, "/" between folders
    std::uint32_t crc32 = 0;
    std::uint32_t compressedSize = 0;    // payload bytes written
    std::uint32_t uncompressedSize = 0;  // low 32 bits of the data's length
    std::uint32_t localHeaderOffset = 0;
    bool deflated = false;  // method 8, else stored (0)
};

// A local time in MS-DOS form, the only time the classic headers carry.
struct DosTimestamp {
    std::uint16_t time = 0;  // hour, minute, seconds / 2
    std::uint16_t date = 0;  // years since 1980 (0 before), month, day
};

DosTimestamp dosTimestampOf(const platform::SystemTime& local);

// Writes one archive into a binary stream owned by the caller; one thread at a time.
class ZipWriter {
public:
    // Every entry carries the local time at which the writer was made.
    explicit ZipWriter(std::ostream& stream);
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Writes the entry's local header and payload, deflated when that makes it smaller. The bytes
    // go out even after an earlier failure; the result says whether the stream is still good.
    bool addEntry(const std::string& name, const std::string& data);
    // Writes the central directory and the end record and flushes; false when the stream failed.
    bool finish();

    const std::vector<ZipEntryRecord>& entries() const { return entries_; }

private:
    void writeU16(std::uint16_t value);
    void writeU32(std::uint32_t value);
    void writeBytes(const std::string& bytes);
    // The run of fields that the local and the central header share, from "version needed"
    // through "extra field length".
    void writeEntryFields(const ZipEntryRecord& entry);

    std::ostream& stream_;
    std::uint64_t offset_ = 0;  // bytes written so far
    std::vector<ZipEntryRecord> entries_;
    DosTimestamp stamp_;
};

}  // namespace zemb
