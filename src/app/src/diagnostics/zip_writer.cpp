#include "diagnostics/zip_writer.hpp"

#include "diagnostics/crash_handler.hpp"
#include "platform/local_time.hpp"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>

namespace zemb {

namespace {

constexpr std::uint32_t localHeaderSignature = 0x04034B50;
constexpr std::uint32_t centralHeaderSignature = 0x02014B50;
constexpr std::uint32_t endRecordSignature = 0x06054B50;
constexpr std::uint16_t versionNeeded = 20;
constexpr std::uint16_t utf8NamesFlag = 0x0800;
constexpr int deflateLevel = 6;

constexpr std::string_view summaryEntry = "summary.txt";
constexpr std::string_view skippedEntry = "skipped.txt";
// Keeps every size within the 32-bit fields and the entry count within the 16-bit fields.
constexpr std::uint64_t sizeCap = 4026531840ull;
constexpr std::uint64_t entryCap = 59999;

std::uint32_t crcOf(const std::string& data) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    std::size_t done = 0;
    while (done < data.size()) {
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(data.size() - done, 1u << 30));
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(data.data() + done), chunk);
        done += chunk;
    }
    return static_cast<std::uint32_t>(crc);
}

// Raw deflate (no zlib header); empty when compression fails.
std::string deflateRaw(const std::string& data) {
    z_stream z{};
    if (::deflateInit2(&z, deflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::string out(::deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = ::deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    ::deflateEnd(&z);
    return rc == Z_STREAM_END ? out : std::string();
}

}  // namespace

// =============================================================================================
// ZipWriter
// =============================================================================================

ZipWriter::ZipWriter(std::ostream& stream) : stream_(stream) {
    std::tm cal{};
    platform::toLocalCalendar(std::time(nullptr), cal);
    dosTime_ = static_cast<std::uint16_t>(cal.tm_hour * 2048 + cal.tm_min * 32 + cal.tm_sec / 2);
    const int year = cal.tm_year + 1900;
    const int years = year < 1980 ? 0 : (year - 1980) % 128;
    dosDate_ = static_cast<std::uint16_t>(years * 512 + (cal.tm_mon + 1) * 32 + cal.tm_mday);
}

void ZipWriter::writeBytes(const char* data, std::size_t size) {
    stream_.write(data, static_cast<std::streamsize>(size));
    offset_ += size;
}

void ZipWriter::writeU16(std::uint16_t value) {
    const char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    writeBytes(bytes, 2);
}

void ZipWriter::writeU32(std::uint32_t value) {
    writeU16(static_cast<std::uint16_t>(value & 0xFFFF));
    writeU16(static_cast<std::uint16_t>(value >> 16));
}

bool ZipWriter::addEntry(const std::string& name, const std::string& data) {
    ZipEntryRecord record;
    record.name = name;
    record.crc32 = crcOf(data);
    std::string compressed;
    if (!data.empty()) compressed = deflateRaw(data);
    record.deflated = !data.empty() && !compressed.empty() && compressed.size() < data.size();
    const std::string& payload = record.deflated ? compressed : data;
    record.compressedSize = static_cast<std::uint32_t>(payload.size());
    record.uncompressedSize = static_cast<std::uint32_t>(data.size());
    record.localHeaderOffset = static_cast<std::uint32_t>(offset_);

    writeU32(localHeaderSignature);
    writeU16(versionNeeded);
    writeU16(utf8NamesFlag);
    writeU16(record.deflated ? 8 : 0);
    writeU16(dosTime_);
    writeU16(dosDate_);
    writeU32(record.crc32);
    writeU32(record.compressedSize);
    writeU32(record.uncompressedSize);
    writeU16(static_cast<std::uint16_t>(name.size()));
    writeU16(0);
    writeBytes(name.data(), name.size());
    writeBytes(payload.data(), payload.size());

    entries_.push_back(std::move(record));
    return static_cast<bool>(stream_);
}

bool ZipWriter::finish() {
    const std::uint64_t start = offset_;
    for (const auto& e : entries_) {
        writeU32(centralHeaderSignature);
        writeU16(versionNeeded);  // made by
        writeU16(versionNeeded);
        writeU16(utf8NamesFlag);
        writeU16(e.deflated ? 8 : 0);
        writeU16(dosTime_);
        writeU16(dosDate_);
        writeU32(e.crc32);
        writeU32(e.compressedSize);
        writeU32(e.uncompressedSize);
        writeU16(static_cast<std::uint16_t>(e.name.size()));
        writeU16(0);  // extra
        writeU16(0);  // comment
        writeU16(0);  // disk
        writeU16(0);  // internal attributes
        writeU32(0);  // external attributes
        writeU32(e.localHeaderOffset);
        writeBytes(e.name.data(), e.name.size());
    }
    const auto count = static_cast<std::uint16_t>(entries_.size() & 0xFFFF);
    const auto size = static_cast<std::uint32_t>(offset_ - start);
    writeU32(endRecordSignature);
    writeU16(0);
    writeU16(0);
    writeU16(count);
    writeU16(count);
    writeU32(size);
    writeU32(static_cast<std::uint32_t>(start));
    writeU16(0);
    stream_.flush();
    return static_cast<bool>(stream_);
}

// =============================================================================================
// Files
// =============================================================================================

bool readWholeFile(const std::filesystem::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool isSameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    const bool same = std::filesystem::equivalent(a, b, ec);
    return !ec && same;
}

// =============================================================================================
// The archive
// =============================================================================================

namespace {

bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto rel = path.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}

// The regular files under the folder, sorted by path. Links are kept only when they stay
// inside the folder; the others are named in `outside`.
std::vector<std::filesystem::path> collectFiles(const std::filesystem::path& folder,
                                                const std::filesystem::path& zipPath,
                                                std::vector<std::filesystem::path>& outside) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    const auto root = std::filesystem::canonical(folder, ec);
    if (ec) return files;
    std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::none, ec);
    for (const std::filesystem::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        const auto& path = it->path();
        std::error_code statusError;
        if (!std::filesystem::is_regular_file(path, statusError) || isSameFile(path, zipPath)) continue;
        if (it->is_symlink(statusError)) {
            const auto target = std::filesystem::canonical(path, statusError);
            if (statusError || !isInside(target, root)) {
                outside.push_back(path);
                continue;
            }
        }
        files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string entryNameOf(const ZipFolderSource& source, const std::filesystem::path& file) {
    std::string relative = file.lexically_relative(source.folder).generic_string();
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return source.prefix + "/" + relative;
}

}  // namespace

namespace diagnostics {

ZipArchiveResult writeZipArchive(const std::filesystem::path& zipPath, const std::vector<ZipFolderSource>& sources,
                                 std::string_view summary, const ZipSizeLimits& limits) {
    ZipArchiveResult result;
    std::error_code ec;
    if (zipPath.has_parent_path()) std::filesystem::create_directories(zipPath.parent_path(), ec);

    std::ofstream stream(zipPath, std::ios::binary | std::ios::trunc);
    if (!stream) {
        result.error = "could not create the file";
        return result;
    }
    // A failed archive is removed, so that nobody sends or opens half a bundle.
    auto fail = [&](ZipArchiveResult& r) {
        r.ok = false;
        r.error = "could not write the file";
        stream.close();
        std::error_code removeError;
        std::filesystem::remove(zipPath, removeError);
        return r;
    };

    ZipWriter writer(stream);
    bool complete = writer.addEntry(std::string(summaryEntry), std::string(summary));
    const std::uint64_t perFile = std::min(limits.perFileBytes, sizeCap);
    const std::uint64_t total = std::min(limits.totalBytes, sizeCap);

    for (const auto& source : sources) {
        std::error_code statusError;
        if (!std::filesystem::is_directory(source.folder, statusError)) continue;
        std::vector<std::filesystem::path> outside;
        const auto files = collectFiles(source.folder, zipPath, outside);
        for (const auto& link : outside)
            result.skipped.push_back(entryNameOf(source, link) + ": link to a file outside the folder");
        for (const auto& file : files) {
            const std::string name = entryNameOf(source, file);
            std::error_code sizeError;
            const auto size = static_cast<std::uint64_t>(std::filesystem::file_size(file, sizeError));
            if (sizeError) {
                result.skipped.push_back(name + ": unreadable");
                continue;
            }
            if (size > perFile) {
                result.skipped.push_back(name + ": " + std::to_string(size) + " bytes, over the limit");
                continue;
            }
            if (result.bytesAdded + size > total || result.filesAdded + 2 > entryCap) {
                result.skipped.push_back(name + ": archive full");
                continue;
            }
            std::string bytes;
            if (!readWholeFile(file, bytes)) {
                result.skipped.push_back(name + ": could not be opened");
                continue;
            }
            if (file.extension() == ".dmp") CrashHandler::slimMinidump(bytes);
            if (!writer.addEntry(name, bytes)) return fail(result);
            result.filesAdded += 1;
            result.bytesAdded += bytes.size();
        }
    }

    if (!result.skipped.empty()) {
        std::string list = "These files were not added:\n";
        for (const auto& text : result.skipped) list += "  " + text + "\n";
        complete = writer.addEntry(std::string(skippedEntry), list) && complete;
    }
    if (!writer.finish() || !complete) return fail(result);
    result.ok = true;
    return result;
}

}  // namespace diagnostics
}  // namespace zemb
