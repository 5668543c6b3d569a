#include "diagnostics/zip_stream_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <optional>

namespace zemb {

namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
constexpr std::uint16_t kVersion = 20;  // 2.0: deflate, folders
constexpr std::uint16_t kUtf8NamesFlag = 0x0800;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
constexpr int kDeflateLevel = 6;
constexpr int kRawDeflateWindowBits = -15;  // negative: no zlib header or trailer
constexpr int kDeflateMemoryLevel = 8;      // zlib's default
// zlib counts in 32-bit units; larger data goes through in pieces.
constexpr std::size_t kPiece = std::size_t{1} << 30;

std::uint32_t crc32Of(const std::string& data) {
    return static_cast<std::uint32_t>(
        ::crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<z_size_t>(data.size())));
}

// Raw deflate of `data`, or nothing when it does not come out smaller. The output buffer is no
// larger than the data, so an entry needs at most twice its size in memory.
std::optional<std::string> deflateSmaller(const std::string& data) {
    z_stream z{};
    if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, kRawDeflateWindowBits, kDeflateMemoryLevel, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        return std::nullopt;
    std::string out(data.size(), '\0');
    std::size_t read = 0;
    std::size_t written = 0;
    int status = Z_OK;
    while (status == Z_OK && written < out.size()) {
        const std::size_t in = std::min(data.size() - read, kPiece);
        const std::size_t room = std::min(out.size() - written, kPiece);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + read));
        z.avail_in = static_cast<uInt>(in);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + written);
        z.avail_out = static_cast<uInt>(room);
        status = deflate(&z, read + in == data.size() ? Z_FINISH : Z_NO_FLUSH);
        read += in - z.avail_in;
        written += room - z.avail_out;
    }
    deflateEnd(&z);
    if (status != Z_STREAM_END || written >= data.size()) return std::nullopt;
    out.resize(written);
    return out;
}

}  // namespace

DosTimestamp dosTimestampOf(const platform::SystemTime& local) {
    const unsigned years = local.year < 1980 ? 0u : (local.year - 1980u) % 128u;
    return {static_cast<std::uint16_t>(local.hour * 2048u + local.minute * 32u + local.second / 2u),
            static_cast<std::uint16_t>(years * 512u + local.month * 32u + local.day)};
}

ZipWriter::ZipWriter(std::ostream& stream) : stream_(stream), stamp_(dosTimestampOf(platform::localTimeNow())) {}

bool ZipWriter::addEntry(const std::string& name, const std::string& data) {
    const std::optional<std::string> deflated = data.empty() ? std::nullopt : deflateSmaller(data);
    const std::string& payload = deflated ? *deflated : data;
    ZipEntryRecord entry{name,
                         crc32Of(data),
                         static_cast<std::uint32_t>(payload.size()),
                         static_cast<std::uint32_t>(data.size()),
                         static_cast<std::uint32_t>(offset_),
                         deflated.has_value()};
    writeU32(kLocalHeaderSignature);
    writeEntryFields(entry);
    writeBytes(name);
    writeBytes(payload);
    entries_.push_back(std::move(entry));
    return stream_.good();
}

bool ZipWriter::finish() {
    const std::uint64_t start = offset_;
    for (const ZipEntryRecord& entry : entries_) {
        writeU32(kCentralHeaderSignature);
        writeU16(kVersion);  // made by
        writeEntryFields(entry);
        writeU16(0);  // comment length
        writeU16(0);  // disk number start
        writeU16(0);  // internal attributes
        writeU32(0);  // external attributes
        writeU32(entry.localHeaderOffset);
        writeBytes(entry.name);
    }
    const auto count = static_cast<std::uint16_t>(entries_.size());
    const auto size = static_cast<std::uint32_t>(offset_ - start);
    writeU32(kEndRecordSignature);
    writeU16(0);  // this disk
    writeU16(0);  // disk of the central directory
    writeU16(count);
    writeU16(count);
    writeU32(size);
    writeU32(static_cast<std::uint32_t>(start));
    writeU16(0);  // comment length
    stream_.flush();
    return stream_.good();
}

void ZipWriter::writeEntryFields(const ZipEntryRecord& entry) {
    writeU16(kVersion);  // needed to extract
    writeU16(kUtf8NamesFlag);
    writeU16(entry.deflated ? kMethodDeflated : kMethodStored);
    writeU16(stamp_.time);
    writeU16(stamp_.date);
    writeU32(entry.crc32);
    writeU32(entry.compressedSize);
    writeU32(entry.uncompressedSize);
    writeU16(static_cast<std::uint16_t>(entry.name.size()));
    writeU16(0);  // extra field length
}

void ZipWriter::writeU16(std::uint16_t value) {
    const char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    stream_.write(bytes, sizeof bytes);
    offset_ += sizeof bytes;
}

void ZipWriter::writeU32(std::uint32_t value) {
    writeU16(static_cast<std::uint16_t>(value & 0xFFFF));
    writeU16(static_cast<std::uint16_t>(value >> 16));
}

void ZipWriter::writeBytes(const std::string& bytes) {
    stream_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    offset_ += bytes.size();
}

}  // namespace zemb
