#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "sources/zip_extract.hpp"
#include "storage_test_support.hpp"

namespace zemb {
namespace {

using test::readBytes;
using test::writeBytes;

// Builds small ZIP archives for the tests: stored or deflated entries, with optional damage.
class ZipBuilder {
public:
    struct Options {
        bool deflate = true;
        bool badCrc = false;
        std::int64_t declaredSize = -1;        // forged uncompressed size when not negative
        std::int64_t declaredPackedSize = -1;  // forged compressed size when not negative
    };

    ZipBuilder& add(const std::string& name, const std::string& data, Options options) {
        std::string packed = data;
        if (options.deflate) {
            z_stream stream{};
            deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            packed.assign(deflateBound(&stream, data.size()) + 16, '\0');
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
            stream.avail_in = static_cast<uInt>(data.size());
            stream.next_out = reinterpret_cast<Bytef*>(packed.data());
            stream.avail_out = static_cast<uInt>(packed.size());
            deflate(&stream, Z_FINISH);
            packed.resize(stream.total_out);
            deflateEnd(&stream);
        }
        std::uint32_t crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        if (options.badCrc) crc ^= 1u;
        const auto size = static_cast<std::uint32_t>(options.declaredSize >= 0 ? options.declaredSize : data.size());
        const std::uint16_t method = options.deflate ? 8 : 0;
        const auto packedSize = static_cast<std::uint32_t>(
            options.declaredPackedSize >= 0 ? options.declaredPackedSize : static_cast<std::int64_t>(packed.size()));
        const auto offset = static_cast<std::uint32_t>(body_.size());

        put32(body_, 0x04034b50);
        put16(body_, 20), put16(body_, 0), put16(body_, method), put16(body_, 0), put16(body_, 0);
        put32(body_, crc), put32(body_, packedSize), put32(body_, size);
        put16(body_, static_cast<std::uint16_t>(name.size())), put16(body_, 0);
        body_ += name + packed;

        put32(directory_, 0x02014b50);
        put16(directory_, 20), put16(directory_, 20), put16(directory_, 0), put16(directory_, method);
        put16(directory_, 0), put16(directory_, 0);
        put32(directory_, crc), put32(directory_, packedSize), put32(directory_, size);
        put16(directory_, static_cast<std::uint16_t>(name.size())), put16(directory_, 0), put16(directory_, 0);
        put16(directory_, 0), put16(directory_, 0), put32(directory_, 0), put32(directory_, offset);
        directory_ += name;
        ++count_;
        return *this;
    }
    ZipBuilder& add(const std::string& name, const std::string& data) { return add(name, data, Options{}); }

    void write(const std::filesystem::path& path) const {
        std::string archive = body_ + directory_;
        put32(archive, 0x06054b50);
        put16(archive, 0), put16(archive, 0), put16(archive, count_), put16(archive, count_);
        put32(archive, static_cast<std::uint32_t>(directory_.size())),
            put32(archive, static_cast<std::uint32_t>(body_.size()));
        put16(archive, 0);
        writeBytes(path, archive);
    }

private:
    static void put16(std::string& out, std::uint16_t v) { out += char(v & 0xFF), out += char(v >> 8); }
    static void put32(std::string& out, std::uint32_t v) { put16(out, v & 0xFFFF), put16(out, v >> 16); }

    std::string body_;
    std::string directory_;
    std::uint16_t count_ = 0;
};

class ZipExtract : public test::StorageTest {
protected:
    std::filesystem::path archive() const { return root() / "presets.zip"; }
    std::filesystem::path out() const { return root() / "out"; }
};

TEST(ArchivePath, NamesThatStayInsideAreSafe) {
    for (const char* safe : {"a.txt", "a/b.txt", "a\\b.txt", "a/../b", "./a", "a//b"})
        EXPECT_TRUE(isSafeArchivePath(safe)) << safe;
    for (const char* unsafe : {"", "/etc/passwd", "\\x", "C:x", "../x", "a/../../x", "..", "a\\..\\..\\x"})
        EXPECT_FALSE(isSafeArchivePath(unsafe)) << unsafe;
}

TEST_F(ZipExtract, WritesFilesInArchiveOrderAndSkipsFolders) {
    writeBytes(out() / "b", "old content");
    ZipBuilder()
        .add("folder/", "")
        .add("x/a.txt", std::string(5000, 'a'))
        .add("stored\\c.txt", "stored", {.deflate = false})
        .add("x/../b", "new content")
        .add("./d", "d")
        .write(archive());
    const ArchiveExtractionResult result = extractZipArchive(archive(), out());
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.files, (std::vector<std::string>{"x/a.txt", "stored\\c.txt", "x/../b", "./d"}));
    EXPECT_EQ(readBytes(out() / "x" / "a.txt"), std::string(5000, 'a'));
    EXPECT_EQ(readBytes(out() / "stored" / "c.txt"), "stored");
    EXPECT_EQ(readBytes(out() / "b"), "new content");
    EXPECT_EQ(readBytes(out() / "d"), "d");
}

TEST_F(ZipExtract, UnsafeNameStopsExtraction) {
    for (const char* name : {"/abs.txt", "\\abs.txt", "C:abs.txt", "../up.txt", "a/../../up.txt"}) {
        std::filesystem::remove_all(out());
        ZipBuilder().add("first.txt", "1").add(name, "x").add("third.txt", "3").write(archive());
        const ArchiveExtractionResult result = extractZipArchive(archive(), out());
        EXPECT_EQ(result.error, std::string("Archive contains an unsafe path: ") + name);
        EXPECT_EQ(result.files, std::vector<std::string>{"first.txt"});
        EXPECT_FALSE(std::filesystem::exists(out() / "third.txt"));
        EXPECT_FALSE(std::filesystem::exists(root() / "up.txt"));
    }
}

TEST_F(ZipExtract, EntryThroughALinkIsRefused) {
    std::filesystem::create_directories(out());
    std::filesystem::create_directories(root() / "elsewhere");
    std::filesystem::create_directory_symlink(root() / "elsewhere", out() / "linked");
    std::filesystem::create_symlink(root() / "elsewhere" / "target.txt", out() / "file-link.txt");
    for (const char* name : {"linked/evil.txt", "file-link.txt"}) {
        ZipBuilder().add(name, "x").write(archive());
        EXPECT_EQ(extractZipArchive(archive(), out()).error, std::string("Archive contains an unsafe path: ") + name);
    }
    EXPECT_TRUE(std::filesystem::is_empty(root() / "elsewhere"));
}

TEST_F(ZipExtract, DamagedEntriesAndArchives) {
    ZipBuilder().add("a.txt", "a").add("b.txt", "b", {.badCrc = true}).add("c.txt", "c").write(archive());
    ArchiveExtractionResult result = extractZipArchive(archive(), out());
    EXPECT_EQ(result.error, "Could not extract b.txt");
    EXPECT_EQ(result.files, std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(std::filesystem::exists(out() / "a.txt"));

    // A size field that claims less than the data inflates to is not trusted.
    ZipBuilder().add("big.txt", std::string(100000, 'z'), {.declaredSize = 10}).write(archive());
    EXPECT_EQ(extractZipArchive(archive(), out()).error, "Could not extract big.txt");

    // A compressed size far beyond the archive is refused before anything of that size exists.
    ZipBuilder().add("forged.txt", "small", {.declaredPackedSize = 0xFFFFFFF0}).write(archive());
    EXPECT_NE(extractZipArchive(archive(), out()).error, "");
    EXPECT_FALSE(std::filesystem::exists(out() / "forged.txt"));

    ZipBuilder().add("only/", "").write(archive());
    EXPECT_EQ(extractZipArchive(archive(), out()).error, "The archive contained no files.");
    writeBytes(archive(), "this is not an archive at all");
    EXPECT_EQ(extractZipArchive(archive(), out()).error, "Could not open the archive.");
    EXPECT_EQ(extractZipArchive(root() / "missing.zip", out()).error, "Could not open the archive.");
}

TEST_F(ZipExtract, BoundsAreCheckedBeforeAnythingIsWritten) {
    ZipBuilder().add("a", "1").add("b", "2").add("c", "3").write(archive());
    ArchiveExtractionResult result = extractZipArchive(archive(), out(), {.maxEntries = 2, .maxTotalBytes = 100});
    EXPECT_EQ(result.error, "The archive holds more than 2 files.");
    EXPECT_FALSE(std::filesystem::exists(out()));

    ZipBuilder().add("a", std::string(60, 'a')).add("b", std::string(60, 'b')).write(archive());
    result = extractZipArchive(archive(), out(), {.maxEntries = 10, .maxTotalBytes = 100});
    EXPECT_EQ(result.error, "The archive's files are larger than 100 bytes.");
    EXPECT_TRUE(result.files.empty());
    EXPECT_FALSE(std::filesystem::exists(out()));
}

}  // namespace
}  // namespace zemb
