/*
 * Checks the graph display record from single values up to whole documents: label text, named
 * presets, the live record and its defaults, reading, loading, writing, and the timing of saves.
 * Several tests start from the built-in document loaded into a fresh record, and whole records are
 * compared through the JSON that writeGraphDisplaySettings gives for them. Reading lays a document
 * over what the record already holds and clamps numbers that are out of range. Loading asks for
 * more, a version and usable lists, and leaves its target alone when it refuses. The live record
 * and the defaults are shared state, so the test that uses them installs a known record first.
 */
#include "graph/graph_display_json.hpp"
#include "graph/graph_display_save.hpp"
#include "graph/graph_display_settings.hpp"
#include "storage/shipped_defaults.hpp"
#include "built_in_graph_display.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

namespace zemb {
namespace {

using nlohmann::json;

TEST(GraphDisplaySettings, LabelTextTable) {
    // The unit is chosen before rounding, so 999.6 becomes "1000" and not "1k". Just above a whole
    // thousand the decimal is dropped (1005 gives "1k"), but just below it stays (19999 gives
    // "20.0k").
    const std::pair<float, const char*> cases[] = {
        {999.0f, "999"},   {1000.0f, "1k"},     {1005.0f, "1k"},     {1050.0f, "1.0k"}, {1500.0f, "1.5k"},
        {7500.0f, "7.5k"}, {12345.0f, "12.3k"}, {19999.0f, "20.0k"}, {20000.0f, "20k"}, {999.6f, "1000"},
    };
    for (const auto& [hz, text] : cases) {
        FrequencyAxisEntry entry;
        entry.hz = hz;
        EXPECT_EQ(entry.labelText(), text) << hz;
    }
}

// Sets the frequency alone and leaves the other fields at their defaults, so a test can tell
// entries apart by hz.
FrequencyAxisEntry entryAt(float hz) {
    FrequencyAxisEntry e;
    e.hz = hz;
    return e;
}

TEST(GraphDisplaySettings, PresetOperations) {
    // Only the empty name is replaced. Spaces count as part of a name and are not trimmed.
    EXPECT_EQ(normalizePresetName(""), "Preset");
    EXPECT_EQ(normalizePresetName(" a "), " a ");

    FrequencyAxisSettings axis;
    axis.labels = {entryAt(100)};
    axis.newPresetName[0] = 'x';
    axis.savePresetAs("main");
    EXPECT_EQ(axis.newPresetName[0], '\0');
    // Each save gets a different frequency (100, 200, 300, 400), so the hz found in a preset tells
    // which save filled it.
    axis.labels = {entryAt(200)};
    axis.savePresetAs("Main");  // case-sensitive: a second preset
    axis.labels = {entryAt(300)};
    axis.savePresetAs("");
    ASSERT_EQ(axis.presets.size(), 3u);
    EXPECT_EQ(axis.presets[2].name, "Preset");
    EXPECT_EQ(axis.activePreset, 2);
    axis.labels = {entryAt(400)};
    // The name matches index 0, so that preset is refilled in place. The list still holds three,
    // which is why the fourth delete further down has nothing left to remove.
    axis.savePresetAs("main");  // overwrites and becomes active
    EXPECT_EQ(axis.activePreset, 0);
    EXPECT_EQ(axis.presets[0].labels[0].hz, 400.0f);

    // An index outside 0 to 2 is refused and changes nothing. Although -1 stands for "no active
    // preset", it cannot be selected to clear the choice.
    EXPECT_FALSE(axis.selectPreset(-1));
    EXPECT_FALSE(axis.selectPreset(3));
    EXPECT_EQ(axis.activePreset, 0);
    EXPECT_TRUE(axis.selectPreset(1));
    EXPECT_EQ(axis.labels[0].hz, 200.0f);

    // Deleting before the active one moves it down, after it leaves it, the active one clears it.
    EXPECT_TRUE(axis.deletePreset(0));
    // Index 1 of three was active, so it is now index 0 of two. Removing index 1 leaves it there,
    // and removing index 0 empties the list.
    EXPECT_EQ(axis.activePreset, 0);
    EXPECT_TRUE(axis.deletePreset(1));
    EXPECT_EQ(axis.activePreset, 0);
    EXPECT_TRUE(axis.deletePreset(0));
    EXPECT_EQ(axis.activePreset, -1);
    EXPECT_FALSE(axis.deletePreset(0));
    EXPECT_FALSE(axis.renamePreset(0, "x"));

    GraphLabelSettings labels;
    labels.regions = {FrequencyRegion{"Bass", 20, 80, packRegionColor(1, 2, 3, 255), true}};
    labels.opacity = 0.3f;
    labels.reducedMode = false;
    labels.savePresetAs("Mine");
    // Regions and opacity change after the save, so getting one region and 0.3 back shows that the
    // preset holds its own copy of both.
    labels.regions.clear();
    labels.opacity = 0.9f;
    // Renaming follows the same rule as saving: an empty name becomes "Preset".
    EXPECT_TRUE(labels.renamePreset(0, ""));
    EXPECT_EQ(labels.presets[0].name, "Preset");
    EXPECT_TRUE(labels.selectPreset(0));
    EXPECT_EQ(labels.regions.size(), 1u);
    EXPECT_EQ(labels.opacity, 0.3f);
    EXPECT_FALSE(labels.reducedMode);
}

TEST(GraphDisplaySettings, LiveRecordStartsAsTheDefaultsAndResetsCopyFromThem) {
    GraphDisplaySettings shipped;
    ASSERT_TRUE(loadGraphDisplaySettings(builtInGraphDisplayDocument(), shipped));
    setGraphDisplaySettings(shipped);
    GraphDisplaySettings& live = graphDisplaySettings();
    // The accessor gives the same object on each call, so the reference held in live stays the one
    // that other callers see.
    EXPECT_EQ(&live, &graphDisplaySettings());
    EXPECT_EQ(writeGraphDisplaySettings(live), writeGraphDisplaySettings(shipped));
    graphDisplayDefaults().legend.corner = 0;  // the defaults alone do not reach the live record
    EXPECT_EQ(live.legend.corner, 2);

    // The list is emptied and a preset marked active, so the reset has to do two things: bring
    // back the 20 default entries and drop the active preset, since the entries no longer come
    // from one.
    live.frequencyAxis.labels.clear();
    live.frequencyAxis.activePreset = 0;
    live.frequencyAxis.resetFrequencyAxisEntries();
    EXPECT_EQ(live.frequencyAxis.labels.size(), 20u);
    EXPECT_EQ(live.frequencyAxis.activePreset, -1);
    live.labels.regions.clear();
    live.labels.opacity = 1.0f;
    live.labels.resetLabelRegions();
    EXPECT_EQ(live.labels.regions.size(), 12u);
    EXPECT_EQ(live.labels.opacity, 0.5f);

    EXPECT_EQ(regionAtFrequency(live.labels, 100.0f).label, "Bass");
    // A frequency that belongs to no region still gets a region back, with an empty label and an
    // opaque grey, so the caller has a colour to draw with.
    EXPECT_EQ(regionAtFrequency(live.labels, 5050.0f).label, "");
    EXPECT_EQ(regionAtFrequency(live.labels, 5050.0f).color, packRegionColor(180, 180, 180, 255));
}

// Pins values that other tests rest on: the 20 entries, 12 regions and opacity 0.5 are what the
// resets must restore, and legend corner 2 is what the tests using corner 1 as a marker must
// differ from.
TEST(GraphDisplayJson, BuiltInDocumentLoads) {
    GraphDisplaySettings s;
    ASSERT_TRUE(loadGraphDisplaySettings(builtInGraphDisplayDocument(), s));
    ASSERT_EQ(s.frequencyAxis.labels.size(), 20u);
    EXPECT_EQ(s.frequencyAxis.labels.front().hz, 20.0f);
    EXPECT_EQ(s.frequencyAxis.labels.front().lineWidth, 2);
    EXPECT_EQ(s.frequencyAxis.labels[2].lineWidth, 1);
    ASSERT_EQ(s.labels.regions.size(), 12u);
    EXPECT_EQ(s.labels.regions[0].label, "Subbass");
    EXPECT_EQ(s.labels.regions[0].color, packRegionColor(190, 25, 35, 255));
    EXPECT_EQ(s.labels.regions[7].label, "Front / Back");
    ASSERT_EQ(s.labels.presets.size(), 1u);
    EXPECT_EQ(s.labels.presets[0].name, "Main");
    EXPECT_EQ(s.labels.activePreset, 0);
    EXPECT_EQ(s.labels.opacity, 0.5f);
    EXPECT_EQ(s.legend.corner, 2);
    EXPECT_EQ(s.legend.inset, 12.0f);
    EXPECT_EQ(s.normalize.hz, 1000.0f);
    EXPECT_FALSE(s.normalize.enabled);
}

// Reads `document` into a record with the field defaults plus one region and one entry.
GraphDisplaySettings readOntoBase(const json& document) {
    GraphDisplaySettings s;
    s.labels.regions = {FrequencyRegion{"Keep", 100, 200, packRegionColor(1, 1, 1, 255), true}};
    s.frequencyAxis.labels = {entryAt(500)};
    // Index 0 with no preset behind it is a marker: it stays 0 when the document has no "labels"
    // object and turns to -1 once that object is read.
    s.labels.activePreset = 0;
    EXPECT_TRUE(readGraphDisplaySettings(document, s));
    return s;
}

TEST(GraphDisplayJson, ClampTable) {
    // Each lambda has a type of its own, so std::function is what lets the rows share one array.
    struct Case {
        json document;
        std::function<void(const GraphDisplaySettings&)> check;
    };
    // Numbers go to the nearer end of their range, so 5 Hz gives 20 and 50000 gives 20000. NaN has
    // no nearer end and leaves the 1000 of the field. A boolean counts as a number, so true is
    // corner 1. Arrays are spelled json::array because nlohmann reads a braced list of pairs that
    // start with a string as an object.
    const Case cases[] = {
        {json::object(),
         [](const GraphDisplaySettings& s) {
             EXPECT_EQ(s.labels.regions[0].label, "Keep");
             EXPECT_EQ(s.labels.activePreset, 0);
         }},
        {json::array(), [](const GraphDisplaySettings& s) { EXPECT_EQ(s.labels.activePreset, 0); }},
        {{{"labels", json::object()}},
         [](const GraphDisplaySettings& s) {
             // An object without the key still resets the active preset, whereas missing regions
             // keep what the record had.
             EXPECT_EQ(s.labels.activePreset, -1);
             EXPECT_EQ(s.labels.regions.size(), 1u);
         }},
        {{{"labels", {{"regions", json::array()}, {"presets", json::array()}}}},
         [](const GraphDisplaySettings& s) {
             // An empty region list is treated like a missing one and does not wipe the regions.
             EXPECT_EQ(s.labels.regions[0].label, "Keep");
             EXPECT_TRUE(s.labels.presets.empty());
         }},
        {{{"legend", {{"corner", 9}, {"inset", 500}}}},
         [](const GraphDisplaySettings& s) {
             EXPECT_EQ(s.legend.corner, 3);
             EXPECT_EQ(s.legend.inset, 200.0f);
         }},
        {{{"legend", {{"corner", -1}}}}, [](const GraphDisplaySettings& s) { EXPECT_EQ(s.legend.corner, 0); }},
        {{{"legend", {{"corner", true}}}}, [](const GraphDisplaySettings& s) { EXPECT_EQ(s.legend.corner, 1); }},
        {{{"normalize", {{"hz", 5}}}}, [](const GraphDisplaySettings& s) { EXPECT_EQ(s.normalize.hz, 20.0f); }},
        {{{"normalize", {{"hz", 50000}}}}, [](const GraphDisplaySettings& s) { EXPECT_EQ(s.normalize.hz, 20000.0f); }},
        {{{"normalize", {{"hz", std::numeric_limits<double>::quiet_NaN()}}}},
         [](const GraphDisplaySettings& s) { EXPECT_EQ(s.normalize.hz, 1000.0f); }},
        {{{"labels", {{"opacity", 1.5}}}}, [](const GraphDisplaySettings& s) { EXPECT_EQ(s.labels.opacity, 1.0f); }},
        {{{"labels", {{"opacity", -0.2}}}}, [](const GraphDisplaySettings& s) { EXPECT_EQ(s.labels.opacity, 0.0f); }},
        {{{"labels",
           {{"regions", json::array({{{"label", ""}},
                                     {{"label", "Swap"}, {"minHz", 5000}, {"maxHz", 300}},
                                     {{"label", "Wide"}, {"minHz", 0.5}, {"maxHz", 300000}, {"color", "red"}},
                                     {{"label", "Col"}, {"minHz", 400}, {"color", {{"r", 300}, {"g", -4}}}},
                                     7})}}}},
         [](const GraphDisplaySettings& s) {
             // Five items go in and three stay: the one with an empty label and the bare number 7
             // are dropped without failing the read.
             ASSERT_EQ(s.labels.regions.size(), 3u);
             EXPECT_EQ(s.labels.regions[0].label, "Wide");  // sorted by lower edge
             EXPECT_EQ(s.labels.regions[0].minHz, 1.0f);
             EXPECT_EQ(s.labels.regions[0].maxHz, 200000.0f);
             // A colour that is not an object gives opaque black and does not refuse the document.
             EXPECT_EQ(s.labels.regions[0].color, packRegionColor(0, 0, 0, 255));
             EXPECT_EQ(s.labels.regions[1].label, "Swap");
             // Edges given in the wrong order are swapped, so 5000 and 300 become 300 to 5000.
             EXPECT_EQ(s.labels.regions[1].minHz, 300.0f);
             EXPECT_EQ(s.labels.regions[1].maxHz, 5000.0f);
             // Channels are clamped one by one: 300 gives 255 and -4 gives 0. The absent blue
             // becomes 0 and the absent alpha 255.
             EXPECT_EQ(s.labels.regions[2].color, packRegionColor(255, 0, 0, 255));
         }},
        {{{"frequencyAxis",
           {{"labels", json::array({{{"hz", 3000}}, {{"hz", 0}, {"lineWidth", 20}}, {{"lineWidth", 0}}})},
            {"presets", json::array({{{"labels", json::array({json::object()})}},
                                     {{"name", "Empty"}, {"labels", json::array()}},
                                     {{"name", "B"}, {"labels", json::array({{{"hz", 900}}, {{"hz", 100}}})}},
                                     {{"name", "C"}, {"labels", json::array({json::object()})}}})},
            {"activePreset", 1.7}}}},
         [](const GraphDisplaySettings& s) {
             const auto& l = s.frequencyAxis.labels;
             // Sorted by hz after clamping: the 0 Hz entry rises to 1 with its width cut from 20
             // to 8, the entry without hz takes 1000 with its width raised from 0 to 1, and 3000
             // comes last.
             ASSERT_EQ(l.size(), 3u);
             EXPECT_EQ(l[0].hz, 1.0f);
             EXPECT_EQ(l[0].lineWidth, 8);
             EXPECT_EQ(l[1].hz, 1000.0f);
             EXPECT_EQ(l[1].lineWidth, 1);
             EXPECT_EQ(l[2].hz, 3000.0f);
             // The preset without a name and the one without labels are dropped, which leaves B
             // and C.
             ASSERT_EQ(s.frequencyAxis.presets.size(), 2u);
             EXPECT_EQ(s.frequencyAxis.presets[0].labels[0].hz, 900.0f);  // preset lists keep their order
             // 1.7 is cut to 1 and applies to the two presets that stayed, so it means C. An index
             // past the end is not clamped: in the next row 3 with a single preset gives -1.
             EXPECT_EQ(s.frequencyAxis.activePreset, 1);
         }},
        {{{"frequencyAxis",
           {{"presets", json::array({{{"name", "A"}, {"labels", json::array({json::object()})}}})},
            {"activePreset", 3}}}},
         [](const GraphDisplaySettings& s) { EXPECT_EQ(s.frequencyAxis.activePreset, -1); }},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Adds the row number to a failure message, since the checks inside the lambdas do not
        // name their row.
        SCOPED_TRACE(i);
        cases[i].check(readOntoBase(cases[i].document));
    }
}

TEST(GraphDisplayJson, WrongTypeLeavesTheRecordWhole) {
    GraphDisplaySettings s;
    ASSERT_TRUE(loadGraphDisplaySettings(builtInGraphDisplayDocument(), s));
    const json before = writeGraphDisplaySettings(s);
    // Keys read before the bad one would have been applied by a reader working on the record itself.
    for (const json& bad :
         {json{{"rigCompensation", true}, {"diffuseField", 1}},
          json{{"legend", {{"enabled", false}}}, {"labels", {{"opacity", "high"}}}},
          json{{"legend", {{"corner", 1}}}, {"frequencyAxis", {{"labels", json::array({{{"hz", nullptr}}})}}}},
          json{{"labels", {{"regions", json::array({{{"label", 5}}})}}}}}) {
        std::string why;
        // Out of range is clamped, but a wrong type refuses the whole document. Null does not pass
        // for a missing key, and the number 1 does not pass for a boolean, although a boolean
        // passes for a number.
        EXPECT_FALSE(readGraphDisplaySettings(bad, s, &why)) << bad;
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(writeGraphDisplaySettings(s), before) << bad;
    }
}

TEST(GraphDisplayJson, LoadRefusesUnusableDocumentsAndLeavesOutAlone) {
    GraphDisplaySettings out;
    // Corner 1 and the empty region list are markers: a document that got through would bring
    // corner 2 and twelve regions.
    out.legend.corner = 1;
    json good = builtInGraphDisplayDocument();
    json noVersion = good;
    noVersion.erase("version");
    json versionZero = good;
    versionZero["version"] = 0;
    json noRegions = good;
    // The only region has no label and would be dropped, so the list counts as empty. Reading
    // alone accepts that and keeps the old regions, but loading needs at least one usable region.
    noRegions["labels"]["regions"] = json::array({{{"label", ""}}});
    json noEntries = good;
    noEntries["frequencyAxis"].erase("labels");
    json badType = good;
    badType["normalize"]["enabled"] = "yes";
    for (const json& d : {noVersion, versionZero, noRegions, noEntries, badType, json::array()}) {
        EXPECT_FALSE(loadGraphDisplaySettings(d, out));
        EXPECT_EQ(out.legend.corner, 1);
        EXPECT_TRUE(out.labels.regions.empty());
    }
}

// The installed graph display default is taken exactly when the loader takes it: a document with a
// value of a wrong type deep inside is refused and said so, and one whose version is a boolean (a
// number 1 by the format) is taken. The start-up hands the loader's record to the graph.
TEST(GraphDisplayJson, TheInstalledDefaultIsTakenByTheLoadersRuleAlone) {
    test::TemporaryFolder folder{"shipped-graph-display"};
    GraphDisplaySettings builtInRecord;
    ASSERT_TRUE(loadGraphDisplaySettings(builtInGraphDisplayDocument(), builtInRecord));
    // Both name a legend corner the built-in document does not, so the record shows which loaded.
    json installed = builtInGraphDisplayDocument();
    installed["legend"]["corner"] = 1;
    // Guards the marker: if the built-in document ever used corner 1, the record could not show
    // which document was loaded.
    ASSERT_NE(builtInRecord.legend.corner, 1);
    json entryOfWrongType = installed;
    entryOfWrongType["frequencyAxis"]["labels"][0]["hz"] = "100";
    json versionTrue = installed;
    versionTrue["version"] = true;
    struct Case {
        json document;
        bool taken;
    };
    for (const Case& c : {Case{entryOfWrongType, false}, Case{versionTrue, true}}) {
        const json bootstrap = {{"schema", 1},
                                {"product", "zembroline"},
                                {"entries",
                                 {{{"id", "zembroline.defaults.theme"}, {"value", {{"version", 1}}}},
                                  {{"id", "zembroline.defaults.graph-display"}, {"value", c.document}}}}};
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before it is loaded. Opening it again for the second case replaces the
        // earlier text.
        std::ofstream(folder.path() / "bootstrap.json") << bootstrap.dump();
        GraphDisplaySettings loaded;
        const ShippedDefaults shipped = loadShippedDefaults(
            folder.path() / "bootstrap.json", [&](const json& d) { return loadGraphDisplaySettings(d, loaded); });
        // This holds for the refused document too, so the refusal shows in the problems text and
        // not here.
        ASSERT_TRUE(shipped.hasGraphDisplay);
        EXPECT_EQ(shipped.problems, c.taken ? "" : "the installed graph display default is invalid") << c.document;
        EXPECT_EQ(loaded.legend.corner, c.taken ? 1 : builtInRecord.legend.corner);
    }
}

TEST(GraphDisplayJson, WriteThenReadGivesTheSameRecord) {
    GraphDisplaySettings s;
    ASSERT_TRUE(loadGraphDisplaySettings(builtInGraphDisplayDocument(), s));
    s.diffuseField = true;
    s.legend.inset = 7.5f;
    s.labels.opacity = 3.0f;  // written clamped
    // The frequencies are out of order on purpose: 50 must still come first after the round trip,
    // because preset lists are not sorted.
    s.frequencyAxis.presets.push_back({"Mine", {entryAt(50), entryAt(40)}});
    s.frequencyAxis.activePreset = 0;
    const json written = writeGraphDisplaySettings(s);
    EXPECT_EQ(written["version"], 5);
    EXPECT_EQ(written["labels"]["opacity"], 1.0);
    // The kind of number is checked on its own because nlohmann compares 190 and 190.0 as equal,
    // so a change to floating point would slip past the comparison of documents.
    EXPECT_TRUE(written["labels"]["regions"][0]["color"]["r"].is_number_unsigned());
    GraphDisplaySettings back;
    ASSERT_TRUE(readGraphDisplaySettings(written, back));
    s.labels.opacity = 1.0f;
    EXPECT_EQ(writeGraphDisplaySettings(back), writeGraphDisplaySettings(s));
    EXPECT_EQ(back.frequencyAxis.presets[0].labels[0].hz, 50.0f);
}

TEST(GraphDisplayJson, TextOfARegionLabelThatIsNotUtf8DoesNotThrow) {
    GraphDisplaySettings s;
    // The byte 0xFF cannot occur in UTF-8, and nlohmann's dump throws on such text by default, so
    // the writer of the text has to choose another way to handle it.
    s.labels.regions = {FrequencyRegion{"Bass\xFF", 20, 80, packRegionColor(1, 2, 3, 255), true}};
    std::string text;
    EXPECT_NO_THROW(text = graphDisplaySettingsText(s));
    EXPECT_NE(text.find("Bass"), std::string::npos);
}

TEST(GraphDisplaySave, AChangedTextIsSavedOnceItRests) {
    GraphDisplaySaveTracker tracker;
    tracker.recordSaved("a");
    EXPECT_FALSE(tracker.shouldSave("a", 0.0));
    // A negative time means that nothing is waiting to be saved.
    EXPECT_LT(tracker.secondsUntilDue(0.0), 0.0);
    EXPECT_FALSE(tracker.shouldSave("b", 1.0));
    // The text must rest for 0.45 s: "b" was first seen at 1.0 and is due at 1.45, which is 0.25
    // after 1.2.
    EXPECT_DOUBLE_EQ(tracker.secondsUntilDue(1.2), 0.25);
    EXPECT_FALSE(tracker.shouldSave("c", 1.3));  // still moving: the wait starts again
    EXPECT_FALSE(tracker.shouldSave("c", 1.7));
    // "c" was first seen at 1.3 and is due at 1.75, so 1.7 is too early and 1.76 is late enough.
    EXPECT_TRUE(tracker.shouldSave("c", 1.76));
    tracker.recordSaved("c");
    EXPECT_FALSE(tracker.shouldSave("c", 5.0));
    EXPECT_FALSE(tracker.shouldSave("b", 6.0));
    EXPECT_FALSE(tracker.shouldSave("c", 6.1));  // changed back before it rested: nothing to save
    EXPECT_LT(tracker.secondsUntilDue(6.1), 0.0);
}

}  // namespace
}  // namespace zemb
