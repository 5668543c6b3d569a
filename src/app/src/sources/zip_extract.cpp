// ZIP archive extraction with zlib's raw inflate.
//
// Index:
//   - Entry names
//   - Archive reading: end record, central directory, local headers
//   - Entry data: stored and deflated, checked against size and CRC
//   - Extraction
#include "sources/zip_extract.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

#include <zlib.h>

#include "platform/files.hpp"

namespace zemb {

// ---------------------------------------------------------------------------------------------
// Entry names
// ---------------------------------------------------------------------------------------------

bool countSafePathSegment(std::string& segment, int& depth) {
    if (segment == "..") {
        if (depth == 0) return false;
        --depth;
    } else if (!segment.empty() && segment != ".") {
        ++depth;
    }
    segment.clear();
    return true;
}

bool isSafeArchivePath(std::string_view name) {
    if (name.empty()) return false;
    if (name.front() == '/' || name.front() == '\\') return false;
    if (name.size() > 1 && name[1] == ':') return false;
    int depth = 0;
    std::string segment;
    for (const char c : name) {
        if (c == '/' || c == '\\') {
            if (!countSafePathSegment(segment, depth)) return false;
        } else {
            segment += c;
        }
    }
    return countSafePathSegment(segment, depth);
}

namespace {

// The entry's place under the destination, with "." and ".." resolved and both separators honoured.
std::filesystem::path relativeTarget(std::string_view name) {
    std::vector<std::string> parts;
    std::string segment;
    const auto finish = [&] {
        if (segment == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!segment.empty() && segment != ".") {
            parts.push_back(segment);
        }
        segment.clear();
    };
    for (const char c : name) {
        if (c == '/' || c == '\\') finish();
        else segment += c;
    }
    finish();
    std::filesystem::path relative;
    for (const std::string& part : parts) relative /= part;
    return relative;
}

// True when no existing element from the destination down to the target is a link or another
// mount, so that writing the target cannot land outside the destination.
bool staysInsideThroughLinks(const std::filesystem::path& destination, const std::filesystem::path& relative) {
    std::filesystem::path current = destination;
    for (const std::filesystem::path& element : relative) {
        current /= element;
        const auto status = platform::queryPathElement(current);
        if (!status) return false;
        if (!status->exists) return true;
        if (status->symbolicLink || status->reparsePoint) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Archive reading
// ---------------------------------------------------------------------------------------------

constexpr std::uint32_t endRecordSignature = 0x06054b50;
constexpr std::uint32_t centralSignature = 0x02014b50;
constexpr std::uint32_t localSignature = 0x04034b50;
constexpr std::size_t endRecordSize = 22;
constexpr std::size_t centralHeaderSize = 46;
constexpr std::size_t localHeaderSize = 30;
constexpr std::size_t maxCommentSize = 65535;

std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t read32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct CentralEntry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t size = 0;
    std::uint32_t externalAttributes = 0;
    std::uint32_t localOffset = 0;

    bool isFolder() const {
        constexpr std::uint32_t dosFolderAttribute = 0x10;
        return (!name.empty() && (name.back() == '/' || name.back() == '\\')) ||
               (externalAttributes & dosFolderAttribute) != 0;
    }
};

class ArchiveReader {
public:
    bool open(const std::filesystem::path& path) {
        in_.open(path, std::ios::binary);
        if (!in_) return false;
        in_.seekg(0, std::ios::end);
        const std::streamoff end = in_.tellg();
        if (end < static_cast<std::streamoff>(endRecordSize)) return false;
        size_ = static_cast<std::uint64_t>(end);
        return readCentralDirectory();
    }

    const std::vector<CentralEntry>& entries() const { return entries_; }

    // The entry's bytes, checked against its recorded size and CRC; nothing when unreadable.
    std::optional<std::vector<std::uint8_t>> extract(const CentralEntry& entry) {
        constexpr std::uint16_t encryptedFlag = 0x0001;
        if (entry.flags & encryptedFlag) return std::nullopt;
        std::array<std::uint8_t, localHeaderSize> header{};
        if (!readAt(entry.localOffset, header.data(), header.size())) return std::nullopt;
        if (read32(header.data()) != localSignature) return std::nullopt;
        const std::uint64_t dataOffset =
            std::uint64_t{entry.localOffset} + localHeaderSize + read16(&header[26]) + read16(&header[28]);
        if (dataOffset + entry.compressedSize > size_) return std::nullopt;
        std::vector<std::uint8_t> packed(entry.compressedSize);
        if (!readAt(dataOffset, packed.data(), packed.size())) return std::nullopt;

        std::vector<std::uint8_t> data;
        if (entry.method == 0) {
            if (entry.compressedSize != entry.size) return std::nullopt;
            data = std::move(packed);
        } else if (entry.method == 8) {
            if (!inflateRaw(packed, entry.size, data)) return std::nullopt;
        } else {
            return std::nullopt;
        }
        const auto crc = crc32(crc32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(data.size()));
        if (crc != entry.crc) return std::nullopt;
        return data;
    }

private:
    bool readAt(std::uint64_t offset, std::uint8_t* out, std::size_t length) {
        if (offset + length > size_) return false;
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(length));
        return static_cast<std::size_t>(in_.gcount()) == length;
    }

    bool readCentralDirectory() {
        const std::uint64_t tailSize = std::min<std::uint64_t>(size_, endRecordSize + maxCommentSize);
        std::vector<std::uint8_t> tail(tailSize);
        if (!readAt(size_ - tailSize, tail.data(), tail.size())) return false;
        std::optional<std::size_t> at;
        for (std::size_t i = tailSize - endRecordSize + 1; i-- > 0;) {
            if (read32(&tail[i]) == endRecordSignature) {
                at = i;
                break;
            }
        }
        if (!at) return false;
        const std::uint8_t* end = &tail[*at];
        const std::uint16_t count = read16(end + 10);
        const std::uint32_t directorySize = read32(end + 12);
        const std::uint32_t directoryOffset = read32(end + 16);
        // Archives that need the 64-bit extension are far beyond what is extracted here.
        if (count == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) return false;
        if (std::uint64_t{directoryOffset} + directorySize > size_) return false;

        std::vector<std::uint8_t> directory(directorySize);
        if (!readAt(directoryOffset, directory.data(), directory.size())) return false;
        std::size_t pos = 0;
        for (std::uint16_t i = 0; i < count; ++i) {
            if (pos + centralHeaderSize > directory.size()) return false;
            const std::uint8_t* h = &directory[pos];
            if (read32(h) != centralSignature) return false;
            CentralEntry entry;
            entry.flags = read16(h + 8);
            entry.method = read16(h + 10);
            entry.crc = read32(h + 16);
            entry.compressedSize = read32(h + 20);
            entry.size = read32(h + 24);
            const std::size_t nameLength = read16(h + 28);
            const std::size_t extraLength = read16(h + 30);
            const std::size_t commentLength = read16(h + 32);
            entry.externalAttributes = read32(h + 38);
            entry.localOffset = read32(h + 42);
            const std::size_t recordSize = centralHeaderSize + nameLength + extraLength + commentLength;
            if (pos + recordSize > directory.size()) return false;
            entry.name.assign(reinterpret_cast<const char*>(h + centralHeaderSize), nameLength);
            entries_.push_back(std::move(entry));
            pos += recordSize;
        }
        return true;
    }

    // ---------------------------------------------------------------------------------------------
    // Entry data
    // ---------------------------------------------------------------------------------------------

    // Inflates into exactly `expected` bytes; more output than the entry declares is refused, so
    // a forged size cannot grow memory beyond the bound checked before extraction.
    static bool inflateRaw(const std::vector<std::uint8_t>& packed, std::uint32_t expected,
                           std::vector<std::uint8_t>& out) {
        z_stream stream{};
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
        out.assign(expected, 0);
        std::uint8_t spare = 0;
        stream.next_in = const_cast<Bytef*>(packed.data());
        stream.avail_in = static_cast<uInt>(packed.size());
        stream.next_out = expected > 0 ? out.data() : &spare;
        stream.avail_out = expected > 0 ? expected : 0;
        int result = inflate(&stream, Z_FINISH);
        const bool complete = result == Z_STREAM_END && stream.total_out == expected;
        inflateEnd(&stream);
        return complete;
    }

    std::ifstream in_;
    std::uint64_t size_ = 0;
    std::vector<CentralEntry> entries_;
};

bool writeEntryFile(const std::filesystem::path& target, const std::vector<std::uint8_t>& data) {
    platform::OpenOptions options;
    options.read = false;
    options.write = true;
    options.disposition = platform::Disposition::CreateAlways;
    auto file = platform::openFile(target, options);
    if (!file) return false;
    return file->write(std::span<const std::uint8_t>(data.data(), data.size())).ok();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Extraction
// ---------------------------------------------------------------------------------------------

ArchiveExtractionResult extractZipArchive(const std::filesystem::path& archive,
                                          const std::filesystem::path& destination,
                                          const ArchiveExtractionLimits& limits) {
    ArchiveExtractionResult result;
    ArchiveReader reader;
    if (!reader.open(archive)) {
        result.error = "Could not open the archive.";
        return result;
    }

    // Bounds are checked on the whole archive first, so nothing is written for one that is refused.
    std::uint64_t fileEntries = 0;
    std::uint64_t totalBytes = 0;
    for (const CentralEntry& entry : reader.entries()) {
        if (entry.isFolder()) continue;
        ++fileEntries;
        totalBytes += entry.size;
    }
    if (fileEntries > limits.maxEntries) {
        result.error = "The archive holds more than " + std::to_string(limits.maxEntries) + " files.";
        return result;
    }
    if (totalBytes > limits.maxTotalBytes) {
        result.error = "The archive's files are larger than " + std::to_string(limits.maxTotalBytes) + " bytes.";
        return result;
    }

    std::error_code ec;
    std::filesystem::create_directories(destination, ec);
    for (const CentralEntry& entry : reader.entries()) {
        if (entry.isFolder()) continue;
        const std::filesystem::path relative = relativeTarget(entry.name);
        if (!isSafeArchivePath(entry.name) || relative.empty() || !staysInsideThroughLinks(destination, relative)) {
            result.error = "Archive contains an unsafe path: " + entry.name;
            return result;
        }
        const std::filesystem::path target = destination / relative;
        std::filesystem::create_directories(target.parent_path(), ec);
        const std::optional<std::vector<std::uint8_t>> data = reader.extract(entry);
        if (!data) {
            result.error = "Could not extract " + entry.name;
            return result;
        }
        if (!writeEntryFile(target, *data)) {
            result.error = "Could not write " + entry.name;
            return result;
        }
        result.files.push_back(entry.name);
    }
    if (result.files.empty() && result.error.empty()) result.error = "The archive contained no files.";
    return result;
}

} // namespace zemb
