/*
 * Checks that the equalizer tab's state survives being saved and read back, and that odd or
 * damaged input still leaves a usable tab. A tab built by makeTab loads what lies in the test's
 * folder; the tests change it through its state objects, save it by one of several routes, and
 * build another tab to see what came back. Inner blocks end the first tab before the file is read,
 * because its destructor writes a change still pending. Other tests write the JSON themselves, and
 * one checks the cleaning of graph limits with no tab at all.
 */
#include <functional>

#include "equalizer_test_support.hpp"
#include "tabs/equalizer/send/system_eq_send.hpp"
#include "tabs/equalizer/state/state_file.hpp"

#include "measurements/measurement_text.hpp"
#include "platform/faults.hpp"
#include "storage/equalizer_snapshot.hpp"
#include "tabs/equalizer/model/graph_constraints.hpp"
#include "tabs/equalizer/autoeq/autoeq_state.hpp"
#include "tabs/equalizer/frame/panel_sizes.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/tiles/band_marks.hpp"

namespace zemb::test {
namespace {

using StateDocument = EqualizerTabTest;

// Builds a measurement with no file behind it, so its curves can come back only from the snapshot.
// The two channels differ at each point, so a mix-up would show.
std::shared_ptr<Measurement> inlineMeasurement(std::string id, std::string name) {
    auto m = makeMeasurement();
    m->id = std::move(id);
    m->name = std::move(name);
    m->sourceId = "Generated";
    m->frequencies = {20.0f, 1000.0f, 20000.0f};
    m->levelsDb = {1.0f, 2.0f, 3.0f};
    m->rightLevelsDb = {1.5f, 2.5f, 3.5f};
    return m;
}

TEST_F(StateDocument, FreshTabStartsFromItsConstructionValuesAndWritesNothing) {
    {
        // The scale of 1.5 shows in the panel sizes below: a base width of 340 gives 510 and a
        // base height of 280 gives 420.
        auto tab = makeTab(1.5f);
        ASSERT_NE(tab->profile.activePreset(), nullptr);
        EXPECT_EQ(tab->profile.id, "default");
        EXPECT_EQ(tab->profile.activePreset()->id, "preset_0");
        EXPECT_EQ(tab->profile.activePreset()->name, "Default");
        ASSERT_EQ(tab->targetList().targets().size(), 1u);
        EXPECT_EQ(tab->targetList().targets()[0].name, "Flat");
        EXPECT_TRUE(tab->targetList().targets()[0].stock);
        EXPECT_EQ(tab->targetList().targets()[0].levels, std::vector<float>(512, 0.0f));
        EXPECT_NEAR(tab->graphView().displayGrid().front(), 20.0f, 1e-3f);
        EXPECT_NEAR(tab->graphView().displayGrid().back(), 20000.0f, 1e-1f);
        EXPECT_EQ(tab->graphView().viewport().minDb, -20.0f);
        EXPECT_EQ(tab->graphView().viewport().maxHz, 20000.0f);
        EXPECT_EQ(tab->panelSizes().sidebarWidth(), 510.0f);
        EXPECT_EQ(tab->panelSizes().toolsHeight(), 420.0f);
        EXPECT_EQ(tab->rowList().attachedMeasIdx(), -1);
        EXPECT_EQ(tab->bandMarks().selectedBand(), -1);
        EXPECT_TRUE(tab->send().sendMeasurement());
        EXPECT_FALSE(tab->stateFile().dirty());
    }
    // The tab has been destroyed here, and with no pending change its destructor must leave no
    // file behind.
    EXPECT_FALSE(std::filesystem::exists(snapshotFile()));
}

TEST_F(StateDocument, ChangedConstraintDefaultsClampTheNewTabsViewport) {
    EqualizerTab::setGraphConstraintDefaults({30.0f, 16000.0f, -10.0f, 10.0f});
    auto tab = makeTab();
    // The defaults belong to the class, not the tab, so they are put back for the tests that
    // follow. The tab keeps the 30 Hz limit it took when it was built.
    EqualizerTab::setGraphConstraintDefaults({20.0f, 20000.0f, -100.0f, 100.0f});
    EXPECT_EQ(tab->graphView().constraints()[0], 30.0f);
    EXPECT_EQ(tab->graphView().viewport().minHz, 30.0f);
    EXPECT_EQ(tab->graphView().viewport().maxHz, 16000.0f);
    // A new tab's view normally starts at -20 dB, which the limit of -10 raises.
    EXPECT_EQ(tab->graphView().viewport().minDb, -10.0f);
}

// The settings window's edits of the graph constraints: whole numbers, in order, each clamp testing
// its upper bound first, so the view always keeps a range.
TEST(GraphConstraints, EditsAreMadeConsistentInOrder) {
    using L = std::array<float, 4>;
    struct Case {
        const char* name;
        L edited, expected;
    };
    // Each row holds minimum and maximum frequency, then minimum and maximum level. A minimum must
    // stay at least one below its maximum: 25000 against 20000 becomes 19999. With a maximum of
    // -250 dB the minimum may be at most -251, and as that bound is tested first it wins over the
    // floor of -200. Under a maximum of 0.5 Hz there is no room for a minimum of 1, so the minimum
    // is held at 1 and the maximum moves up to 2.
    const Case cases[] = {
        {"already consistent", {20, 20000, -100, 100}, {20, 20000, -100, 100}},
        {"rounded", {20.4f, 19999.6f, -99.5f, 99.4f}, {20, 20000, -100, 99}},
        {"min frequency up to the max", {25000, 20000, -100, 100}, {19999, 20000, -100, 100}},
        {"min frequency at least 1", {0, 20000, -100, 100}, {1, 20000, -100, 100}},
        {"max frequency at most 96 kHz", {20, 200000, -100, 100}, {20, 96000, -100, 100}},
        {"max frequency above the min", {20, 5, -100, 100}, {4, 5, -100, 100}},
        {"min dB at least -200", {20, 20000, -300, 100}, {20, 20000, -200, 100}},
        {"min dB under the max", {20, 20000, 150, 100}, {20, 20000, 99, 100}},
        {"max dB at most 200", {20, 20000, -100, 250}, {20, 20000, -100, 200}},
        {"upper bound tested first", {20, 20000, -100, -250}, {20, 20000, -251, -250}},
        {"the minimum frequency stays positive", {20, 0.5f, -100, 100}, {1, 2, -100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(equalizer::consistentGraphConstraints(c.edited), c.expected);
    }
}

TEST_F(StateDocument, EverythingSavedComesBack) {
    const std::filesystem::path file = folder_.path() / "Phones" / "left.txt";
    writeFile(file, "20 1\n1000 2\n20000 3\n");
    {
        auto tab = makeTab(1.5f);
        EqualizerTab::MeasurementRow fromFile;
        fromFile.measurement = loadMeasurementFileUtf8(pathToUtf8(file));
        ASSERT_TRUE(fromFile.measurement);
        fromFile.offsetDb = 3.0f;
        fromFile.folderRole = MeasurementOrigin::Folder;
        fromFile.folderId = "f1";
        fromFile.colorRgba = 0x11223344u;
        EqualizerTab::MeasurementRow generated;
        generated.measurement = inlineMeasurement("generated-average:avg", "Average");
        generated.generated = true;
        generated.visible = false;
        generated.tiltDbPerOct = -1.5f;
        generated.smoothingIdx = 4;
        tab->rowList().measurements() = {fromFile, generated};
        tab->rowList().attachedMeasIdx() = 1;
        Preset& preset = *tab->profile.activePreset();
        preset.name = "Fitted";
        preset.preamp = -4.5f;
        preset.bands = {EQBand{EQFilterType::LowShelf, 105.0f, 3.0f, 0.7f, true},
                        EQBand{EQFilterType::Peaking, 3000.0f, -2.0f, 2.0f, false}};
        tab->bandMarks().selectedBand() = 1;
        tab->profile.channelCorrections = {ChannelCorrection{"Balance", -1.0f, {EQBand{}}, {}}};
        tab->profile.activeCorrectionIndex = 0;
        // A target shown after a conversion carries two curves, the shown one and the authored
        // one. Their values differ here, so the loaded row tells which was saved.
        EqualizerTab::TargetEntry local;
        local.name = "My target";
        local.freqsHz = {20.0f, 20000.0f};
        local.levels = {9.0f, 9.0f};  // shown conversion
        local.originalLevels = {1.0f, -1.0f};
        local.originalLowerDb = {0.0f, -2.0f};
        local.originalUpperDb = {2.0f, 0.0f};
        local.converted = true;
        local.offsetDb = 2.0f;
        local.rig = RigFamily::Bk5128;
        tab->targetList().targets().push_back(local);
        tab->targetList().targets()[0].visible = false;
        tab->targetList().reviewerCompensationId() = "target:My target";
        tab->graphView().viewport() = {50.0f, 10000.0f, -12.0f, 8.0f};
        tab->graphView().displaySmoothingIdx() = 3;
        tab->send().setSendMeasurement(false);
        tab->autoEQState().autoEQSettings().bands = 14;
        tab->autoEQState().autoPreampEnabled() = false;
        // These limits are wider than the view set above, so loading has no cause to clamp it.
        tab->graphView().constraints() = {10.0f, 22000.0f, -50.0f, 50.0f};
        ASSERT_TRUE(tab->saveState());
    }
    const nlohmann::json document = readSnapshot();
    // The width is saved without the scale, 510 / 1.5 = 340, so a snapshot can be opened at
    // another scale.
    EXPECT_EQ(document["sidebar"]["w"], 340.0);
    EXPECT_FALSE(document.contains("targets"));                     // kept in its own file
    EXPECT_FALSE(document["measurements"][0].contains("freqsHz"));  // a readable file stands behind it
    EXPECT_TRUE(document["measurements"][1].contains("splRight"));

    auto tab = makeTab(1.5f);
    EXPECT_EQ(tab->panelSizes().sidebarWidth(), 510.0f);
    ASSERT_EQ(tab->rowList().measurements().size(), 2u);
    // The snapshot holds no curve for this row, so its three points were read from left.txt again.
    EXPECT_EQ(tab->rowList().measurements()[0].measurement->frequencies.size(), 3u);
    EXPECT_EQ(tab->rowList().measurements()[0].offsetDb, 3.0f);
    EXPECT_EQ(tab->rowList().measurements()[0].folderRole, MeasurementOrigin::Folder);
    EXPECT_EQ(tab->rowList().measurements()[0].colorRgba, 0x11223344u);
    const Measurement& average = *tab->rowList().measurements()[1].measurement;
    EXPECT_EQ(average.id, "generated-average:avg");
    EXPECT_EQ(average.name, "Average");
    EXPECT_EQ(average.rightLevelsDb, (std::vector<float>{1.5f, 2.5f, 3.5f}));
    EXPECT_FALSE(tab->rowList().measurements()[1].visible);
    EXPECT_EQ(tab->rowList().measurements()[1].tiltDbPerOct, -1.5f);
    EXPECT_EQ(tab->rowList().measurements()[1].smoothingIdx, 4);
    EXPECT_EQ(tab->rowList().attachedMeasIdx(), 1);
    const Preset& preset = *tab->profile.activePreset();
    EXPECT_EQ(preset.name, "Fitted");
    EXPECT_EQ(preset.preamp, -4.5f);
    ASSERT_EQ(preset.bands.size(), 2u);
    EXPECT_EQ(preset.bands[0].type, EQFilterType::LowShelf);
    EXPECT_FALSE(preset.bands[1].enabled);
    EXPECT_EQ(tab->bandMarks().selectedBand(), 1);
    ASSERT_EQ(tab->profile.channelCorrections.size(), 1u);
    EXPECT_EQ(tab->profile.activeCorrectionIndex, 0);
    ASSERT_EQ(tab->targetList().targets().size(), 2u);
    EXPECT_FALSE(tab->targetList().targets()[0].visible);
    EXPECT_EQ(tab->targetList().targets()[1].levels,
              (std::vector<float>{1.0f, -1.0f}));  // authored, not the conversion
    EXPECT_EQ(tab->targetList().targets()[1].lowerDb, (std::vector<float>{0.0f, -2.0f}));
    EXPECT_EQ(tab->targetList().targets()[1].rig, RigFamily::Bk5128);
    EXPECT_EQ(tab->targetList().targets()[1].offsetDb, 2.0f);
    EXPECT_EQ(tab->targetList().reviewerCompensationId(), "target:My target");
    EXPECT_EQ(tab->graphView().viewport().minHz, 50.0f);
    EXPECT_EQ(tab->graphView().viewport().maxDb, 8.0f);
    EXPECT_EQ(tab->graphView().displaySmoothingIdx(), 3);
    EXPECT_FALSE(tab->send().sendMeasurement());
    EXPECT_EQ(tab->autoEQState().autoEQSettings().bands, 14);
    EXPECT_FALSE(tab->autoEQState().autoPreampEnabled());
    EXPECT_EQ(tab->graphView().constraints()[0], 10.0f);
}

TEST_F(StateDocument, ARowWhoseFileWentMissingSaysWhereItLookedAndIsKept) {
    const std::filesystem::path file = folder_.path() / "Phones" / "moved.txt";
    writeFile(file, "20 1\n1000 2\n20000 3\n");
    {
        auto tab = makeTab();
        EqualizerTab::MeasurementRow row;
        row.measurement = loadMeasurementFileUtf8(pathToUtf8(file));
        ASSERT_TRUE(row.measurement);
        // The name is set by hand, so finding it again after the file is gone shows that it came
        // from the snapshot.
        row.measurement->name = "Moved phones";
        tab->rowList().measurements() = {row};
        ASSERT_TRUE(tab->saveState());
    }
    std::filesystem::remove(file);
    // The first start reads a snapshot saved while the file existed, the second one saved while it
    // was missing. Without the second pass a save that dropped the path would go unnoticed.
    for (int start = 0; start < 2; ++start) {
        auto tab = makeTab();
        ASSERT_EQ(tab->rowList().measurements().size(), 1u);
        EXPECT_EQ(tab->rowList().measurements()[0].measurement->name, "Moved phones");
        EXPECT_TRUE(tab->rowList().measurements()[0].measurement->frequencies.empty());
        EXPECT_EQ(tab->rowList().measurements()[0].missingFile, pathToUtf8(file));
        tab->markDirty();
        ASSERT_TRUE(tab->saveState());  // saving keeps the row and where its file belongs
    }
    writeFile(file, "20 1\n1000 2\n20000 3\n");
    auto tab = makeTab();
    EXPECT_EQ(tab->rowList().measurements()[0].measurement->frequencies.size(), 3u);
    EXPECT_TRUE(tab->rowList().measurements()[0].missingFile.empty());
}

struct ClampCase {
    const char* name;
    nlohmann::json document;
    std::function<void(const EqualizerTab&)> check;
};

// Builds a snapshot with one row that loads as it stands, then sets the key under test, replacing
// the value if the key is already there. The inner braces around the row make an array of one.
nlohmann::json rowWith(const char* key, nlohmann::json value) {
    nlohmann::json row = {{"path", "gen"}, {"name", "Row"}, {"freqsHz", {20, 20000}}, {"spl", {0, 0}}};
    row[key] = std::move(value);
    return {{"measurements", {row}}};
}

nlohmann::json targetWith(const char* key, nlohmann::json value) {
    nlohmann::json target = {{"name", "Mine"}, {"freqsHz", {20, 20000}}, {"spl", {0, 0}}};
    target[key] = std::move(value);
    return {{"targets", {target}}};
}

nlohmann::json sidebarWith(nlohmann::json sidebar) { return {{"sidebar", std::move(sidebar)}}; }

TEST_F(StateDocument, ValuesOutsideTheirRangesAreClampedOrIgnored) {
    const auto row = [](const EqualizerTab& tab) -> const EqualizerTab::MeasurementRow& {
        return tab.rowList().measurements().at(0);
    };
    // Rows read from the document come before the stock "Flat" row when the document does not list
    // it, so index 0 is the target under test.
    const auto target = [](const EqualizerTab& tab) -> const EqualizerTab::TargetEntry& {
        return tab.targetList().targets().at(0);
    };
    // nlohmann::json turns a brace list into an object when each element is a pair starting with a
    // string, and into an array otherwise. The extra braces make each band an object of its own,
    // so "bands" is an array of two.
    const auto twoBands = nlohmann::json{{"bands", {{{"freq", 100}}, {{"freq", 200}}}}};
    // A value out of range is brought to a limit where one applies: a row tilt of 30 becomes 12
    // and a target offset of 100 becomes 60, while a row offset of 50 stays. 1e39 does not fit in
    // a float and gives 0, not the limit. An index past its list becomes -1, as band 3 of two
    // does. A tools height of 500 is read with the integer 2 as layout version, but a missing
    // version, 1 or 2.0 gives 280.
    const std::vector<ClampCase> cases = {
        {"smoothing above", rowWith("smoothingIdx", 9), [&](auto& t) { EXPECT_EQ(row(t).smoothingIdx, 6); }},
        {"smoothing below", rowWith("smoothingIdx", -5), [&](auto& t) { EXPECT_EQ(row(t).smoothingIdx, -1); }},
        {"row tilt", rowWith("tiltDbPerOct", 30), [&](auto& t) { EXPECT_EQ(row(t).tiltDbPerOct, 12.0f); }},
        {"row tilt too large", rowWith("tiltDbPerOct", 1e39), [&](auto& t) { EXPECT_EQ(row(t).tiltDbPerOct, 0.0f); }},
        {"row offset kept", rowWith("offsetDb", 50), [&](auto& t) { EXPECT_EQ(row(t).offsetDb, 50.0f); }},
        {"target offset", targetWith("offsetDb", 100), [&](auto& t) { EXPECT_EQ(target(t).offsetDb, 60.0f); }},
        {"target offset too large", targetWith("offsetDb", 1e39),
         [&](auto& t) { EXPECT_EQ(target(t).offsetDb, 0.0f); }},
        {"layout version missing", sidebarWith({{"toolsH", 500}}),
         [](auto& t) { EXPECT_EQ(t.panelSizes().toolsHeight(), 280.0f); }},
        {"layout version 1", sidebarWith({{"layoutVersion", 1}, {"toolsH", 500}}),
         [](auto& t) { EXPECT_EQ(t.panelSizes().toolsHeight(), 280.0f); }},
        {"layout version 2.0", sidebarWith({{"layoutVersion", 2.0}, {"toolsH", 500}}),
         [](auto& t) { EXPECT_EQ(t.panelSizes().toolsHeight(), 280.0f); }},
        {"tools height 0", sidebarWith({{"layoutVersion", 2}, {"toolsH", 0}}),
         [](auto& t) { EXPECT_EQ(t.panelSizes().toolsHeight(), 280.0f); }},
        {"tools height read", sidebarWith({{"layoutVersion", 2}, {"toolsH", 500}}),
         [](auto& t) { EXPECT_EQ(t.panelSizes().toolsHeight(), 500.0f); }},
        {"correction index",
         {{"channelCorrections", {{{"name", "a"}}, {{"name", "b"}}}}, {"activeChannelCorrection", 5}},
         [](auto& t) { EXPECT_EQ(t.profile.activeCorrectionIndex, -1); }},
        {"correction index without corrections",
         {{"activeChannelCorrection", 0}},
         [](auto& t) { EXPECT_EQ(t.profile.activeCorrectionIndex, -1); }},
        {"selected band",
         {{"preset", twoBands}, {"selectedBand", 3}},
         [](auto& t) { EXPECT_EQ(t.bandMarks().selectedBand(), -1); }},
        {"algorithm",
         {{"autoEQ", {{"algorithm", 7}, {"noRing", true}}}},
         [](auto& t) {
             EXPECT_EQ(t.autoEQState().autoEQSettings().algorithm, 1);
             // The flag is written as true in the document and still reads as false beside
             // algorithm 1.
             EXPECT_FALSE(t.autoEQState().autoEQSettings().noRing);
         }},
        {"iterations",
         {{"autoEQ", {{"irlsIters", 0}, {"outerIters", -1}, {"smoothingTrebleScale", 10}, {"bands", 500}}}},
         [](auto& t) {
             // The two counts have different floors: 0 is raised to 1 here, while outerIters may
             // be 0 and only its -1 is raised. The treble scale of 10 comes down to 6.
             EXPECT_EQ(t.autoEQState().autoEQSettings().irlsIters, 1);
             EXPECT_EQ(t.autoEQState().autoEQSettings().outerIters, 0);
             EXPECT_EQ(t.autoEQState().autoEQSettings().smoothingTrebleScale, 6.0f);
         }},
        {"band count, range and smoothing as written",
         {{"autoEQ", {{"bands", 500}, {"minFreqHz", 5}, {"maxFreqHz", 30000}, {"smoothing", 3}}}},
         [](auto& t) {
             EXPECT_EQ(t.autoEQState().autoEQSettings().bands, 500);  // a fit clamps what it uses
             EXPECT_EQ(t.autoEQState().autoEQSettings().minFreqHz, 5.0f);
             EXPECT_EQ(t.autoEQState().autoEQSettings().maxFreqHz, 30000.0f);
             EXPECT_EQ(t.autoEQState().autoEQSettings().smoothing, 3.0f);
         }},
        {"viewport without constraints",
         {{"viewport", {{"minHz", 5}, {"maxHz", 30000}, {"minDb", -300}, {"maxDb", 9}}}},
         [](auto& t) { EXPECT_EQ(t.graphView().viewport().minDb, -300.0f); }},
        {"duplicate target names",
         {{"targets",
           {{{"name", "T"}, {"freqsHz", {1, 2}}, {"spl", {0, 0}}},
            {{"name", "T"}, {"freqsHz", {1, 2, 3}}, {"spl", {0, 0, 0}}}}}},
         [](auto& t) {
             ASSERT_EQ(t.targetList().targets().size(), 2u);  // the stock "Flat" row follows the one read
             EXPECT_EQ(t.targetList().targets()[0].freqsHz.size(), 2u);
             EXPECT_EQ(t.targetList().targets()[1].name, "Flat");
         }},
        {"flat updates the stock row",
         {{"targets", {{{"name", "Flat"}, {"visible", false}, {"freqsHz", {1, 2}}, {"spl", {5, 5}}}}}},
         [](auto& t) {
             // A saved "Flat" is merged into the tab's own row by name. Its visibility is taken,
             // but the two points at 5 dB are not, so the row keeps its 512 points.
             ASSERT_EQ(t.targetList().targets().size(), 1u);
             EXPECT_FALSE(t.targetList().targets()[0].visible);
             EXPECT_EQ(t.targetList().targets()[0].levels.size(), 512u);
         }},
        {"unknown reviewer rebuilt as plain row",
         {{"targets", {{{"name", "R"}, {"reviewerId", "gone"}, {"freqsHz", {1, 2}}, {"spl", {0, 0}}}}}},
         [](auto& t) {
             // No reviewer "gone" is known here, so the id is cleared and the row does not count
             // as stock.
             EXPECT_EQ(t.targetList().targets().at(0).reviewerId, "");
             EXPECT_FALSE(t.targetList().targets().at(0).stock);
         }},
        {"published id makes a stock row",
         {{"targets", {{{"name", "P"}, {"publishedId", "p1"}, {"freqsHz", {1, 2}}, {"spl", {0, 0}}}}}},
         [](auto& t) {
             EXPECT_EQ(t.targetList().targets().at(0).publishedId, "p1");
             EXPECT_TRUE(t.targetList().targets().at(0).stock);
         }},
        {"bounds of another length dropped", targetWith("lowerDb", {1}),
         [&](auto& t) { EXPECT_TRUE(target(t).lowerDb.empty()); }},
        {"right channel of another length", rowWith("splRight", {1, 2, 3}),
         [&](auto& t) { EXPECT_TRUE(row(t).measurement->rightLevelsDb.empty()); }},
        {"missing file without curves",
         {{"measurements", {{{"path", "/nowhere/x.txt"}}}}},
         [&](auto& t) {
             EXPECT_EQ(row(t).measurement->name, "/nowhere/x.txt");
             EXPECT_TRUE(row(t).measurement->frequencies.empty());
         }},
        {"empty path and name skipped",
         {{"measurements", {{{"visible", true}}}}},
         [](auto& t) { EXPECT_TRUE(t.rowList().measurements().empty()); }},
    };
    // Each tab is destroyed at the end of its pass, before the next document is written, so
    // nothing it saves can overwrite the next case.
    for (const ClampCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeSnapshot(c.document);
        auto tab = makeTab();
        c.check(*tab);
    }
}

TEST_F(StateDocument, DamagedFilesAndWrongKindsFallBackAndTheRestLoads) {
    writeFile(snapshotFile(), "{ not json");
    {
        auto tab = makeTab();
        EXPECT_TRUE(tab->rowList().measurements().empty());
        EXPECT_EQ(tab->targetList().targets().size(), 1u);
    }
    // The unreadable file is expected to be set aside under a new name. Only the start of that
    // name is matched, so the test does not depend on what follows the dash.
    bool movedAside = false;
    for (const auto& entry : std::filesystem::directory_iterator(section() / "General"))
        movedAside = movedAside || entry.path().filename().string().starts_with("snapshot.json.corrupt-");
    EXPECT_TRUE(movedAside);

    // This document is valid JSON, but many of its values have the wrong kind. Such a value must
    // cost no more than its own field or entry, and the rest still loads.
    writeSnapshot({
        {"measurements",
         {5,
          {{"path", 3}, {"name", "Wrong kinds"}, {"visible", "yes"}, {"freqsHz", {"a"}}, {"spl", {1}}},
          {{"path", "p"},
           {"name", "Bad source"},
           {"source", {{"schema", 99}}},
           {"freqsHz", {20, 200}},
           {"spl", {1, 2}}},
          {{"name", "Source not an object"}, {"source", "x"}, {"smoothingIdx", "3"}}}},
        {"preset", "not an object"},
        {"viewport", {{"minHz", "a"}, {"maxHz", 12000}}},
        {"channelCorrections", {{{"name", 7}}, {{"name", "ok"}}}},
        {"targets", {7, {{"name", "T"}, {"freqsHz", "x"}, {"spl", {1}}}}},
        {"selectedBand", "2"},
        {"attachedMeasIdx", 1},
        {"sidebar", {{"w", "wide"}}},
        {"constraints", {{"minHz", "a"}}},
        {"autoEQ", {{"bands", "many"}, {"maxQ", 3}}},
    });
    // The fit settings get the same content in their own file, so the expectations on them hold
    // whichever of the two is read.
    writeFile(section() / "Settings" / "auto_eq.json", R"({"bands": "many", "maxQ": 3})");
    auto tab = makeTab();
    // Four entries were written; the bare 5 is not an object and is dropped, which leaves three
    // rows.
    ASSERT_EQ(tab->rowList().measurements().size(), 3u);
    EXPECT_EQ(tab->rowList().measurements()[0].measurement->name, "Wrong kinds");
    EXPECT_TRUE(tab->rowList().measurements()[0].visible);
    EXPECT_TRUE(tab->rowList().measurements()[0].measurement->frequencies.empty());
    EXPECT_EQ(tab->rowList().measurements()[1].measurement->frequencies.size(),
              2u);  // the curves outlive a refused source
    EXPECT_EQ(tab->rowList().measurements()[2].smoothingIdx, -1);
    // The index counts the loaded rows: it stays 1 although the entry before them was dropped.
    EXPECT_EQ(tab->rowList().attachedMeasIdx(), 1);
    EXPECT_EQ(tab->profile.activePreset()->name, "Default");
    // Each edge of the view is read by itself: the minimum falls back to 20 while the maximum of
    // 12000 is taken.
    EXPECT_EQ(tab->graphView().viewport().minHz, 20.0f);
    EXPECT_EQ(tab->graphView().viewport().maxHz, 12000.0f);
    ASSERT_EQ(tab->profile.channelCorrections.size(), 1u);
    EXPECT_EQ(tab->profile.channelCorrections[0].name, "ok");
    EXPECT_EQ(tab->targetList().targets().size(), 1u);
    EXPECT_EQ(tab->bandMarks().selectedBand(), -1);
    EXPECT_EQ(tab->panelSizes().sidebarWidth(), 340.0f);
    EXPECT_EQ(tab->graphView().constraints()[0], 20.0f);
    EXPECT_EQ(tab->autoEQState().autoEQSettings().bands, 10);
    EXPECT_EQ(tab->autoEQState().autoEQSettings().maxQ, 3.0f);
}

TEST_F(StateDocument, TimerSavesOnceAfterTheLastChangeAndRetriesAFailedSave) {
    auto tab = makeTab();
    tab->markDirty();
    time_ += 0.25;
    tab->profile.activePreset()->preamp = -3.0f;
    tab->markDirty();
    time_ += 0.25;
    // With t as the start, the last change came at t + 0.25 and a save is due 0.4 s after it, at t
    // + 0.65. It is now t + 0.5, so nothing is written and a frame is asked for in 0.15 s. Counted
    // from the first change, the save would have been due at t + 0.4 and would have run.
    tab->runSaveTimer();
    EXPECT_FALSE(std::filesystem::exists(snapshotFile()));
    EXPECT_NEAR(lastFrameRequest_, 0.15, 1e-9);

    // Makes the next move of the snapshot file fail; the last argument is how many moves fail.
    ASSERT_TRUE(platform::scriptFault(platform::fault::move, "*/General/snapshot.json", 5, 1));
    time_ += 0.25;
    tab->runSaveTimer();
    EXPECT_TRUE(tab->stateFile().dirty());
    // The failed try at t + 0.75 sets the next one 0.8 s later, at t + 1.55. The call at t + 1.25
    // is too early, and the one at t + 1.75 saves.
    EXPECT_NEAR(tab->stateFile().saveDueTime() - time_, 0.8, 1e-9);
    time_ += 0.5;
    tab->runSaveTimer();
    EXPECT_TRUE(tab->stateFile().dirty());
    time_ += 0.5;
    tab->runSaveTimer();
    EXPECT_FALSE(tab->stateFile().dirty());
    EXPECT_EQ(readSnapshot()["preset"]["preamp"], -3.0);
}

TEST_F(StateDocument, ShortcutReportsItsOutcomeAndKeepsAFailedChangePending) {
    auto tab = makeTab();
    // The codes are 2 for nothing to save, 3 for a failed save and 1 for a completed one.
    EXPECT_EQ(tab->saveForShortcut().code, 2);
    tab->markDirty();
    ASSERT_TRUE(platform::scriptFault(platform::fault::move, "*/General/snapshot.json", 5, 1));
    const EqualizerTab::SaveShortcutResult failed = tab->saveForShortcut();
    EXPECT_EQ(failed.code, 3);
    EXPECT_EQ(failed.component, "the Equalizer");
    EXPECT_TRUE(tab->stateFile().dirty());
    EXPECT_EQ(tab->saveForShortcut().code, 1);
    EXPECT_FALSE(tab->stateFile().dirty());
}

// At exit a failed save is tried once more; one that fails again is reported to the caller, which
// tells the user, and the change stays pending.
TEST_F(StateDocument, TheSaveAtExitTriesAgainAndReportsAFailure) {
    auto tab = makeTab();
    EXPECT_TRUE(tab->saveBeforeExit());
    tab->profile.activePreset()->preamp = -2.0f;
    tab->markDirty();
    // One failing move: the first try uses it up and the second goes through within the same call.
    ASSERT_TRUE(platform::scriptFault(platform::fault::move, "*/General/snapshot.json", 5, 1));
    EXPECT_TRUE(tab->saveBeforeExit());
    EXPECT_FALSE(tab->stateFile().dirty());
    EXPECT_EQ(readSnapshot()["preset"]["preamp"], -2.0);

    tab->profile.activePreset()->preamp = -4.0f;
    tab->markDirty();
    // Two failing moves use up both tries, so the file keeps -2 and the change to -4 stays
    // pending.
    ASSERT_TRUE(platform::scriptFault(platform::fault::move, "*/General/snapshot.json", 5, 2));
    EXPECT_FALSE(tab->saveBeforeExit());
    EXPECT_TRUE(tab->stateFile().dirty());
    // This must be read while the tab is alive, since its destructor saves the pending change.
    EXPECT_EQ(readSnapshot()["preset"]["preamp"], -2.0);
}

TEST_F(StateDocument, TextThatIsNotUtf8IsRepairedAndSaved) {
    {
        auto tab = makeTab();
        EqualizerTab::MeasurementRow row;
        row.measurement = inlineMeasurement("gen:\xFF", "Bad \xC3 name");
        row.measurement->sourceUrl = "https://x.example/\xFE";
        tab->rowList().measurements().push_back(row);
        tab->profile.activePreset()->name = "Preset \xE2\x82";
        bool saved = false;
        // nlohmann::json throws by default when it writes a string that is not valid UTF-8, so the
        // save has to deal with such text before or while writing.
        EXPECT_NO_THROW(saved = tab->saveState());
        EXPECT_TRUE(saved);
        tab->markDirty();  // the destructor saves the pending change once more
    }
    auto tab = makeTab();
    ASSERT_EQ(tab->rowList().measurements().size(), 1u);
    // EF BF BD is the replacement character U+FFFD. The C3 has no valid byte after it and gives
    // one, and the space stays. E2 82 lacks the last byte of a three-byte character and gives two,
    // one for each byte.
    EXPECT_EQ(tab->rowList().measurements()[0].measurement->name, "Bad \xEF\xBF\xBD name");
    EXPECT_EQ(tab->profile.activePreset()->name, "Preset \xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(StateDocument, DestroyingWithAPendingChangeSaves) {
    {
        auto tab = makeTab();
        tab->profile.activePreset()->preamp = -2.0f;
        tab->markDirty();
    }
    // No save was called, so the value can only have been written by the destructor at the end of
    // the block.
    EXPECT_EQ(readSnapshot()["preset"]["preamp"], -2.0);
}

}  // namespace
}  // namespace zemb::test
