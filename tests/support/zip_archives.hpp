#pragma once
// ZIP archives for the tests, through libzip: reading one back whole (the library checks the
// local headers against the central directory and every CRC), and building small ones, with
// optional damage patched into the written headers afterwards; and asking `unzip` to test one.
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>
#include <string>
#include <vector>

namespace zemb::test {

struct ZipEntry {
    std::string name;
    std::uint16_t method = 0;  // 0 stored, 8 deflated
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::time_t time = 0;
    std::string data;
};

struct ZipContents {
    bool valid = false;  // opened, consistent, and every entry read back with its CRC
    std::vector<ZipEntry> entries;
};

inline ZipContents readZip(const std::filesystem::path& path) {
    ZipContents zip;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) return zip;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    bool ok = count >= 0;
    for (zip_int64_t i = 0; ok && i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        ok = zip_stat_index(archive, index, 0, &stat) == 0;
        if (!ok) break;
        ZipEntry entry{stat.name, stat.comp_method, stat.crc, stat.comp_size, stat.size, stat.mtime, {}};
        zip_file_t* file = zip_fopen_index(archive, index, 0);
        ok = file != nullptr;
        if (!ok) break;
        char piece[65536];
        zip_int64_t got = 0;
        while ((got = zip_fread(file, piece, sizeof piece)) > 0)
            entry.data.append(piece, static_cast<std::size_t>(got));
        ok = got == 0 && zip_fclose(file) == 0 && entry.data.size() == entry.size;
        zip.entries.push_back(std::move(entry));
    }
    zip_discard(archive);
    zip.valid = ok;
    return zip;
}

// Whether Info-ZIP's `unzip -t` finds the archive sound.
inline bool unzipAccepts(const std::filesystem::path& zip) {
    platform::SpawnOptions options;
    options.program = "/usr/bin/unzip";
    options.arguments = {"-tqq", zip.string()};
    auto child = platform::spawnProcess(options);
    if (!child.ok()) return false;
    auto status = child->waitForExit();
    return status.ok() && status->exitedNormally() && status->exitCode == 0;
}

class ZipBuilder {
public:
    struct Options {
        bool deflate = true;
        bool badCrc = false;
        std::int64_t declaredSize = -1;        // forged uncompressed size when not negative
        std::int64_t declaredPackedSize = -1;  // forged compressed size when not negative
    };

    // A name ending in "/" becomes a folder entry.
    ZipBuilder& add(const std::string& name, const std::string& data, Options options) {
        entries_.push_back({name, data, options});
        return *this;
    }
    ZipBuilder& add(const std::string& name, const std::string& data) { return add(name, data, Options{}); }

    // Writes the archive; a case fails when it cannot be built.
    void write(const std::filesystem::path& path) const {
        if (!build(path)) ADD_FAILURE() << "could not build the archive " << path;
    }

private:
    bool build(const std::filesystem::path& path) const {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        int error = 0;
        zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (archive == nullptr) return false;
        for (const Entry& entry : entries_) {
            if (!entry.name.empty() && entry.name.back() == '/') {
                if (zip_dir_add(archive, entry.name.substr(0, entry.name.size() - 1).c_str(), 0) >= 0) continue;
                zip_discard(archive);
                return false;
            }
            zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
            const zip_int64_t index = source ? zip_file_add(archive, entry.name.c_str(), source, 0) : -1;
            if (index < 0) {
                zip_source_free(source);
                zip_discard(archive);
                return false;
            }
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                     entry.options.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        }
        if (zip_close(archive) != 0) {
            zip_discard(archive);
            return false;
        }
        return damage(path);
    }

    struct Entry {
        std::string name;
        std::string data;
        Options options;
    };

    static std::uint32_t read32(const std::string& bytes, std::size_t at) {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        return value;
    }
    static void write32(std::string& bytes, std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }

    // Forges the CRC and size fields of the local and central headers of the damaged entries.
    bool damage(const std::filesystem::path& path) const {
        std::string bytes;
        {
            std::ifstream in(path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        bool changed = false;
        for (const Entry& entry : entries_) {
            const Options& o = entry.options;
            if (!o.badCrc && o.declaredSize < 0 && o.declaredPackedSize < 0) continue;
            // Local header: the name at 30, CRC at 14; central header: the name at 46, CRC at 16.
            for (const auto& [signature, nameAt, crcAt] : {std::tuple{std::string("PK\x03\x04", 4), 30u, 14u},
                                                           std::tuple{std::string("PK\x01\x02", 4), 46u, 16u}}) {
                std::size_t at = bytes.find(signature);
                while (at != std::string::npos && bytes.compare(at + nameAt, entry.name.size(), entry.name) != 0)
                    at = bytes.find(signature, at + 1);
                if (at == std::string::npos) return false;
                if (o.badCrc) write32(bytes, at + crcAt, read32(bytes, at + crcAt) ^ 1u);
                if (o.declaredPackedSize >= 0)
                    write32(bytes, at + crcAt + 4, static_cast<std::uint32_t>(o.declaredPackedSize));
                if (o.declaredSize >= 0) write32(bytes, at + crcAt + 8, static_cast<std::uint32_t>(o.declaredSize));
                changed = true;
            }
        }
        if (!changed) return true;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(out);
    }

    std::vector<Entry> entries_;
};

}  // namespace zemb::test
