#include "measurements/folder_roles.hpp"
#include "measurements/measurement_library.hpp"

#include <gtest/gtest.h>

#include "temporary_folder.hpp"

#include <filesystem>
#include <fstream>

namespace zemb {
namespace {

namespace fs = std::filesystem;

class MeasurementLibraryFolder : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder / "IEM"); }
    void write(const fs::path& relative, const std::string& text) { std::ofstream(folder / relative) << text; }

    test::TemporaryFolder temporary{"library"};
    fs::path folder = temporary.path();
};

TEST_F(MeasurementLibraryFolder, ScanListsReadableMeasurementFilesOnce) {
    write("IEM/Phone A.TXT", "20 1\n1000 2\n");
    write("b.csv", "frequency,raw\n20,1\n1000,2\n");
    write("notes.json", "{}");
    write("comments.txt", "# nothing here\n");
    std::vector<MeasurementLibraryEntry> entries;
    scanLocalMeasurementFolder(entries, folder);
    ASSERT_EQ(entries.size(), 2u);
    const auto phone = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.name == "Phone A"; });
    ASSERT_NE(phone, entries.end());
    // Ids use the host's separators ("local:IEM\Phone A.TXT" on Windows).
    EXPECT_EQ(phone->id, "local:" + (fs::path("IEM") / "Phone A.TXT").make_preferred().string());
    EXPECT_EQ(phone->sourceName, "Local file");
    EXPECT_EQ(phone->sourceId, "local");
    EXPECT_TRUE(phone->installed);

    scanLocalMeasurementFolder(entries, folder);
    EXPECT_EQ(entries.size(), 2u);
}

TEST_F(MeasurementLibraryFolder, DeletedFilesLeaveTheLibrary) {
    write("gone.txt", "20 1\n1000 2\n");
    write("download.txt", "20 1\n1000 2\n");
    std::vector<MeasurementLibraryEntry> entries;
    MeasurementLibraryEntry indexed;
    indexed.id = "db:1";
    indexed.sourceId = "db";
    indexed.indexed = true;
    indexed.installed = true;
    indexed.localPath = folder / "download.txt";
    entries.push_back(indexed);
    scanLocalMeasurementFolder(entries, folder);
    ASSERT_EQ(entries.size(), 2u);  // the downloaded file is listed once, as the download

    fs::remove(folder / "gone.txt");
    fs::remove(folder / "download.txt");
    scanLocalMeasurementFolder(entries, folder);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, "db:1");
    EXPECT_FALSE(entries[0].installed);
    EXPECT_TRUE(entries[0].localPath.empty());
}

TEST_F(MeasurementLibraryFolder, LibraryFileTest) {
    std::vector<MeasurementLibraryEntry> entries;
    EXPECT_FALSE(isLibraryFile(entries, folder, ""));
    EXPECT_FALSE(isLibraryFile(entries, folder, folder));
    EXPECT_FALSE(isLibraryFile(entries, folder, folder / "IEM" / ".." / ".." / "x.txt"));
    EXPECT_TRUE(isLibraryFile(entries, folder, folder / "IEM" / "not-yet.txt"));
    MeasurementLibraryEntry elsewhere;
    elsewhere.installed = true;
    elsewhere.localPath = "/elsewhere/a.txt";
    entries.push_back(elsewhere);
    EXPECT_TRUE(isLibraryFile(entries, folder, "/elsewhere/./a.txt"));
}

LibraryIndexRecord record(std::string name, std::string source, bool installed, bool indexed = false) {
    LibraryIndexRecord r;
    r.name = std::move(name);
    r.sourceName = source + " name";
    r.sourceId = std::move(source);
    r.installed = installed;
    r.indexed = indexed;
    return r;
}

TEST(MeasurementLibraryIndex, OrdersBySourceThenNameAndFilters) {
    const std::vector<LibraryIndexRecord> records{record("zeta", "b", true),      record("Beta", "a", true),
                                                  record("alpha", "a", true),     record("mine", "local", true),
                                                  record("stray", "other", true), record("Ab 6 Pro", "a", false, true)};
    MeasurementLibraryIndex index;
    index.rebuild(records, {"a", "b"});
    EXPECT_EQ(index.filter(0, "", ""), (std::vector<std::size_t>{3, 2, 1, 0, 4}));
    EXPECT_EQ(index.filter(1, "", ""), (std::vector<std::size_t>{5}));
    EXPECT_EQ(index.filter(1, "  Ab 6 ", ""), (std::vector<std::size_t>{5}));
    EXPECT_TRUE(index.filter(1, "ab 6", "zzz").empty());
    EXPECT_EQ(index.filter(0, "a name", "ALPHA"), (std::vector<std::size_t>{2}));

    // One changed entry moves in place: "zeta" renamed "aardvark" under source "a".
    EXPECT_TRUE(index.updateEntry(0, record("aardvark", "a", true)));
    EXPECT_EQ(index.filter(0, "", ""), (std::vector<std::size_t>{3, 0, 2, 1, 4}));
    EXPECT_TRUE(index.updateEntry(5, record("Ab 6 Pro", "a", true, true)));
    EXPECT_TRUE(index.filter(1, "", "").empty());
    EXPECT_FALSE(index.updateEntry(99, record("x", "a", true)));
    EXPECT_TRUE(records[1].matchesQuery(" BETA "));
    EXPECT_FALSE(records[1].belongsToList(1));
}

TEST(FolderRoles, NamesGroupingAndEviction) {
    EXPECT_EQ(parseMeasurementOrigin("Left"), MeasurementOrigin::None);
    EXPECT_EQ(parseMeasurementOrigin("right"), MeasurementOrigin::Right);
    EXPECT_EQ(measurementOriginName(static_cast<MeasurementOrigin>(7)), "none");

    std::vector<FolderRowState> rows(3);
    rows[0].id = "f";
    rows[1].id = "l";
    rows[2].id = "r";
    EXPECT_FALSE(groupStereoFolder(rows, "F", "f", "l", "l"));
    EXPECT_FALSE(groupStereoFolder(rows, "F", "f", "l", "missing"));
    ASSERT_TRUE(groupStereoFolder(rows, "F", "f", "l", "r"));
    EXPECT_EQ(rows[0].folderRole, MeasurementOrigin::Folder);
    EXPECT_TRUE(rows[0].protectedGenerated);
    EXPECT_EQ(rows[2].folderRole, MeasurementOrigin::Right);
    EXPECT_FALSE(clearFolderRole(rows, "l", MeasurementOrigin::Right));
    EXPECT_EQ(rows[1].folderId, "F");
    EXPECT_TRUE(clearFolderRole(rows, "l", MeasurementOrigin::Left));
    EXPECT_TRUE(rows[1].folderId.empty());

    std::vector<FolderRowState> generated(33);
    for (std::size_t i = 0; i < generated.size(); ++i) {
        generated[i].id = "g" + std::to_string(i);
        generated[i].generated = true;
    }
    generated[0].protectedGenerated = true;
    generated[1].selected = true;
    EXPECT_EQ(pickGeneratedRowToEvict(generated, 32, "g2"), 3);
    generated.pop_back();
    EXPECT_EQ(pickGeneratedRowToEvict(generated, 32, "g2"), -1);
}

}  // namespace
}  // namespace zemb
