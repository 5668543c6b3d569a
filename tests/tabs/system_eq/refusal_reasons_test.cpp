// Every file the System EQ graph refuses is counted in the report the user reads and named with
// the reason in the log; what the presets list does not import goes to an AutoEQ batch, which reports it.
#include <fstream>

#include "logging/logger.hpp"
#include "measurements/measurement_text.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/imports/file_imports.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"

namespace zemb {
namespace refusal_reasons_cases {

using DragDrop::DragItem;
using DragDrop::ItemType;
using test::presetNamed;

// A tab over a temporary section whose one profile holds the single preset "Main". The feedback
// handler captures this page's address, so a page must stay where it was built. The tab is
// declared last and thus destroyed first, before the list its handler writes to.
struct Page {
    test::TemporaryFolder folder{"system-eq-refusals"};
    std::filesystem::path section = folder.path() / "System EQ";
    std::vector<SystemEQTab::ImportFeedback> feedback;
    std::unique_ptr<SystemEQTab> tab;

    Page() {
        test::writeProfile(section, "Phones", {presetNamed("Main")});
        SystemEQTab::Environment environment;
        environment.sectionFolder = section;
        // Time stands still and frame requests and wakes do nothing, so only the test's own calls
        // drive the tab.
        environment.clock = [] { return 100.0; };
        environment.requestFrameAfter = [](double) {};
        environment.wake = [] {};
        tab = std::make_unique<SystemEQTab>(nullptr, nullptr, std::move(environment));
        tab->hooks().importFeedbackHandler = [this](const SystemEQTab::ImportFeedback& f) { feedback.push_back(f); };
        // No page is drawn here, so the drop areas are set by hand: a drop at (50, 50) falls on
        // the graph, one at (250, 50) on the presets list.
        tab->pageViews().dropTargets.graph = {0, 0, 100, 100, true};
        tab->pageViews().dropTargets.presets = {200, 0, 300, 100, true};
    }

    std::filesystem::path write(const std::string& name, const std::string& text) {
        const auto path = folder.path() / name;
        // The temporary stream closes at the end of this statement, so the content is written
        // before the path is handed out. Binary mode keeps the line endings as given.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

// Returns the rest of the file from a byte offset. Binary mode keeps that offset in step with what
// file_size reports.
std::string readFrom(const std::filesystem::path& path, std::uintmax_t offset) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SystemEqRefusalReasons, EveryRefusedFileIsCountedInTheReportAndNamedWithItsReasonInTheLog) {
    struct Case {
        const char* what;
        const char* file;
        const char* content;
        ItemType type;
        const char* logged;
    };
    // The item type is what the drag claims, not what the file holds: the GraphicEQ text comes in
    // as a measurement and is refused for its content.
    const Case cases[] = {
        {"a picture on the graph", "photo.png", "\x89PNG\r\n", ItemType::OtherFile,
         "Rejected photo.png: not a file the graph takes."},
        {"a GraphicEQ file on the graph", "geq.txt", "GraphicEQ: 20 -1.5; 21 -1.4\n", ItemType::Measurement,
         "Rejected geq.txt: GraphicEQ lines are not read: import the ParametricEQ file of the same equalizer "
         "instead."},
        {"a broken Peace file on the graph", "bad.peace", "[Speakers]\nnothing here\n", ItemType::PresetFile,
         "Rejected bad.peace: Peace preset contains no frequencies."},
        {"an archive dropped from the desktop on the graph", "bundle.zip", "PK\x03\x04", ItemType::OtherFile,
         "Rejected bundle.zip: not a file the graph takes."},
    };
    // One page serves all the cases, so a preset wrongly imported by one would also show in the
    // count checked after the next.
    Page page;
    const std::filesystem::path log = page.folder.path() / "zembroline.log";
    ASSERT_TRUE(LogSink::instance().open({log}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = page.write(c.file, c.content);
        // The log's size before the drop marks where this case's lines begin, so a line from an
        // earlier case cannot satisfy the check.
        const auto logged = std::filesystem::file_size(log);
        page.feedback.clear();
        // The drop returns true although its only file is refused; the refusal shows in the
        // feedback and the log.
        ASSERT_TRUE(page.tab->fileImports().importDroppedBatch({DragItem(path, c.type)}, 50, 50));
        ASSERT_FALSE(page.feedback.empty());
        EXPECT_EQ(page.feedback.back().kind, 2);
        EXPECT_EQ(page.feedback.back().text, "System EQ graph imported 0/1 file(s); rejected 1.");
        const std::string lines = readFrom(log, logged);
        EXPECT_NE(lines.find(c.logged), std::string::npos) << lines;
        EXPECT_EQ(page.tab->library().activeProfile()->presets.size(), 1u);
    }
}

TEST(SystemEqRefusalReasons, ATextFileThatIsNeitherPresetNorMeasurementSaysWhyWhenImported) {
    Page page;
    const auto junk = page.write("notes.txt", "hello there\nthis is not a curve\n");
    // Importing a file directly returns false on a refusal, unlike a dropped batch.
    EXPECT_FALSE(page.tab->fileImports().importFile(junk));
    ASSERT_FALSE(page.feedback.empty());
    const std::string& text = page.feedback.back().text;
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the reason's wording open.
    EXPECT_EQ(text.rfind("Unsupported file type: notes.txt (", 0), 0u) << text;
    // With empty parentheses the message would have 36 characters, so a longer one proves that a
    // reason stands between them.
    EXPECT_GT(text.size(), std::string("Unsupported file type: notes.txt ().").size()) << text;
    EXPECT_FALSE(page.tab->fileImports().refusal().empty());
}

// On the presets list a preset is imported, and what is not one goes to an AutoEQ batch, which
// reports the drop: on a profile without a measurement, that AutoEQ needs one; with one, that no
// target was found among files that are no measurements.
TEST(SystemEqRefusalReasons, WhatThePresetsListDoesNotImportAnAutoEQBatchReports) {
    Page page;
    // One readable preset, a GraphicEQ file, a filter whose frequency is not a number, and an
    // empty file.
    const std::vector<std::filesystem::path> paths = {
        page.write("good.txt", "Preamp: -3 dB\nFilter 1: ON PK Fc 120 Hz Gain 3 dB Q 0.8\n"),
        page.write("geq.txt", "GraphicEQ: 20 -1.5; 21 -1.4\n"),
        page.write("broken.txt", "Preamp: -3 dB\nFilter 1: ON PK Fc fast Hz Gain 2 dB Q 1\n"),
        page.write("empty.txt", "")};
    std::vector<DragItem> items;
    // All four claim to be measurements, so the claimed type cannot tell the preset from the rest.
    for (const auto& path : paths) items.emplace_back(path, ItemType::Measurement);
    items.emplace_back(page.write("photo.png", "\x89PNG\r\n"), ItemType::OtherFile);
    ASSERT_TRUE(page.tab->fileImports().importDroppedBatch(items, 250, 50));
    ASSERT_FALSE(page.feedback.empty());
    EXPECT_EQ(page.feedback.back().kind, 2);
    EXPECT_EQ(page.feedback.back().text, "AutoEQ needs a valid measurement assigned to this profile first.");
    // "Main" and the newly imported preset, which takes its name from good.txt without the
    // extension.
    EXPECT_EQ(page.tab->library().activeProfile()->presets.size(), 2u);
    EXPECT_EQ(page.tab->library().activeProfile()->presets.back().name, "good");

    // Gives the profile its measurement, so the second drop gets past the message above and fails
    // on its targets instead.
    ASSERT_TRUE(page.tab->fileImports().importMeasurement(
        loadMeasurementFileDefaults(std::filesystem::path(ZEMB_FIXTURES_DIR) / "akg-k701.csv")));
    // Without this, the first drop's message could pass for an answer to the second.
    page.feedback.clear();
    // Of the five items, four remain, which is the number the report below must give as rejected.
    items.erase(items.begin());  // the preset is in
    ASSERT_TRUE(page.tab->fileImports().importDroppedBatch(items, 250, 50));
    ASSERT_FALSE(page.feedback.empty());
    EXPECT_EQ(page.feedback.back().kind, 2);
    EXPECT_EQ(page.feedback.back().text.rfind("AutoEQ found no valid measurement targets; rejected 4 file(s)", 0), 0u)
        << page.feedback.back().text;
    // Still the two from before: the second drop added no preset.
    EXPECT_EQ(page.tab->library().activeProfile()->presets.size(), 2u);
}

}  // namespace refusal_reasons_cases
}  // namespace zemb
