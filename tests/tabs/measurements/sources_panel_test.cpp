/*
 * Exercises the sources panel against a fake host that owns the source and entry lists and records
 * the calls made back to it, with services stubbed by lambdas. A test changes the lists through
 * the panel or through the free functions beside it, then compares the lists, the recordings and
 * the status text. The registry store is shared between the calibration sets, which load a file
 * into it first, and the panel, which reads and updates it. Helpers for addresses, keys,
 * reordering and menus are also called directly, without going through the panel.
 */
#include "tabs/measurements/sources_panel/sources_panel.hpp"

#include "calibration/calibration_sets.hpp"
#include "sources/source_identity.hpp"
#include "sources/source_registry_store.hpp"
#include "tabs/measurements/detail/source_key.hpp"
#include "tabs/measurements/sources_panel/web_address.hpp"

#include "logging/logger.hpp"

#include "temporary_folder.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

namespace zemb {
namespace sources_panel_test_cases {
namespace {

// Hands out its own vectors by reference, so edits made by the panel appear directly in sourceList
// and entryList. The other callbacks just record their arguments or count calls and do no work: an
// index request, for example, leaves a number in indexed and starts nothing.
class FakeTab : public SourcesPanelHost {
public:
    std::vector<MeasurementSourceEntry>& sources() override { return sourceList; }
    std::vector<MeasurementLibraryEntry>& entries() override { return entryList; }
    void saveLibrary() override { ++saves; }
    // The vector is indexed by old row and holds the new row, or -1 for a removed one: {0, -1, 1}
    // says that row 1 went and row 2 became row 1.
    void libraryRowsRemoved(const std::vector<int>& newIndexOf) override { rowsRemoved.push_back(newIndexOf); }
    void showSourcePage(const std::string& title, const std::string& address) override {
        pages.push_back(title + " " + address);
    }
    void notifyInstallFeedback(int kind, const std::string& message, float progress) override {
        feedback.push_back({kind, message, progress});
    }
    void wake() override { ++wakes; }
    // Reports whatever the test put in busy; queueing an index below does not change it.
    bool indexingBusy() const override { return busy; }
    void queueSourceIndex(int index) override { indexed.push_back(index); }
    // A request for all sources is recorded as -1, which cannot be mistaken for a row index.
    void indexAllSources() override { indexed.push_back(-1); }
    void cancelIndexing() override { ++cancels; }

    struct Feedback {
        int kind;
        std::string message;
        float progress;
    };
    std::vector<MeasurementSourceEntry> sourceList;
    std::vector<MeasurementLibraryEntry> entryList;
    std::vector<std::string> pages;
    std::vector<Feedback> feedback;
    std::vector<int> indexed;
    std::vector<std::vector<int>> rowsRemoved;
    int saves = 0, wakes = 0, cancels = 0;
    bool busy = false;
};

class SourcesPanelTest : public ::testing::Test {
protected:
    SourcesPanelTest() {
        std::string error;
        // Loading has to come before the panel is used: it gives the store its registry file. A
        // store without one refuses changes, as the compensation test shows with its second store.
        EXPECT_TRUE(sets.load(folder / "General" / "source-calibration.json", {}, error)) << error;
        SourcesPanel::Services services;
        services.store = &store;
        services.openExternal = [this](const std::string& address, const std::string&) {
            opened.push_back(address);
            // Read when the opener is called, not when the panel is built, so a test can make
            // opening fail later by clearing openerWorks.
            return openerWorks;
        };
        services.showMenu = [this](std::vector<native_ui::NativeMenuItem> items, native_ui::MenuContinuation then) {
            menus.push_back(std::move(items));
            answer = std::move(then);
        };
        panel = std::make_unique<SourcesPanel>(tab, status, std::move(services));
    }

    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& s : tab.sourceList) result.push_back(s.name);
        return result;
    }

    // The order of these members matters. The sets take the store's address, and the panel keeps
    // working with tab and status, so they are declared first and outlive it; the folder comes
    // before all of them and is removed last.
    test::TemporaryFolder folder{"sources-panel"};
    SourceRegistryStore store;
    CalibrationSets sets{&store};
    FakeTab tab;
    LoggedStatus status{"Measurements"};
    std::unique_ptr<SourcesPanel> panel;
    std::vector<std::string> opened;
    bool openerWorks = true;
    std::vector<std::vector<native_ui::NativeMenuItem>> menus;
    native_ui::MenuContinuation answer;
};

TEST(SourceAddresses, TypedTextAndSourceKeys) {
    const std::pair<const char*, const char*> typed[] = {
        {"  example.test/db  ", "https://example.test/db/"},
        {"http://example.test", "http://example.test/"},
        {"https://example.test/db/", "https://example.test/db/"},
        {"   ", ""},
    };
    for (const auto& [text, address] : typed) EXPECT_EQ(typedSourceAddress(text), address) << text;

    const std::pair<const char*, const char*> keys[] = {
        {"https://www.example.test/iems/data/", "example.test/iems"},
        {"  https://example.test  ", "example.test"},
        {"example.test/", "example.test"},
        {"http://www.example.test/db", "example.test/db"},
        {"", ""},
    };
    for (const auto& [link, key] : keys) EXPECT_EQ(sourceKeyFromLink(link), key) << link;
}

TEST_F(SourcesPanelTest, TypedAddressesAreAddedOnceAndSaved) {
    EXPECT_TRUE(panel->addSourceUrl("example.test/db"));
    ASSERT_EQ(tab.sourceList.size(), 1u);
    // This reference points into the vector, so it is read before the next addSourceUrl; an append
    // could reallocate and leave it dangling.
    const MeasurementSourceEntry& added = tab.sourceList[0];
    EXPECT_EQ(added.url, "https://example.test/db/");
    // The id is derived from the completed address, with its scheme and final slash, not from the
    // text as typed.
    EXPECT_EQ(added.id, sourceIdForUrl("https://example.test/db/"));
    EXPECT_EQ(added.name, "example.test/db");
    EXPECT_EQ(added.kind, MeasurementSourceEntry::kWeb);
    EXPECT_EQ(status.text(), "Added source example.test/db");
    EXPECT_EQ(tab.saves, 1);

    EXPECT_TRUE(panel->addSourceUrl("www.example.test/db"));
    EXPECT_EQ(status.text(), "example.test/db is already a source.");
    EXPECT_EQ(tab.sourceList.size(), 1u);
    EXPECT_EQ(tab.saves, 1);

    EXPECT_FALSE(panel->addSourceUrl("   "));
    EXPECT_EQ(tab.sourceList.size(), 1u);
}

TEST_F(SourcesPanelTest, StatusLinesQuotingAFailureWordAreLoggedAsWarnings) {
    // The name comes from the address; this one holds "error", and every status line is levelled
    // by its whole text, quoted names included.
    const auto log = folder.path() / "zembroline.log";
    // Lines the suite's earlier cases logged while no file was open wait in the process's queue:
    // they go to a file of their own first.
    ASSERT_TRUE(LogSink::instance().open({folder.path() / "earlier.log"}));
    // From here on lines go to a fresh file, so the count below covers this test's lines alone.
    ASSERT_TRUE(LogSink::instance().open({log}));
    ASSERT_TRUE(panel->addSourceUrl("https://terrorbass.example/db"));
    ASSERT_TRUE(panel->openSource(0));
    EXPECT_TRUE(panel->addSourceUrl("https://terrorbass.example/db"));  // already a source

    const auto lines = test::linesOf(test::readAll(log));
    // Adding, opening and the repeated add set one status line apiece, which makes three.
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) EXPECT_NE(line.find("WARN  t"), std::string::npos) << line;
    EXPECT_NE(lines[0].find("[Measurements] Added source terrorbass.example/db"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("] Opened terrorbass.example/db"), std::string::npos) << lines[1];
}

TEST_F(SourcesPanelTest, DroppedLinksAreAddedWithoutQueryAndOtherDropsRefused) {
    // The surrounding spaces, the upper-case scheme, the query and the fragment are all there to
    // be dealt with; isText is what marks this item of type None as dropped text.
    DragDrop::DragItem link(DragDrop::ItemType::None, " HTTPS://Example.test/db?sort=1#top ");
    link.isText = true;
    EXPECT_FALSE(panel->addSourceLinkAt(5, 5, link));  // the panel was never drawn
    // The far edge belongs to the panel: 100, 100 is taken and 100.5 is not. False means that the
    // drop missed the panel, while a drop inside it returns true even when its content is refused.
    panel->setPanelRect(0, 0, 100, 100);
    EXPECT_FALSE(panel->addSourceLinkAt(100.5f, 5, link));

    EXPECT_TRUE(panel->addSourceLinkAt(100, 100, link));
    ASSERT_EQ(tab.sourceList.size(), 1u);
    // Spaces, query and fragment are gone and a slash is added, but the letter case stays as
    // dropped. The name in the message below still loses its scheme, so that match ignores case.
    EXPECT_EQ(tab.sourceList[0].url, "HTTPS://Example.test/db/");
    ASSERT_EQ(tab.feedback.size(), 1u);
    // An added link reports kind 1 with full progress; a repeated or refused one reports kind 2.
    EXPECT_EQ(tab.feedback[0].kind, 1);
    EXPECT_EQ(tab.feedback[0].message, "Added source Example.test/db");
    EXPECT_EQ(tab.feedback[0].progress, 1.0f);

    EXPECT_TRUE(panel->addSourceLinkAt(1, 1, link));  // the same address again
    EXPECT_EQ(tab.feedback.back().kind, 2);
    EXPECT_EQ(tab.feedback.back().message, "Example.test/db is already a source.");

    // A known text, so the check after the loop can show that refusals are reported through the
    // feedback and leave the status line alone.
    status.set("unchanged");
    DragDrop::DragItem file(std::filesystem::path("/home/u/https://x.test"), DragDrop::ItemType::OtherFile);
    DragDrop::DragItem other(DragDrop::ItemType::None, "ftp://example.test/");
    other.isText = true;
    for (const DragDrop::DragItem& refused : {file, other}) {
        EXPECT_TRUE(panel->addSourceLinkAt(1, 1, refused));
        EXPECT_EQ(tab.feedback.back().kind, 2);
        EXPECT_EQ(tab.feedback.back().message, "Only web links can be added as sources.");
        EXPECT_EQ(tab.feedback.back().progress, 0.0f);
    }
    EXPECT_EQ(status.text(), "unchanged");
    EXPECT_EQ(tab.sourceList.size(), 1u);
}

TEST_F(SourcesPanelTest, ReorderingFollowsTheDropRow) {
    const auto list = [] {
        std::vector<MeasurementSourceEntry> s(4);
        for (int i = 0; i < 4; ++i) s[std::size_t(i)].name = std::string(1, char('a' + i));
        return s;
    };
    struct Case {
        const char* name;
        int from, onto;  // onto -1: the empty area below the rows
        bool moved;
        std::vector<std::string> order;
    };
    // A source dropped on a row lands just before that row. Moving 0 onto 2 takes out "a", which
    // shifts "c" to index 1, and inserts "a" there: b, a, c, d. Moving 1 onto 2 would put "b" back
    // where it was, so it counts as no move, as does sending the last row to the end.
    const Case cases[] = {
        {"first onto the third", 0, 2, true, {"b", "a", "c", "d"}},
        {"last onto the first", 3, 0, true, {"d", "a", "b", "c"}},
        {"onto itself", 1, 1, false, {"a", "b", "c", "d"}},
        {"onto the next row", 1, 2, false, {"a", "b", "c", "d"}},
        {"last to the end", 3, -1, false, {"a", "b", "c", "d"}},
        {"second to the end", 1, -1, true, {"a", "c", "d", "b"}},
        {"invalid index", 7, 0, false, {"a", "b", "c", "d"}},
    };
    for (const Case& c : cases) {
        // Each case starts from a new a, b, c, d list, so no result depends on the case before it.
        tab.sourceList = list();
        const bool moved =
            c.onto < 0 ? moveSourceToEnd(tab.sourceList, c.from) : moveSourceOnto(tab.sourceList, c.from, c.onto);
        EXPECT_EQ(moved, c.moved) << c.name;
        EXPECT_EQ(names(), c.order) << c.name;
    }
}

TEST_F(SourcesPanelTest, DeletingASourceKeepsItsInstalledMeasurements) {
    panel->addSourceUrl("a.test");
    panel->addSourceUrl("b.test");
    const std::string id = tab.sourceList[0].id;
    const auto entry = [](const char* entryId, const std::string& sourceId, bool installed) {
        MeasurementLibraryEntry e;
        e.id = entryId;
        e.sourceId = sourceId;
        e.indexed = true;
        e.installed = installed;
        if (installed) e.localPath = "/lib/1.txt";
        return e;
    };
    // Two entries belong to the source about to go, one installed and one merely indexed; the
    // third belongs to the source that stays.
    tab.entryList = {entry("1", id, true), entry("2", id, false), entry("3", tab.sourceList[1].id, false)};
    // An index past the end is ignored: no row is removed, and the save count at the end shows
    // that nothing was saved either.
    panel->deleteSource(5);
    EXPECT_EQ(tab.sourceList.size(), 2u);
    panel->deleteSource(0);
    EXPECT_EQ(names(), std::vector<std::string>{"b.test"});
    ASSERT_EQ(tab.entryList.size(), 2u);
    EXPECT_EQ(tab.entryList[0].id, "1");
    // The kept entry still carries the id of the deleted source; it is not moved to another one.
    EXPECT_EQ(tab.entryList[0].sourceId, id);
    EXPECT_EQ(tab.entryList[1].id, "3");
    // Old row 0 stays at 0, the uninstalled row 1 is dropped, and row 2 moves up to 1. The single
    // map also shows that the ignored call above sent none.
    EXPECT_EQ(tab.rowsRemoved, (std::vector<std::vector<int>>{{0, -1, 1}}));
    EXPECT_EQ(status.text(), "Deleted source");
    // Two adds and one deletion make three saves.
    EXPECT_EQ(tab.saves, 3);
}

TEST_F(SourcesPanelTest, RowMenuEnablesByKindAndCalibrationAndDispatchesByIdentity) {
    MeasurementSourceEntry local{"local", "Local", "", MeasurementSourceEntry::kLocal, 0};
    const auto enabled = [](const std::vector<native_ui::NativeMenuItem>& items) {
        std::vector<std::pair<std::uint32_t, bool>> r;
        for (const auto& i : items) r.push_back({i.id, i.enabled});
        return r;
    };
    using Row = std::vector<std::pair<std::uint32_t, bool>>;
    // The pairs check the order of the items as well as their state. A local source without a
    // calibration leaves ids 0 and 3 enabled; the web source with one, below, enables all six.
    EXPECT_EQ(enabled(sourceRowMenu(local, false)),
              (Row{{1, false}, {4, false}, {2, false}, {5, false}, {0, true}, {3, true}}));
    panel->addSourceUrl("a.test/db");
    EXPECT_EQ(enabled(sourceRowMenu(tab.sourceList[0], true)),
              (Row{{1, true}, {4, true}, {2, true}, {5, true}, {0, true}, {3, true}}));
    EXPECT_EQ(sourceRowMenu(local, false)[4].kind, 1);

    panel->addSourceUrl("b.test");
    // Copied as a string, because the rows move and disappear below while the id has to keep
    // naming the same source.
    const std::string second = tab.sourceList[1].id;
    panel->runMenuCommand(second, kSourceIndex);
    EXPECT_EQ(tab.indexed, std::vector<int>{1});
    moveSourceOnto(tab.sourceList, 1, 0);  // the list changes while the menu is open
    // The row is looked up by id when the command runs: the same id gave index 1 before the move
    // and gives 0 now. A row number remembered from the opening of the menu would index the other
    // source.
    panel->runMenuCommand(second, kSourceIndex);
    EXPECT_EQ(tab.indexed, (std::vector<int>{1, 0}));
    panel->runMenuCommand(second, kSourceOpen);
    EXPECT_EQ(tab.pages, std::vector<std::string>{"b.test https://b.test/"});
    EXPECT_EQ(status.text(), "Opened b.test");
    // Neither command 0 nor an id that is no longer in the list may change anything.
    panel->runMenuCommand(second, 0);
    panel->runMenuCommand("gone", kSourceDelete);
    EXPECT_EQ(tab.sourceList.size(), 2u);
    panel->runMenuCommand(second, kSourceDelete);
    EXPECT_EQ(names(), std::vector<std::string>{"a.test/db"});
}

TEST_F(SourcesPanelTest, AMenuAnsweredAfterThePanelWentDoesNothing) {
    panel->addSourceUrl("a.test");
    panel->setPanelRect(0, 0, 1, 1);
    // The row menu is opened by drawing; its continuation is what the panel hands the menu service.
    native_ui::MenuContinuation then;
    {
        SourcesPanel::Services services;
        services.store = &store;
        // Keeps the continuation in a variable outside the block, so it outlives the panel that is
        // destroyed at the closing brace.
        services.showMenu = [&](std::vector<native_ui::NativeMenuItem>, native_ui::MenuContinuation c) {
            then = std::move(c);
        };
        auto gone = std::make_unique<SourcesPanel>(tab, status, services);
        gone->openRowMenu(0);
    }
    // Shows that the menu was really opened; without a continuation the rest would prove nothing.
    ASSERT_TRUE(then);
    // With its panel alive this answer would delete row 0. The source must survive, so the
    // continuation has to notice that its panel is gone before it touches it.
    then(kSourceDelete);
    EXPECT_EQ(tab.sourceList.size(), 1u);
}

TEST_F(SourcesPanelTest, OnlyWebAddressesAreOpened) {
    struct Case {
        const char* url;
        bool web;
    };
    const Case cases[] = {
        {"https://a.test/", true},       {"HTTP://a.test/", true},     {"file:///etc/passwd/", false},
        {"javascript:alert(1)/", false}, {"smb://host/share/", false}, {"/usr/bin/xterm/", false},
    };
    for (const Case& c : cases) {
        // The row is put straight into the list and its address never passes through addSourceUrl,
        // so the check has to happen at the moment of opening.
        tab.sourceList = {{"id", "Name", c.url, MeasurementSourceEntry::kWeb, 0}};
        opened.clear();
        tab.pages.clear();
        // Cleared along with the recordings, so a result left by the previous case cannot satisfy
        // this one.
        status.set("");
        panel->runMenuCommand("id", kSourceOpenExternal);
        panel->runMenuCommand("id", kSourceOpen);
        if (c.web) {
            EXPECT_EQ(opened, std::vector<std::string>{c.url}) << c.url;
            EXPECT_EQ(tab.pages.size(), 1u) << c.url;
            EXPECT_EQ(status.text(), "Opened Name") << c.url;
        } else {
            // A refused address must reach neither the external opener nor the tab's own page.
            EXPECT_TRUE(opened.empty()) << c.url;
            EXPECT_TRUE(tab.pages.empty()) << c.url;
            EXPECT_EQ(status.text(), std::string("Not opened: ") + c.url + " is not an http or https address.")
                << c.url;
        }
    }
    openerWorks = false;
    tab.sourceList = {{"id", "Name", "https://a.test/", MeasurementSourceEntry::kWeb, 0}};
    panel->runMenuCommand("id", kSourceOpenExternal);
    EXPECT_EQ(status.text(), "Could not open Name");
    // The opener would report success, so Refused shows that the address is checked before the
    // opener's answer counts.
    EXPECT_EQ(openExternalAddress("mailto:x@y.test", [](const std::string&) { return true; }), ExternalOpen::Refused);
}

TEST_F(SourcesPanelTest, UniversalCompensationAndRowInformationFollowTheRegistry) {
    panel->addSourceUrl("a.test");
    // Without a registry record the subtitle falls back to the address.
    const SourceRowInfo unregistered = panel->rowInfo(tab.sourceList[0]);
    EXPECT_EQ(unregistered.subtitle, "https://a.test/");
    EXPECT_FALSE(unregistered.isReference);

    // The test flips whatever value the store starts with, so it holds for either default.
    const bool wasOn = store.current()->universalCompensation;
    panel->setUniversalCompensation(!wasOn);
    EXPECT_EQ(store.current()->universalCompensation, !wasOn);
    EXPECT_EQ(status.text(), wasOn ? "Universal compensation is off: every database shows as published."
                                   : "Universal compensation is on: every database gets its universal model.");
    const auto revision = store.revision();
    panel->setUniversalCompensation(!wasOn);  // no change: nothing saved, still reported
    EXPECT_EQ(store.revision(), revision);
    // Both calls wake the tab, including the one that changed nothing and left the revision alone.
    EXPECT_EQ(tab.wakes, 2);

    std::string error;
    ASSERT_TRUE(store.update(
        [](SourceRegistryState& state) {
            SourceRecord record;
            record.url = "https://a.test/";
            record.rig = RigFamily::Iec711;
            record.category = DeviceKind::Iem;
            state.sources.push_back(record);
            state.references.push_back({RigFamily::Iec711, DeviceKind::Iem, "https://www.a.test"});
            return true;
        },
        error))
        << error;
    // The source entry is the same as in the first call and only the registry differs, so an
    // answer kept from that call would be out of date.
    const SourceRowInfo registered = panel->rowInfo(tab.sourceList[0]);  // the revision moved
    EXPECT_EQ(registered.subtitle, rigName(RigFamily::Iec711) + " / " + deviceKindName(DeviceKind::Iem));
    EXPECT_TRUE(registered.isReference);

    SourceRegistryStore unsaved;  // no registry file: the change cannot be saved
    SourcesPanel::Services services;
    services.store = &unsaved;
    SourcesPanel lonely(tab, status, services);
    lonely.setUniversalCompensation(!unsaved.current()->universalCompensation);
    // rfind with position 0 tests for a prefix; the store's own error text follows it and is left
    // open.
    EXPECT_EQ(status.text().rfind("Could not change Universal compensation: ", 0), 0u) << status.text();
}

TEST_F(SourcesPanelTest, ResetToThePublishedCalibrationReportsTheRegistry) {
    panel->addSourceUrl("a.test");
    panel->resetToPublishedCalibration(0);
    EXPECT_EQ(status.text(), "Restored the published calibration for a.test.");

    SourcesPanel::Services services;
    // The service receives the source's address, and when it returns false its error text becomes
    // the status line word for word.
    services.resetCalibration = [](const std::string& url, std::string& error) {
        error = "Could not reset the calibration: disk full for " + url;
        return false;
    };
    // This panel shares the tab and status of the fixture, so its row 0 is the a.test added above.
    SourcesPanel failing(tab, status, services);
    failing.resetToPublishedCalibration(0);
    EXPECT_EQ(status.text(), "Could not reset the calibration: disk full for https://a.test/");
}

}  // namespace
}  // namespace sources_panel_test_cases
}  // namespace zemb
