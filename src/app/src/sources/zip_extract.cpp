// ZIP archive extraction with libzip.
//
// Index:
//   - Entry names
//   - Archive reading: the central directory, entry data checked against size and CRC
//   - Extraction
#include "sources/zip_extract.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

#include "platform/files.hpp"
#include "platform/zip_library.hpp"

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
        if (c == '/' || c == '\\')
            finish();
        else
            segment += c;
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

// One entry as the central directory describes it.
struct CentralEntry {
    zip_uint64_t index = 0;
    std::string name;
    std::uint64_t size = 0;
    bool folder = false;
};

// An archive opened read-only; closed (never written back) when it goes.
class ArchiveReader {
public:
    explicit ArchiveReader(const platform::ZipLibrary& zip) : zip_(zip) {}
    ~ArchiveReader() {
        if (archive_ != nullptr) zip_.discard(archive_);
    }

    // An entry whose details cannot be read is left out; the others are still extracted.
    bool open(const std::filesystem::path& path) {
        int error = 0;
        archive_ = zip_.open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
        if (archive_ == nullptr) return false;
        const zip_int64_t count = zip_.get_num_entries(archive_, 0);
        if (count < 0) return false;
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t stat;
            zip_.stat_init(&stat);
            if (zip_.stat_index(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &stat) != 0) continue;
            if ((stat.valid & (ZIP_STAT_NAME | ZIP_STAT_SIZE)) != (ZIP_STAT_NAME | ZIP_STAT_SIZE)) continue;
            CentralEntry entry;
            entry.index = static_cast<zip_uint64_t>(i);
            entry.name = stat.name;
            entry.size = stat.size;
            zip_uint8_t system = 0;
            zip_uint32_t attributes = 0;
            zip_.file_get_external_attributes(archive_, entry.index, 0, &system, &attributes);
            constexpr zip_uint32_t kDosFolderAttribute = 0x10;
            entry.folder = (!entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\')) ||
                           (attributes & kDosFolderAttribute) != 0;
            entries_.push_back(std::move(entry));
        }
        return true;
    }

    const std::vector<CentralEntry>& entries() const { return entries_; }

    // The entry's bytes, checked by the library against its recorded CRC. The data is read in
    // pieces and never past the size the entry declares, so neither a forged compressed size
    // nor an inflation bomb makes memory grow beyond the bound checked before extraction.
    std::optional<std::string> extract(const CentralEntry& entry) {
        zip_file_t* file = zip_.fopen_index(archive_, entry.index, 0);
        if (file == nullptr) return std::nullopt;
        std::string data;
        std::array<char, 65536> piece;
        bool ok = true;
        for (;;) {
            const zip_int64_t got = zip_.fread(file, piece.data(), piece.size());
            if (got < 0) {
                ok = false;
                break;
            }
            if (got == 0) break;
            if (data.size() + static_cast<std::uint64_t>(got) > entry.size) {
                ok = false;
                break;
            }
            data.append(piece.data(), static_cast<std::size_t>(got));
        }
        if (zip_.fclose(file) != 0) ok = false;
        if (!ok || data.size() != entry.size) return std::nullopt;
        return data;
    }

private:
    const platform::ZipLibrary& zip_;
    zip_t* archive_ = nullptr;
    std::vector<CentralEntry> entries_;
};

bool writeEntryFile(const std::filesystem::path& target, const std::string& data) {
    platform::OpenOptions options;
    options.read = false;
    options.write = true;
    options.disposition = platform::Disposition::CreateAlways;
    auto file = platform::openFile(target, options);
    if (!file) return false;
    return file->write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()))
        .ok();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Extraction
// ---------------------------------------------------------------------------------------------

ArchiveExtractionResult extractZipArchive(const std::filesystem::path& archive,
                                          const std::filesystem::path& destination,
                                          const ArchiveExtractionLimits& limits) {
    ArchiveExtractionResult result;
    const platform::ZipLibrary* zip = platform::zipLibrary();
    if (zip == nullptr) {
        result.error = platform::zipLibraryProblem() + ".";
        return result;
    }
    ArchiveReader reader(*zip);
    if (!reader.open(archive)) {
        result.error = "Could not open the archive.";
        return result;
    }

    // Bounds are checked on the whole archive first, so nothing is written for one that is refused.
    std::uint64_t fileEntries = 0;
    std::uint64_t totalBytes = 0;
    for (const CentralEntry& entry : reader.entries()) {
        if (entry.folder) continue;
        ++fileEntries;
        // Each size is capped at one past the bound, so that forged sizes cannot wrap the sum.
        totalBytes += std::min<std::uint64_t>(entry.size, limits.maxTotalBytes + 1);
    }
    if (fileEntries > limits.maxEntries) {
        result.error = "The archive holds more than " + std::to_string(limits.maxEntries) + " files.";
        return result;
    }
    if (totalBytes > limits.maxTotalBytes) {
        result.error = "The archive's files are larger than " + std::to_string(limits.maxTotalBytes) + " bytes.";
        return result;
    }

    // Every name is checked before anything is written, so an unsafe entry late in the archive
    // leaves no files of the earlier ones behind.
    const auto unsafe = [&destination](const CentralEntry& entry) {
        const std::filesystem::path relative = relativeTarget(entry.name);
        return !isSafeArchivePath(entry.name) || relative.empty() || !staysInsideThroughLinks(destination, relative);
    };
    for (const CentralEntry& entry : reader.entries()) {
        if (!entry.folder && unsafe(entry)) {
            result.error = "Archive contains an unsafe path: " + entry.name;
            return result;
        }
    }

    std::error_code ec;
    std::filesystem::create_directories(destination, ec);
    for (const CentralEntry& entry : reader.entries()) {
        if (entry.folder) continue;
        // Checked again as it is written: a folder may have been replaced by a link meanwhile.
        if (unsafe(entry)) {
            result.error = "Archive contains an unsafe path: " + entry.name;
            return result;
        }
        const std::filesystem::path target = destination / relativeTarget(entry.name);
        std::filesystem::create_directories(target.parent_path(), ec);
        const std::optional<std::string> data = reader.extract(entry);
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

}  // namespace zemb
