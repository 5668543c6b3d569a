// library.json: the lenient reader, the writer's exact form, the round trip, and the unreadable
// document that is kept aside instead of being overwritten.
#include <gtest/gtest.h>

#include <fstream>

#include "measurements/measurement_text.hpp"
#include "sources/source_registry_store.hpp"
#include "storage/json_files.hpp"
#include "tabs/measurements/library/library_document.hpp"
#include "temporary_folder.hpp"
#include "test_files.hpp"

namespace zemb {
namespace {

using nlohmann::json;

// Matches on the prefix alone, because the rest of a kept-aside name is chosen by the code under
// test. The search doesn't go into subfolders, and the order of the result is unspecified.
std::vector<std::filesystem::path> keptAsideFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& item : std::filesystem::directory_iterator(folder))
        if (item.path().filename().string().starts_with("library.json.corrupt-")) found.push_back(item.path());
    return found;
}

// Fills all eleven members the writer puts out with values unlike the defaults, so a member lost
// on the way to the file or back shows up as a difference.
MeasurementLibraryEntry fullEntry(const std::string& id, const std::filesystem::path& localPath) {
    MeasurementLibraryEntry entry;
    entry.id = id;
    entry.name = "HD 600";
    entry.sourceId = "source:0123456789abcdef";
    entry.sourceName = "Web DB";
    entry.sourceUrl = "https://db.example/";
    entry.fileStem = "HD 600 stem";
    entry.variantLabel = "v2";
    entry.driverType = "Planar";
    entry.localPath = localPath;
    entry.indexed = true;
    entry.installed = true;
    return entry;
}

TEST(LibraryDocument, ReaderTakesDefaultsAndDropsWhatCannotBeKept) {
    const json document = json::parse(R"({
        "sources": [
            {"id": "", "name": "no id"},
            {"id": "s1", "name": "Capital", "type": "Local", "indexedCount": 7},
            {"id": "s2", "type": "local", "indexedCount": "many"},
            42
        ],
        "measurements": [
            {"name": "no id at all"},
            {"id": "m1", "name": "Plain"},
            {"id": "m2", "name": 5, "indexed": "yes", "installed": true, "driverType": ""},
            "text",
            {"id": "m3", "localPath": "/lib/\u00e9.txt", "extra": 1}
        ],
        "version": 3
    })");
    const auto content = readLibrary(document);
    // Four items go in and two come out: the one with an empty id and the bare 42 are dropped,
    // while the order of the others is kept.
    ASSERT_EQ(content.sources.size(), 2u);
    EXPECT_EQ(content.sources[0].id, "s1");
    EXPECT_EQ(content.sources[0].kind, MeasurementSourceEntry::kWeb);  // only exactly "local" is local
    EXPECT_EQ(content.sources[0].indexedCount, 7);
    EXPECT_EQ(content.sources[1].kind, MeasurementSourceEntry::kLocal);
    EXPECT_EQ(content.sources[1].indexedCount, 0);  // mistyped member: its default

    // Of five items, the object without an id and the plain text are dropped. m1, m2 and m3 move
    // up to positions 0, 1 and 2.
    ASSERT_EQ(content.entries.size(), 3u);
    EXPECT_EQ(content.entries[0].id, "m1");
    // m1 has no driverType at all, which gives "Unknown". m2 below has an empty one, which is a
    // value of its own and isn't replaced.
    EXPECT_EQ(content.entries[0].driverType, "Unknown");
    EXPECT_FALSE(content.entries[0].installed);
    // A mistyped member costs only itself: the number 5 as name and the text "yes" as indexed fall
    // back to their defaults, while the valid installed flag of the same entry is still taken.
    EXPECT_EQ(content.entries[1].name, "");
    EXPECT_FALSE(content.entries[1].indexed);
    EXPECT_TRUE(content.entries[1].installed);
    EXPECT_EQ(content.entries[1].driverType, "");  // an empty text stays empty
    // In the raw string above the escape reaches the JSON parser unchanged and is decoded there.
    // Here the compiler decodes it, so the two sides meet only if the path is built from UTF-8.
    EXPECT_EQ(content.entries[2].localPath, utf8ToPath("/lib/\u00e9.txt"));

    // A document or list of the wrong kind yields empty lists rather than an exception.
    EXPECT_TRUE(readLibrary(json::array()).entries.empty());
    EXPECT_TRUE(readLibrary(json{{"sources", "x"}, {"measurements", json::object()}}).sources.empty());
}

TEST(LibraryDocument, WriterFormAndRoundTrip) {
    test::TemporaryFolder folder("measurements");
    // The test doesn't create "General" itself, so the first write also covers a parent folder
    // that isn't there yet.
    const auto path = folder / "General" / "library.json";

    LibrarySnapshot empty;
    std::string error;
    ASSERT_TRUE(writeLibraryDocument(path, empty, error)) << error;
    // Pins the exact bytes: keys in alphabetical order, an indent of two spaces, both lists
    // present even when empty, and a final newline, which the JSON library's dump doesn't add.
    EXPECT_EQ(test::readAll(path), "{\n  \"measurements\": [],\n  \"sources\": []\n}\n");

    LibrarySnapshot snapshot;
    snapshot.sources = {{"source:0123456789abcdef", "Web DB", "https://db.example/", MeasurementSourceEntry::kWeb, 12},
                        {"local:1", "Mine", "/home/me/m", MeasurementSourceEntry::kLocal, 0}};
    const auto indexed = fullEntry("source:0123456789abcdef:HD 600:0", folder / "Library" / "HD 600.txt");
    MeasurementLibraryEntry bare;
    bare.id = "local:x";  // created without a driver type
    snapshot.entries = {indexed, bare};
    // Writes over the empty document from above, so replacing an existing file is covered as well.
    ASSERT_TRUE(writeLibraryDocument(path, snapshot, error)) << error;

    const json written = json::parse(test::readAll(path));
    EXPECT_EQ(written["sources"][0]["type"], "web");
    EXPECT_EQ(written["sources"][1]["type"], "local");
    EXPECT_EQ(written["measurements"][0].size(), 11u);  // every member for every entry
    // The empty text has to be written out. Were the member left out, the reader would fill in
    // "Unknown" and the round trip would change the entry.
    EXPECT_EQ(written["measurements"][1]["driverType"], "");

    const auto load = loadLibraryDocument(path);
    EXPECT_FALSE(load.unreadable);
    EXPECT_TRUE(load.notice.empty());
    EXPECT_EQ(load.content.sources, snapshot.sources);
    // Entries are compared through the JSON made from them, which covers each member that reaches
    // the document. The third snapshot member is empty on both sides.
    EXPECT_EQ(writeLibrary({load.content.sources, load.content.entries, {}}), writeLibrary(snapshot));
    ASSERT_EQ(load.content.entries.size(), 2u);
    EXPECT_EQ(load.content.entries[0].localPath, indexed.localPath);
    EXPECT_EQ(load.content.entries[1].driverType, "");
}

TEST(LibraryDocument, MissingDocumentGivesEmptyListsAndNoNotice) {
    test::TemporaryFolder folder("measurements");
    const auto load = loadLibraryDocument(folder / "library.json");
    EXPECT_FALSE(load.unreadable);
    EXPECT_TRUE(load.notice.empty());
    EXPECT_TRUE(load.content.entries.empty());
}

// An unreadable document is moved aside, byte for byte, and the notice names where it went.
TEST(LibraryDocument, UnreadableDocumentIsKeptAsideBeforeAnythingWrites) {
    // The first text is cut off and fails to parse. The second is valid JSON with an array at the
    // top: readLibrary takes that as empty lists, but loading a file treats it as unreadable, so
    // its content isn't lost to the next write.
    for (const std::string& damaged : {std::string("{\"measurements\": [ {\"id\": \"m1\""), std::string("[1, 2]")}) {
        test::TemporaryFolder folder("measurements");
        const auto path = folder / "library.json";
        test::writeFile(path, damaged);

        const auto load = loadLibraryDocument(path);
        EXPECT_TRUE(load.unreadable);
        EXPECT_TRUE(load.content.entries.empty());
        ASSERT_FALSE(load.keptAside.empty());
        // The file is moved, not copied, so a later write to this path can't destroy the damaged
        // content.
        EXPECT_FALSE(std::filesystem::exists(path));
        const auto kept = keptAsideFiles(folder.path());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0], load.keptAside);
        EXPECT_EQ(test::readAll(kept[0]), damaged);
        EXPECT_NE(load.notice.find(kept[0].filename().string()), std::string::npos) << load.notice;
    }
}

TEST(LibraryDocument, InstalledEntriesWithAnAddressAnnounceTheirSource) {
    SourceRegistryStore store;
    const auto withAddress = fullEntry("a", "/lib/a.txt");
    MeasurementLibraryEntry withoutAddress = withAddress;
    withoutAddress.id = "b";
    // The copy stays installed and keeps its source name, file stem and driver type. Only the
    // address is gone, so that alone decides that nothing can be recalled for it.
    withoutAddress.sourceUrl.clear();
    withoutAddress.localPath = "/lib/b.txt";
    announceLibraryProvenance(store, {withAddress, withoutAddress});

    // Facts are filed under the path key, not the entry id, so a lookup has to build its key with
    // the same function.
    const auto facts = store.recalledMeasurementSource(measurementPathKey("/lib/a.txt"));
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->sourceUrl, "https://db.example/");
    EXPECT_EQ(facts->sourceFileStem, "HD 600 stem");
    EXPECT_EQ(facts->driverType, "Planar");
    EXPECT_FALSE(store.recalledMeasurementSource(measurementPathKey("/lib/b.txt")).has_value());
}

}  // namespace
}  // namespace zemb
