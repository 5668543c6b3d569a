/*
 * Tests the row menu of the measurement list without a native popup: the items it offers for an
 * entry, the effects of its commands, deletion, and the text of the detail tile. The fixture
 * replaces showMenu with a function that stores the items and the continuation, so a test opens
 * the menu, inspects `shown`, then calls `answer` with a command id. Effects show up in the
 * strings FakeTab appends to `calls`, the targets recorded in `sent`, the status line and the
 * files on disk. Where `calls` is compared as a whole list, an extra, missing or reordered host
 * call fails the test.
 */
#include "tabs/measurements/detail/measurement_detail_tile.hpp"
#include "tabs/measurements/detail/measurement_menu.hpp"

#include "measurements/measurement_text.hpp"
#include "sources/source_identity.hpp"
#include "widgets/source_measurement_menu.hpp"

#include "calibrated_databases.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace zemb {
namespace {

using native_ui::NativeMenuItem;

// The same two addresses go into the entries and into the registry state FakeTab holds, so
// consensus planning finds both databases. An entry under a third address would have no
// counterpart there.
const std::string A = "https://anchor.test/", B = "https://b.test/";

MeasurementLibraryEntry entry(std::string id, std::string name, std::string sourceUrl, bool indexed, bool installed,
                              std::filesystem::path localPath = {}) {
    MeasurementLibraryEntry e;
    e.id = std::move(id);
    e.name = std::move(name);
    e.sourceUrl = std::move(sourceUrl);
    e.sourceId = e.sourceUrl.empty() ? "local" : "source:" + e.sourceUrl;
    e.sourceName = "Database";
    e.indexed = indexed;
    e.installed = installed;
    e.localPath = std::move(localPath);
    return e;
}

// Host the menu acts on. Queries answer from public members that a test sets directly, and actions
// append one string to `calls`, so both the choice of action and its order can be checked.
class FakeTab : public MeasurementMenuHost {
public:
    // Handed out as a mutable reference: a deletion made by the menu changes `list` itself, which
    // the tests then read.
    std::vector<MeasurementLibraryEntry>& entries() override { return list; }
    const std::vector<MeasurementSourceEntry>& sources() override { return sourceList; }
    bool inIndexedSelection(const std::string& id) override { return indexedSelection.count(id) > 0; }
    std::size_t indexedSelectionSize() override { return indexedSelection.size(); }
    // Outliers are held by index into `list`, while the indexed selection is held by id. A test
    // that erases entries has to renumber `outliers` itself.
    bool isOutlier(int index) override { return outliers.count(index) > 0; }
    std::shared_ptr<const SourceRegistryState> registry() override { return state; }
    void openEntry(int index) override { calls.push_back("open " + std::to_string(index)); }
    void installSelected() override { calls.push_back("install selection"); }
    void queueInstall(int index) override { calls.push_back("install " + std::to_string(index)); }
    void queueSourceIndex(int index) override { calls.push_back("index " + std::to_string(index)); }
    void buildConsensus(const std::vector<int>& indices, const ConsensusPlan& plan, std::string key, std::string name,
                        std::vector<CalibrationFlag> flags) override {
        // Logs the number of entries, the number of sources in the plan, the name and the number
        // of flags. " nokey" is added for an empty key, so a line without it also proves that a
        // key was passed.
        calls.push_back("consensus " + std::to_string(indices.size()) + " " + std::to_string(plan.sources.size()) +
                        " " + name + " " + std::to_string(flags.size()) + (key.empty() ? " nokey" : ""));
    }
    bool loadTemporary(const DragDrop::DragItem& item, Completion done) override {
        // Logged before `acceptLoads` is looked at, so a refused load is counted too. An accepted
        // one keeps its completion unrun, which lets the test decide when the download ends and
        // with what result; a refused one drops it.
        calls.push_back("load " + item.value);
        if (!acceptLoads) return false;
        loads.push_back(std::move(done));
        return true;
    }
    bool openExternal(const std::string& address, const std::string&) override {
        calls.push_back("browser " + address);
        return true;
    }
    void rememberMeasurementSource(const std::filesystem::path& path, const Measurement&) override {
        // File name without its folder, because the temporary folder's path is not known to the
        // expected strings.
        calls.push_back("remember " + path.filename().string());
    }
    void invalidatePreviews() override { calls.push_back("invalidate"); }
    void forgetDetailFilePath() override { calls.push_back("forget path"); }
    LibraryRowIndices rowIndices() override { return rows; }
    void setRowIndices(const LibraryRowIndices& r) override { rows = r; }
    void forgetLocalSelection(const std::string& id) override { calls.push_back("unselect " + id); }
    void clearDetailMeasurement() override { calls.push_back("clear detail"); }
    void closeWebPage() override { calls.push_back("close page"); }
    void saveLibraryInBackground() override { calls.push_back("save"); }

    std::vector<MeasurementLibraryEntry> list;
    std::vector<MeasurementSourceEntry> sourceList;
    std::set<std::string> indexedSelection;
    std::set<int> outliers;
    std::shared_ptr<const SourceRegistryState> state = test::calibratedDatabases({A, B});
    LibraryRowIndices rows;
    bool acceptLoads = true;
    // Completions of the accepted loads in the order they were asked for. A test may call one more
    // than once, first with a measurement and then with null.
    std::vector<Completion> loads;
    std::vector<std::string> calls;
};

// Builds a menu over FakeTab with its popup, profile list, target sink and source commands
// replaced by lambdas. These capture `this` and read the fixture's members when they run, so a
// test can change the behaviour after construction.
class MeasurementMenuTest : public ::testing::Test {
protected:
    MeasurementMenuTest() {
        // The position in this list decides the command id: "p1" is reached by 30000 and "p2" by
        // 30001.
        targets.listProfiles = [] {
            return std::vector<std::pair<std::string, std::string>>{{"p1", "Desk"}, {"p2", "Travel"}};
        };
        targets.addTarget = [this](const std::string& profile, const ComparisonTarget& target) {
            sent.push_back(profile + " " + target.measurement.name);
            // A target made from a measurement through this menu must come without lower and upper
            // bounds; the check runs for each target sent.
            EXPECT_TRUE(target.lowerDb.empty() && target.upperDb.empty());
            return true;
        };
        MeasurementMenu::Services services;
        // Returns at once and leaves the answer pending, as a popup that stays open would. Tests
        // use the gap to alter the list or destroy the menu before answering.
        services.showMenu = [this](std::vector<NativeMenuItem> items, native_ui::MenuContinuation then) {
            shown = std::move(items);
            answer = std::move(then);
        };
        services.sourceCommands.append = [](std::vector<NativeMenuItem>& items, const Measurement&) {
            items.push_back({690, "Uncompensate (original samples)", 0, true, false, {}});
        };
        services.sourceCommands.apply = [this](std::uint32_t id, Measurement& m) {
            // False means the measurement was left unchanged, and the menu is then expected to
            // write nothing. The step of 1 dB below is large enough to be seen again after the
            // file is reread.
            if (id != 690 || !sourceCommandChanges) return false;
            m.levelsDb[0] += 1.0f;
            return true;
        };
        menu = std::make_unique<MeasurementMenu>(tab, status, targets, std::move(services));
    }

    // Opens the menu of `index` and answers it with `command`.
    void choose(int index, std::uint32_t command) {
        menu->show(index);
        // A failed ASSERT leaves this helper but not the calling test, whose later expectations
        // still run.
        ASSERT_TRUE(answer);
        // The continuation is taken out and cleared before it runs. If the next show() opened no
        // menu, the check above would then fail instead of passing on an old answer.
        auto then = std::move(answer);
        answer = nullptr;
        then(command);
    }
    const NativeMenuItem* item(std::uint32_t id) const {
        // Kind 0 is a plain command, 1 a separator and 2 a submenu. The last two are skipped
        // because they can carry an id that means nothing as a command. The pointer leads into
        // `shown` and dies when the next menu is stored.
        for (const NativeMenuItem& i : shown)
            if (i.id == id && i.kind == 0) return &i;
        return nullptr;
    }
    std::string installedFile(const std::string& name) {
        const auto path = folder / name;
        // Works on a copy, since the tests delete and rewrite the file. copy_file throws if the
        // target exists, so a name can be used once per test.
        std::filesystem::copy_file(std::filesystem::path(ZEMB_FIXTURES_DIR) / "etymotic-er4sr.csv", path);
        return path.string();
    }

    test::TemporaryFolder folder{"measurement-menu"};
    FakeTab tab;
    LoggedStatus status{"Measurements"};
    TemporaryTargetMenu targets;
    // Declared after the tab, the status and the targets it is built over, so it is destroyed
    // before them. Held by pointer so that a test can drop it early or put another in its place.
    std::unique_ptr<MeasurementMenu> menu;
    std::vector<NativeMenuItem> shown;
    native_ui::MenuContinuation answer;
    // One "profile name" string per target, for example "p1 Bria".
    std::vector<std::string> sent;
    bool sourceCommandChanges = true;
};

TEST(MeasurementMenuCommands, IdsAreDispatchedByRange) {
    struct Case {
        std::uint32_t id;
        std::size_t plans;
        MenuCommandRange range;
    };
    // The rows sit at the edges of the ranges. Consensus ids start at 40 and reach as far as there
    // are plans: with two plans 40 and 41 belong to it and 42 does not, and with no plans even 40
    // is unclaimed. 29999 is still a source command, 30000 already a temporary target.
    const Case cases[] = {
        {0, 2, MenuCommandRange::None},
        {1, 0, MenuCommandRange::Entry},
        {5, 0, MenuCommandRange::Entry},
        {6, 0, MenuCommandRange::None},
        {40, 0, MenuCommandRange::None},
        {40, 1, MenuCommandRange::Consensus},
        {41, 2, MenuCommandRange::Consensus},
        {42, 2, MenuCommandRange::None},
        {690, 0, MenuCommandRange::MeasurementSource},
        {29999, 0, MenuCommandRange::MeasurementSource},
        {30000, 0, MenuCommandRange::TemporaryTarget},
        {30007, 0, MenuCommandRange::TemporaryTarget},
    };
    for (const Case& c : cases) EXPECT_EQ(menuCommandRange(c.id, c.plans), c.range) << c.id;
}

TEST_F(MeasurementMenuTest, ItemsFollowTheEntryAndTheSelection) {
    // The two installed entries point at files that do not exist, so no source commands join the
    // menu and the item order checked below stays short.
    tab.list = {entry("web", "Aria", A, true, false), entry("inst", "Aria", A, true, true, "/missing.txt"),
                entry("file", "Mine", "", false, true, "/missing2.txt"), entry("w2", "Other", B, true, false),
                entry("w3", "Third", B, true, false)};
    struct Case {
        int index;
        std::set<std::string> selection;
        std::string open, install;
        bool openEnabled, externalEnabled, installEnabled, indexEnabled;
    };
    // The count appears when the clicked row is part of a selection of several: "web" among three
    // gives "Install 3", while "w2" outside a selection of two gives plain "Install". An entry
    // that is already installed cannot be installed again, and one without an address can neither
    // be opened externally nor have its source indexed.
    const Case cases[] = {
        {0, {}, "Open Source", "Install", true, true, true, true},
        {0, {"web", "w2", "w3"}, "Open Source", "Install 3", true, true, true, true},
        {3, {"web", "w3"}, "Open Source", "Install", true, true, true, true},  // not selected itself
        {1, {"inst", "web"}, "Open Source", "Install", true, true, false, true},
        {2, {}, "Open Local File", "Install", true, false, false, false},
    };
    for (const Case& c : cases) {
        tab.indexedSelection = c.selection;
        menu->show(c.index);
        // Asserted because the pointer is dereferenced right below.
        ASSERT_NE(item(1), nullptr);
        EXPECT_EQ(item(1)->label, c.open) << c.index;
        EXPECT_EQ(item(1)->enabled, c.openEnabled) << c.index;
        EXPECT_EQ(item(5)->enabled, c.externalEnabled) << c.index;
        EXPECT_EQ(item(2)->label, c.install) << c.index;
        EXPECT_EQ(item(2)->enabled, c.installEnabled) << c.index;
        EXPECT_EQ(item(4)->enabled, c.indexEnabled) << c.index;
    }
    // Fixed order, the separator before "Delete", the profiles' submenu last.
    std::vector<std::uint32_t> ids;
    // `shown` still holds the menu of the last case, the local file. 999 marks the separator, and
    // the 0 at the end is the id of the submenu itself.
    for (const NativeMenuItem& i : shown) ids.push_back(i.kind == 1 ? 999 : i.id);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 5, 2, 4, 999, 3, 0}));
    ASSERT_EQ(shown.back().kind, 2);
    EXPECT_EQ(shown.back().label, "Add temporary target");
    ASSERT_EQ(shown.back().children.size(), 2u);
    EXPECT_EQ(shown.back().children[1].id, 30001u);

    // Without a way to list profiles the submenu stays and holds one disabled line as an
    // explanation.
    targets.listProfiles = {};
    menu->show(0);
    ASSERT_EQ(shown.back().children.size(), 1u);
    EXPECT_EQ(shown.back().children[0].label, "No System EQ profiles");
    EXPECT_FALSE(shown.back().children[0].enabled);
}

TEST_F(MeasurementMenuTest, ConsensusItemsForADeviceInTwoDatabases) {
    tab.list = {entry("a", "Etymotic ER4SR", A, true, false), entry("x", "Moondrop Aria", A, true, false),
                entry("b", "Etymotic ER4SR", B, true, false), entry("l", "Etymotic ER4SR", "", false, true)};
    // The device of entry 0 is gathered across databases: 0 and 2 share its name and have an
    // address. Entry 3 has the same name but no address and is left out. An index past the end
    // gives an empty list.
    EXPECT_EQ(collectDeviceEntries(tab.list, 0), (std::vector<int>{0, 2}));
    EXPECT_TRUE(collectDeviceEntries(tab.list, 3).empty());  // no source address
    EXPECT_TRUE(collectDeviceEntries(tab.list, 9).empty());

    menu->show(2);
    std::vector<std::uint32_t> ids;
    for (const NativeMenuItem& i : shown) ids.push_back(i.kind == 1 ? 999 : i.id);
    // The consensus item comes after the fixed commands and before the separator.
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 5, 2, 4, 40, 999, 3, 0}));
    ASSERT_NE(item(40), nullptr);
    EXPECT_EQ(item(40)->label, "Consensus (2 databases)");

    // 40 picks the first plan. The logged line reads: two entries, two sources in the plan, the
    // device name, no flags.
    answer(40);
    EXPECT_EQ(tab.calls, std::vector<std::string>{"consensus 2 2 Etymotic ER4SR 0"});

    menu->show(1);  // a device of one database: no consensus
    EXPECT_EQ(item(40), nullptr);

    tab.outliers = {2};  // every entry of B is an outlier: B is flagged and drops out of the plans
    // Of the two entries, index 2 is the one marked and the sole entry from B, so one flag
    // results. That leaves A alone, and a consensus needs two databases, hence no item 40 below.
    EXPECT_EQ(allOutlierFlags(tab.list, {0, 2}, "key", [&](int i) { return tab.outliers.count(i) > 0; }).size(), 1u);
    menu->show(0);
    EXPECT_EQ(item(40), nullptr);
}

TEST_F(MeasurementMenuTest, FixedCommandsActOnTheEntryFoundByItsId) {
    tab.list = {entry("a", "Aria", A, true, false), entry("b", "Bria", B, true, false)};
    // Listed in the opposite order to the entries, so that entry 0, which is from A, has its
    // source at index 1. The expected "index 1" therefore proves a lookup by source id and not a
    // reuse of the entry's index.
    tab.sourceList = {{"source:" + B, "B", B, MeasurementSourceEntry::kWeb, 0},
                      {"source:" + A, "A", A, MeasurementSourceEntry::kWeb, 0}};
    // With both entries selected, Install acts on the selection. Once the selection is cleared
    // further down, the same command installs the clicked entry alone.
    tab.indexedSelection = {"a", "b"};
    choose(0, kEntryInstall);
    choose(1, kEntryOpen);
    choose(0, kEntryIndexSource);
    choose(0, kEntryOpenExternal);
    tab.indexedSelection.clear();
    choose(1, kEntryInstall);
    // 0 and 77 fall into no command range here and must leave no trace in `calls`.
    choose(1, 0);
    choose(1, 77);
    EXPECT_EQ(tab.calls,
              (std::vector<std::string>{"install selection", "open 1", "index 1", "browser " + A, "install 1"}));

    // The entry moves while the menu is open; the answer follows it, and a deleted entry is left alone.
    tab.calls.clear();
    // Opened for "b" at index 1. Erasing "a" moves it to index 0, so the answer has to be "open
    // 0"; the index remembered from show() would point past the end.
    menu->show(1);
    tab.list.erase(tab.list.begin());
    answer(kEntryOpen);
    menu->show(0);
    tab.list.clear();
    answer(kEntryOpen);
    EXPECT_EQ(tab.calls, std::vector<std::string>{"open 0"});
}

TEST_F(MeasurementMenuTest, AnAnswerAfterTheMenuWentDoesNothing) {
    tab.list = {entry("a", "Aria", A, true, false)};
    choose(0, 30000);  // a temporary target waits for its download
    menu->show(0);
    // Two callbacks outlive the menu at this point, the open menu's answer and the load's
    // completion. Both must notice that it is gone and return without touching it.
    menu.reset();
    answer(kEntryOpen);
    tab.loads.at(0)(makeMeasurement());
    // The one call is the load queued before the menu was destroyed; neither an open nor a target
    // was added by the late callbacks.
    EXPECT_EQ(tab.calls, std::vector<std::string>{"load meas-pending:a"});
    EXPECT_TRUE(sent.empty());
}

TEST_F(MeasurementMenuTest, OpenExternalTakesOnlyWebAddresses) {
    // A file address, a script address and a network share path: none starts with http or https,
    // so the status line must name the refused address.
    for (const char* address : {"file:///etc/shadow", "javascript:alert(1)", "\\\\server\\share"}) {
        tab.list = {entry("a", "Aria", address, true, false)};
        tab.calls.clear();
        choose(0, kEntryOpenExternal);
        // FakeTab would have logged "browser" with the address, so an empty list proves that the
        // host was not asked at all.
        EXPECT_TRUE(tab.calls.empty()) << address;
        EXPECT_EQ(status.text(), std::string("Not opened: ") + address + " is not an http or https address.");
    }
}

TEST_F(MeasurementMenuTest, TemporaryTargetsComeFromTheFileOrThroughTheDownloadQueue) {
    const std::string file = installedFile("aria.csv");
    tab.list = {entry("inst", "Aria", "", false, true, file), entry("web", "Bria", A, true, false)};
    // The entry has a readable file, so the target is made on the spot and no load is queued.
    // 30001 is the second profile, hence the "p2" prefix.
    choose(0, 30001);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].substr(0, 3), "p2 ");
    EXPECT_TRUE(tab.calls.empty());

    choose(1, 30000);
    // An entry without a file goes through the download queue under "meas-pending:" and its id.
    // Nothing is sent until the completion is called.
    EXPECT_EQ(tab.calls, std::vector<std::string>{"load meas-pending:web"});
    ASSERT_EQ(tab.loads.size(), 1u);
    auto loaded = makeMeasurement();
    loaded->name = "Bria";
    tab.loads[0](loaded);
    EXPECT_EQ(sent.back(), "p1 Bria");
    tab.loads[0](nullptr);  // a failed load sends nothing
    EXPECT_EQ(sent.size(), 2u);

    tab.acceptLoads = false;
    choose(1, 30000);
    EXPECT_EQ(status.text(), "Could not load temporary target");
    choose(1, 30005);  // no such profile
    // The two calls are the accepted load and the refused one. 30005 would be the sixth profile in
    // a list of two and must not start a load.
    EXPECT_EQ(tab.calls.size(), 2u);
}

TEST_F(MeasurementMenuTest, SourceCommandsWriteTheFileBack) {
    const std::string file = installedFile("aria.csv");
    tab.list = {entry("inst", "Aria", "", false, true, file)};
    const float before = loadMeasurementFileDefaults(file)->levelsDb[0];
    menu->show(0);
    ASSERT_NE(item(690), nullptr);
    answer(690);
    // The tolerance allows for rounding when the level is written to the file and parsed back.
    EXPECT_NEAR(loadMeasurementFileDefaults(file)->levelsDb[0], before + 1.0f, 0.01f);
    // After the write the source is remembered first, then the previews are invalidated and the
    // detail's path is forgotten, so that views reread the changed file.
    EXPECT_EQ(tab.calls, (std::vector<std::string>{"remember aria.csv", "invalidate", "forget path"}));

    tab.calls.clear();
    sourceCommandChanges = false;
    choose(0, 690);
    EXPECT_TRUE(tab.calls.empty());

    sourceCommandChanges = true;
    tab.list[0].localPath = folder / "missing.csv";
    menu->show(0);
    EXPECT_EQ(item(690), nullptr);  // a file that does not read gets no source items
}

// Without source commands of its own the menu offers the shared ones, with the source coupler,
// after "Delete"; a driver chosen there is written into the entry's file.
TEST_F(MeasurementMenuTest, TheSharedSourceCommandsFollowDeleteAndWriteTheFile) {
    // `sourceCommands` stays unset, which is what selects the shared commands; showMenu is still
    // replaced so the items can be captured.
    MeasurementMenu::Services services;
    services.showMenu = [this](std::vector<NativeMenuItem> items, native_ui::MenuContinuation then) {
        shown = std::move(items);
        answer = std::move(then);
    };
    menu = std::make_unique<MeasurementMenu>(tab, status, targets, std::move(services));
    const std::string file = installedFile("aria.csv");
    tab.list = {entry("inst", "Aria", "", false, true, file)};
    menu->show(0);
    std::vector<std::string> labels;
    for (const NativeMenuItem& i : shown) labels.push_back(i.label);
    const auto from = std::find(labels.begin(), labels.end(), "Delete");
    ASSERT_NE(from, labels.end());
    // Takes the six labels directly behind "Delete", from + 1 up to but not including from + 7.
    EXPECT_EQ(std::vector<std::string>(from + 1, from + 7),
              (std::vector<std::string>{"Uncompensate (original samples)", "Restore imported original",
                                        "Measurement analysis...", "Source coupler", "Device category",
                                        "Driver (explicit metadata)"}));

    // The name is looked up from the value and not spelled out, so the expectation follows the
    // table of driver names. The command id is the base plus that same value, 2.
    const std::string driver = driverTypeName(DriverType(2));
    answer(widgets::kDriverTypeCommand + 2);
    EXPECT_EQ(loadMeasurementFileDefaults(file)->driverType, driver);
    EXPECT_EQ(tab.calls, (std::vector<std::string>{"remember aria.csv", "invalidate", "forget path"}));
}

TEST_F(MeasurementMenuTest, DeletingKeepsIndexedEntriesAndMovesTheRowsBehind) {
    const std::string file = installedFile("local.csv");
    const std::string indexedFile = installedFile("indexed.csv");
    tab.list = {entry("w", "Web", A, true, false), entry("i", "Both", A, true, true, indexedFile),
                entry("l", "Local", "", false, true, file), entry("z", "Last", B, true, false)};
    // Detail on row 2, pointer over row 3, web page on row 1. The two deletions below differ in
    // what happens to these.
    tab.rows = {2, 3, 1};
    // The entry is also indexed, so it stays in the list and loses its installed state, path and
    // file. No row moves, but the web page shown for row 1 is closed.
    EXPECT_TRUE(menu->deleteMeasurement(1));
    EXPECT_EQ(tab.list.size(), 4u);
    EXPECT_FALSE(tab.list[1].installed);
    EXPECT_TRUE(tab.list[1].localPath.empty());
    EXPECT_FALSE(std::filesystem::exists(indexedFile));
    EXPECT_EQ(tab.rows.detailRow, 2);
    EXPECT_EQ(tab.rows.hoveredRow, 3);
    EXPECT_EQ(tab.rows.webPageRow, -1);
    EXPECT_EQ(tab.calls, (std::vector<std::string>{"unselect i", "invalidate", "close page", "save"}));
    EXPECT_EQ(status.text(), "Deleted Both");

    tab.calls.clear();
    // A purely local entry is erased. The detail was on that row and becomes -1, while the hovered
    // row 3 lies behind it and moves up to 2.
    EXPECT_TRUE(menu->deleteMeasurement(2));
    EXPECT_EQ(tab.list.size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(tab.rows.detailRow, -1);
    EXPECT_EQ(tab.rows.hoveredRow, 2);
    EXPECT_EQ(tab.calls, (std::vector<std::string>{"unselect l", "invalidate", "clear detail", "save"}));
    // Three entries are left, so index 3 is out of range and nothing is deleted.
    EXPECT_FALSE(menu->deleteMeasurement(3));

    tab.list[0].installed = true;  // its file is already gone: still deleted
    tab.list[0].indexed = false;
    tab.list[0].localPath = folder / "gone.csv";
    EXPECT_TRUE(menu->deleteMeasurement(0));
    EXPECT_EQ(tab.list.size(), 2u);
}

TEST(MeasurementDetailTile, WhatTheTileShows) {
    MeasurementLibraryEntry web = entry("w", "Aria", A, true, false);
    web.fileStem = "aria";
    MeasurementLibraryEntry installed = entry("i", "Bria", "", false, true, "/lib/bria.txt");
    struct Case {
        const char* name;
        DetailTileState state;
        DetailTileMode mode;
        std::string title, firstLine, installLabel;
        std::size_t labelRows;
    };
    // Builds a state in one line for the table. The web title is set in each state, so the cases
    // also show that it is ignored unless the page is what the tile displays.
    const auto state = [](std::size_t local, std::size_t indexed, const MeasurementLibraryEntry* detail,
                          std::string address) {
        DetailTileState s;
        s.localSelected = local;
        s.indexedSelected = indexed;
        s.detail = detail;
        s.webTitle = "db";
        s.webAddress = std::move(address);
        return s;
    };
    // The cases fix the precedence. A page wins over a single selected entry, but a selection of
    // two wins over the page, and without a page one selected row shows the entry itself. In
    // "Install 2###install_selected" Dear ImGui takes the part from ### on as the widget's
    // identity, so the count can change without making a new button.
    const Case cases[] = {
        {"page", state(1, 1, &web, A), DetailTileMode::WebPage, "SOURCE  db", "", "", 0},
        {"page under a selection", state(2, 0, &web, A), DetailTileMode::LocalSelection, "MEASUREMENT DETAIL",
         "2 local measurements selected", "", 0},
        {"indexed selection", state(0, 2, nullptr, ""), DetailTileMode::IndexedSelection, "MEASUREMENT DETAIL",
         "2 / 10 indexed measurements selected", "Install 2###install_selected", 0},
        {"nothing", state(0, 0, nullptr, ""), DetailTileMode::NoEntry, "MEASUREMENT DETAIL", "No measurement selected",
         "", 0},
        {"web entry", state(1, 1, &web, ""), DetailTileMode::Entry, "MEASUREMENT DETAIL", "Aria", "Install", 3},
        {"installed entry", state(1, 0, &installed, ""), DetailTileMode::Entry, "MEASUREMENT DETAIL", "Bria", "", 2},
    };
    for (const Case& c : cases) {
        const DetailTileContent content = describeDetailTile(c.state);
        EXPECT_EQ(content.mode, c.mode) << c.name;
        EXPECT_EQ(content.title, c.title) << c.name;
        // A web page has no lines, so the first one is read only after the check for an empty
        // list.
        EXPECT_EQ(content.lines.empty() ? "" : content.lines[0], c.firstLine) << c.name;
        EXPECT_EQ(content.installLabel, c.installLabel) << c.name;
        EXPECT_EQ(content.labelRows.size(), c.labelRows) << c.name;
    }
    EXPECT_EQ(describeDetailTile(state(2, 0, nullptr, "")).lines[1], "Preview: normalized average");
    EXPECT_EQ(describeDetailTile(state(0, 0, &installed, "")).lines[1], "Installed measurement");

    // A file name that is not UTF-8 (the library folder may hold one) is shown as it is.
    const MeasurementLibraryEntry odd = entry("o", "Cafe", "", false, true, "/lib/caf\xe9.txt");
    DetailTileContent content;
    // The byte E9 followed by a dot is not valid UTF-8, and a conversion that insists on UTF-8
    // could throw here. The row must carry the path byte for byte.
    ASSERT_NO_THROW(content = describeDetailTile(state(1, 0, &odd, "")));
    EXPECT_EQ(content.labelRows.back(), (std::pair<std::string, std::string>{"Local path", "/lib/caf\xe9.txt"}));
}

}  // namespace
}  // namespace zemb
