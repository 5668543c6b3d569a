/*
 * Packs small archives with ZipBuilder, extracts them with extractZipArchive, and checks the
 * returned error text, the reported names and the files on disk. Extractions within one test share
 * the same output folder, so what an earlier one left there is still present for the next.
 * Refusals differ in what they leave behind: names and limits are judged before writing starts,
 * while a damaged entry stops the run and keeps the files already written. The last test loads the
 * zip library by file name instead.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "platform/zip_library.hpp"
#include "sources/zip_extract.hpp"
#include "storage_test_support.hpp"
#include "zip_archives.hpp"

namespace zemb {
namespace {

using test::readBytes;
using test::writeBytes;

using test::ZipBuilder;

// Neither path is created here. Tests rely on the output folder being absent at first to show that
// a refused archive wrote nothing.
class ZipExtract : public test::StorageTest {
protected:
    std::filesystem::path archive() const { return root() / "presets.zip"; }
    std::filesystem::path out() const { return root() / "out"; }
};

TEST(ArchivePath, NamesThatStayInsideAreSafe) {
    // Going up is fine as long as the depth stays at zero or above: in a/../b it runs 1, 0, 1.
    for (const char* safe : {"a.txt", "a/b.txt", "a\\b.txt", "a/../b", "./a", "a//b"})
        EXPECT_TRUE(isSafeArchivePath(safe)) << safe;
    // In a/../../x the depth runs 1, 0, -1, so it leaves the folder. Backslashes separate like
    // slashes, and a drive prefix is refused even where the platform would accept it as a plain
    // name.
    for (const char* unsafe : {"", "/etc/passwd", "\\x", "C:x", "../x", "a/../../x", "..", "a\\..\\..\\x"})
        EXPECT_FALSE(isSafeArchivePath(unsafe)) << unsafe;
}

TEST_F(ZipExtract, WritesFilesInArchiveOrderAndSkipsFolders) {
    // The entry x/../b resolves to this file, so the extraction has to replace existing content.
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
    // Names are reported as the archive spells them, neither normalised nor with backslashes
    // converted, so a caller must resolve them to find the files. The folder entry is absent.
    EXPECT_EQ(result.files, (std::vector<std::string>{"x/a.txt", "stored\\c.txt", "x/../b", "./d"}));
    EXPECT_EQ(readBytes(out() / "x" / "a.txt"), std::string(5000, 'a'));
    EXPECT_EQ(readBytes(out() / "stored" / "c.txt"), "stored");
    EXPECT_EQ(readBytes(out() / "b"), "new content");
    EXPECT_EQ(readBytes(out() / "d"), "d");
}

// An unsafe name anywhere refuses the whole archive before any entry is written.
TEST_F(ZipExtract, UnsafeNameRefusesTheArchive) {
    // The bad name sits between two good ones, so a check made entry by entry while writing would
    // leave first.txt behind.
    for (const char* name : {"/abs.txt", "\\abs.txt", "C:abs.txt", "../up.txt", "a/../../up.txt"}) {
        // Keeps the rounds independent: a file wrongly written for one name cannot fail the checks
        // of the next.
        std::filesystem::remove_all(out());
        ZipBuilder().add("first.txt", "1").add(name, "x").add("third.txt", "3").write(archive());
        const ArchiveExtractionResult result = extractZipArchive(archive(), out());
        EXPECT_EQ(result.error, std::string("Archive contains an unsafe path: ") + name);
        EXPECT_TRUE(result.files.empty());
        EXPECT_FALSE(std::filesystem::exists(out() / "first.txt"));
        EXPECT_FALSE(std::filesystem::exists(out() / "third.txt"));
        // The output folder lies directly under the root, so this is where both climbing names
        // would land.
        EXPECT_FALSE(std::filesystem::exists(root() / "up.txt"));
    }
}

// Both names look harmless as text; only the links already on disk lead them outside, so the name
// check alone cannot catch them.
TEST_F(ZipExtract, EntryThroughALinkIsRefused) {
    std::filesystem::create_directories(out());
    std::filesystem::create_directories(root() / "elsewhere");
    std::filesystem::create_directory_symlink(root() / "elsewhere", out() / "linked");
    // The link's target does not exist: writing through the link would create it, which the final
    // emptiness check would notice.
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
    // There is no rollback: a.txt stays and is reported, and the list ends there although c.txt is
    // intact.
    EXPECT_EQ(result.files, std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(std::filesystem::exists(out() / "a.txt"));

    // A size field that claims less than the data inflates to is not trusted.
    ZipBuilder().add("big.txt", std::string(100000, 'z'), {.declaredSize = 10}).write(archive());
    EXPECT_EQ(extractZipArchive(archive(), out()).error, "Could not extract big.txt");

    // A compressed size far beyond the archive is refused before anything of that size exists.
    ZipBuilder().add("forged.txt", "small", {.declaredPackedSize = 0xFFFFFFF0}).write(archive());
    // Only the presence of an error is required here, not its wording.
    EXPECT_NE(extractZipArchive(archive(), out()).error, "");
    EXPECT_FALSE(std::filesystem::exists(out() / "forged.txt"));

    // An archive with nothing but folders counts as a failure, not as a success with an empty
    // list.
    ZipBuilder().add("only/", "").write(archive());
    EXPECT_EQ(extractZipArchive(archive(), out()).error, "The archive contained no files.");
    writeBytes(archive(), "this is not an archive at all");
    EXPECT_EQ(extractZipArchive(archive(), out()).error, "Could not open the archive.");
    // A missing file and a file that is no archive give the same message, so callers cannot tell
    // them apart by it.
    EXPECT_EQ(extractZipArchive(root() / "missing.zip", out()).error, "Could not open the archive.");
}

TEST_F(ZipExtract, BoundsAreCheckedBeforeAnythingIsWritten) {
    ZipBuilder().add("a", "1").add("b", "2").add("c", "3").write(archive());
    ArchiveExtractionResult result = extractZipArchive(archive(), out(), {.maxEntries = 2, .maxTotalBytes = 100});
    EXPECT_EQ(result.error, "The archive holds more than 2 files.");
    // Even the output folder must not exist, so the limits come before its creation too.
    EXPECT_FALSE(std::filesystem::exists(out()));

    // Each file fits the limit of 100 bytes alone, but together they make 120, so the sum is what
    // counts.
    ZipBuilder().add("a", std::string(60, 'a')).add("b", std::string(60, 'b')).write(archive());
    result = extractZipArchive(archive(), out(), {.maxEntries = 10, .maxTotalBytes = 100});
    EXPECT_EQ(result.error, "The archive's files are larger than 100 bytes.");
    EXPECT_TRUE(result.files.empty());
    EXPECT_FALSE(std::filesystem::exists(out()));
}

// libzip is opened on first use: a library that cannot be opened, or that lacks a function the
// reader calls, is refused with a reason naming the file and what is missing.
TEST(ZipLibrary, ALibraryThatCannotServeIsRefusedWithTheReason) {
    struct Row {
        const char* file;
        bool opens;
        const char* reason;  // a part of the reason when it does not
    };
    // The C library opens but has no zip functions, which separates a missing function from a
    // missing file. The last row needs libzip installed on the machine running the test.
    const Row rows[] = {
        {"libzemb-no-such-zip.so.4", false, "libzemb-no-such-zip.so.4"},
        {"libc.so.6", false, "libc.so.6 has no zip_open"},
        {"libzip.so.4", true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        // Filled beforehand to prove that a successful load clears the text.
        std::string why = "left from before";
        const auto library = platform::loadZipLibrary(row.file, why);
        EXPECT_EQ(library != nullptr, row.opens);
        if (row.opens) {
            EXPECT_TRUE(why.empty()) << why;
            EXPECT_NE(library->fclose, nullptr);
        } else {
            EXPECT_NE(why.find("ZIP archives are unavailable: "), std::string::npos) << why;
            EXPECT_NE(why.find(row.reason), std::string::npos) << why;
        }
    }
    EXPECT_NE(platform::zipLibrary(), nullptr);
    EXPECT_TRUE(platform::zipLibraryProblem().empty());
}

}  // namespace
}  // namespace zemb
