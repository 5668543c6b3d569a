#include <gtest/gtest.h>

#include "platform/faults.hpp"
#include "storage/equalizer_snapshot.hpp"
#include "storage/json_files.hpp"
#include "storage/storage_migration.hpp"
#include "storage_test_support.hpp"

namespace zemb::storage {
namespace {

using test::readBytes;
using test::snapshotTree;
using test::writeBytes;

class StorageMigration : public test::StorageTest {
protected:
    bool migrate(const std::vector<RootPair>& pairs) {
        error.clear();
        return migrateRoots(pairs, error);
    }
    std::string error;
};

TEST_F(StorageMigration, MissingSourceContributesNothing) {
    EXPECT_TRUE(migrate({{root() / "absent", root() / "new"}})) << error;
    EXPECT_FALSE(std::filesystem::exists(root() / "new"));
}

TEST_F(StorageMigration, ConflictingDestinationRefusesWholeCallBeforeAnyCopy) {
    writeBytes(root() / "old" / "a.txt", "a");
    writeBytes(root() / "old" / "b.txt", "b");
    writeBytes(root() / "new" / "b.txt", "B");
    EXPECT_FALSE(migrate({{root() / "old", root() / "new"}}));
    EXPECT_EQ(error, "Different content already exists at " + (root() / "new" / "b.txt").string());
    EXPECT_FALSE(std::filesystem::exists(root() / "new" / "a.txt"));
}

TEST_F(StorageMigration, RewrittenJsonAlreadyPresentInAnotherLayoutCountsAsPresent) {
    const std::string oldFile = (root() / "old" / "x.txt").string();
    const std::string newFile = (root() / "new" / "x.txt").string();
    writeBytes(root() / "old" / "doc.json", "{\"a\":1,\"p\":\"" + oldFile + "\"}");
    const std::string present = "{\n  \"p\":   \"" + newFile + "\",\n  \"a\": 1\n}";
    writeBytes(root() / "new" / "doc.json", present);
    EXPECT_TRUE(migrate({{root() / "old", root() / "new"}})) << error;
    EXPECT_EQ(readBytes(root() / "new" / "doc.json"), present);

    // Without a rewrite the bytes decide: the same JSON in another layout is a conflict.
    writeBytes(root() / "old2" / "doc.json", "{\"a\":1}");
    writeBytes(root() / "new2" / "doc.json", "{ \"a\": 1 }");
    EXPECT_FALSE(migrate({{root() / "old2", root() / "new2"}}));
}

TEST_F(StorageMigration, OverlappingRootsAreRefused) {
    writeBytes(root() / "App" / "x.txt", "x");
    writeBytes(root() / "Eq" / "y.txt", "y");
    EXPECT_FALSE(migrate({{root() / "App", root() / "App" / "New"}}));
    EXPECT_EQ(error, "Migration roots overlap: " + (root() / "App" / "New").string());
    EXPECT_FALSE(migrate({{root() / "App", root() / "NewApp"}, {root() / "Eq", root() / "App" / "Eq"}}));
    EXPECT_EQ(error, "Destination overlaps another current storage location: " + (root() / "App" / "Eq").string());
    EXPECT_FALSE(std::filesystem::exists(root() / "NewApp"));
}

TEST_F(StorageMigration, LinksAreRefusedAnywhere) {
    writeBytes(root() / "real" / "a.txt", "a");
    std::filesystem::create_directory_symlink(root() / "real", root() / "linked");

    // Same-path pairs copy nothing but still check the path and its ancestors.
    EXPECT_FALSE(migrate({{root() / "linked" / "a.txt", root() / "linked" / "a.txt"}}));
    EXPECT_EQ(error, "Linked storage path: " + (root() / "linked").string());
    EXPECT_TRUE(migrate({{root() / "real", root() / "real"}})) << error;

    writeBytes(root() / "src" / "plain.txt", "p");
    std::filesystem::create_symlink(root() / "real" / "a.txt", root() / "src" / "link.txt");
    EXPECT_FALSE(migrate({{root() / "src", root() / "dst"}}));
    EXPECT_EQ(error, "Linked source entry: " + (root() / "src" / "link.txt").string());
    EXPECT_FALSE(std::filesystem::exists(root() / "dst"));
}

TEST_F(StorageMigration, FailedPublicationKeepsEarlierFilesAndNoStagingCopies) {
    writeBytes(root() / "old" / "1.txt", "one");
    writeBytes(root() / "old" / "2.txt", "two");
    writeBytes(root() / "new" / "2.txt", "two");  // present with the same bytes: skipped
    writeBytes(root() / "old" / "3.txt", "three");
    // Someone else creates 3.txt between planning and publication: it is kept, not replaced.
    ASSERT_TRUE(platform::scriptFault(platform::fault::move, "*/new/3.txt", 183, 1));
    EXPECT_FALSE(migrate({{root() / "old", root() / "new"}}));
    EXPECT_EQ(error, "Cannot publish " + (root() / "new" / "3.txt").string() +
                         ": Cannot create a file when that file already exists.");
    EXPECT_EQ(readBytes(root() / "new" / "1.txt"), "one");
    for (const auto& [name, content] : snapshotTree(root() / "new"))
        EXPECT_EQ(name.find(".storage-copy-"), std::string::npos) << name;
}

TEST(RewriteStoredReferences, LongestSourceWinsAndOthersStay) {
    const std::vector<RootPair> pairs = {{"/Old", "/New"}, {"/Old/Equalizer", "/Eq"}};
    nlohmann::json document = {{"a", "/Old/Equalizer/a.json"},
                               {"b", "/Old/x.json"},
                               {"c", "/old"},
                               {"d", "relative/x.json"},
                               {"e", "https://example.org/Old"},
                               {"f", "/Elsewhere/x"},
                               {"g", "/Older/x"},
                               {"h", {"/OLD/EQUALIZER/"}},
                               {"/Old/key", 1}};
    rewriteStoredReferences(document, pairs);
    EXPECT_EQ(document["a"], "/Eq/a.json");
    EXPECT_EQ(document["b"], "/New/x.json");
    EXPECT_EQ(document["c"], "/New");
    EXPECT_EQ(document["d"], "relative/x.json");
    EXPECT_EQ(document["e"], "https://example.org/Old");
    EXPECT_EQ(document["f"], "/Elsewhere/x");
    EXPECT_EQ(document["g"], "/Older/x");
    EXPECT_EQ(document["h"][0], "/Eq");
    EXPECT_TRUE(document.contains("/Old/key"));  // member names never change
}

TEST_F(StorageMigration, ReferenceUpdatesRewriteJsonInPlaceAndRefuseLinks) {
    const std::string oldRoot = (root() / "Old").string();
    writeBytes(root() / "New" / "sub" / "a.json", "{\"p\": \"" + oldRoot + "/x\"}");
    writeBytes(root() / "New" / "b.json", "{\"p\": \"/elsewhere\"}");
    writeBytes(root() / "New" / "c.JSON", "{\"p\": \"" + oldRoot + "\"}");
    EXPECT_TRUE(applyReferenceUpdates({{root() / "Old", root() / "New"}}, error)) << error;
    EXPECT_EQ(readJsonFile(root() / "New" / "sub" / "a.json")["p"], (root() / "New" / "x").string());
    EXPECT_EQ(readBytes(root() / "New" / "b.json"), "{\"p\": \"/elsewhere\"}");
    EXPECT_EQ(readJsonFile(root() / "New" / "c.JSON")["p"], oldRoot);

    std::filesystem::create_symlink(root() / "New" / "b.json", root() / "New" / "sub" / "link.json");
    EXPECT_FALSE(applyReferenceUpdates({{root() / "Old", root() / "New"}}, error));
    EXPECT_EQ(error, "Linked destination entry: " + (root() / "New" / "sub" / "link.json").string());
}

TEST_F(StorageMigration, SameFileContentComparesSizeAndBytes) {
    writeBytes(root() / "a", std::string(70000, 'x'));
    writeBytes(root() / "b", std::string(70000, 'x'));
    std::string changed(70000, 'x');
    changed[69999] = 'y';
    writeBytes(root() / "c", changed);
    EXPECT_TRUE(sameFileContent(root() / "a", root() / "b"));
    EXPECT_FALSE(sameFileContent(root() / "a", root() / "c"));
    EXPECT_THROW(sameFileContent(root() / "a", root() / "missing"), std::filesystem::filesystem_error);
}

// --- The Equalizer state in three files ----------------------------------------------------------

TEST_F(StorageMigration, EqualizerStateMergesAndSplitsItsMembers) {
    const std::filesystem::path folder = root() / "Equalizer";
    writeBytes(folder / "General" / "snapshot.json", R"({"targets": ["t"], "other": 1})");
    const nlohmann::json merged = readEqualizerSnapshot(folder);
    EXPECT_EQ(merged, nlohmann::json({{"targets", {"t"}}, {"other", 1}}));

    ASSERT_TRUE(writeEqualizerSnapshot(folder, merged, error)) << error;
    EXPECT_EQ(readJsonFile(folder / "General" / "snapshot.json"), nlohmann::json({{"other", 1}}));
    EXPECT_EQ(readJsonFile(folder / "Targets" / "targets.json"), nlohmann::json({"t"}));
    EXPECT_FALSE(std::filesystem::exists(folder / "Settings" / "auto_eq.json"));

    writeBytes(folder / "General" / "snapshot.json", R"({"targets": ["t"], "other": 1})");
    writeBytes(folder / "Targets" / "targets.json", "not json");
    EXPECT_EQ(readEqualizerSnapshot(folder), nlohmann::json({{"other", 1}}));
    // The damaged member is kept aside, so the next save cannot destroy what the user had.
    EXPECT_FALSE(std::filesystem::exists(folder / "Targets" / "targets.json"));
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "Targets"))
        if (entry.path().filename().string().starts_with("targets.json.corrupt-")) {
            EXPECT_EQ(readBytes(entry.path()), "not json");
            ++aside;
        }
    EXPECT_EQ(aside, 1);
    EXPECT_THROW(writeEqualizerSnapshot(folder, nlohmann::json::array(), error), nlohmann::json::type_error);
}

}  // namespace
}  // namespace zemb::storage
