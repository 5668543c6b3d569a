#pragma once
// Reads a ZIP archive back for the tests: every local header against its central header, and
// the inflated bytes of each entry.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zemb::test {

struct ZipEntry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t size = 0;
    std::string data;  // inflated
    bool headersAgree = false;
};

struct ZipContents {
    bool valid = false;
    std::vector<ZipEntry> entries;
};

inline std::uint16_t zipU16(const std::string& d, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) | (static_cast<unsigned char>(d[at + 1]) << 8));
}

inline std::uint32_t zipU32(const std::string& d, std::size_t at) {
    return zipU16(d, at) | (std::uint32_t(zipU16(d, at + 2)) << 16);
}

inline std::string inflateRaw(const std::string& in, std::size_t size) {
    std::string out(size, '\0');
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

inline ZipContents readZip(const std::string& d) {
    ZipContents zip;
    if (d.size() < 22) return zip;
    const std::size_t end = d.size() - 22;
    if (zipU32(d, end) != 0x06054B50 || zipU16(d, end + 20) != 0) return zip;
    const std::uint16_t count = zipU16(d, end + 10);
    if (zipU16(d, end + 8) != count || zipU16(d, end + 4) != 0 || zipU16(d, end + 6) != 0) return zip;
    const std::uint32_t cdSize = zipU32(d, end + 12);
    std::size_t at = zipU32(d, end + 16);
    if (at + cdSize != end) return zip;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (zipU32(d, at) != 0x02014B50 || zipU16(d, at + 4) != 20 || zipU16(d, at + 6) != 20) return zip;
        ZipEntry e;
        e.flags = zipU16(d, at + 8);
        e.method = zipU16(d, at + 10);
        e.time = zipU16(d, at + 12);
        e.date = zipU16(d, at + 14);
        e.crc = zipU32(d, at + 16);
        e.compressedSize = zipU32(d, at + 20);
        e.size = zipU32(d, at + 24);
        const std::uint16_t nameLength = zipU16(d, at + 28);
        if (zipU16(d, at + 30) || zipU16(d, at + 32) || zipU16(d, at + 34) || zipU16(d, at + 36) || zipU32(d, at + 38))
            return zip;
        const std::uint32_t local = zipU32(d, at + 42);
        e.name = d.substr(at + 46, nameLength);
        at += 46 + nameLength;

        e.headersAgree = zipU32(d, local) == 0x04034B50 && zipU16(d, local + 4) == 20 &&
                         zipU16(d, local + 6) == e.flags && zipU16(d, local + 8) == e.method &&
                         zipU16(d, local + 10) == e.time && zipU16(d, local + 12) == e.date &&
                         zipU32(d, local + 14) == e.crc && zipU32(d, local + 18) == e.compressedSize &&
                         zipU32(d, local + 22) == e.size && zipU16(d, local + 26) == nameLength &&
                         zipU16(d, local + 28) == 0 && d.compare(local + 30, nameLength, e.name) == 0;
        const std::string payload = d.substr(local + 30 + nameLength, e.compressedSize);
        e.data = e.method == 8 ? inflateRaw(payload, e.size) : payload;
        zip.entries.push_back(std::move(e));
    }
    zip.valid = true;
    return zip;
}

}  // namespace zemb::test
