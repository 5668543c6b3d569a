// The presets list in real frames: a preset dragged out of the window becomes its text file, and
// the search of a long list finds presets by any part of their names.
#include <imgui.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "headless_ui_context.hpp"
#include "native_ui/drag_drop/drag_out.hpp"
#include "system_eq_presets/preset_text_import.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "ui/theme.hpp"
#include "ui/theme_state.hpp"
#include "tabs/system_eq/model/preset_list.hpp"

namespace zemb {
namespace presets_list_test_cases {

using test::presetNamed;

// Display and window share this size and the window sits at the origin, so pointer positions and
// the page's rectangles use the same coordinates.
constexpr float kWidth = 1280, kHeight = 720;

// Takes the desktop's place in a drag out of the window: it reports the cursor as outside, so the
// drag may leave at once, and accepts the drop. The paths are copied because the span only views
// the caller's storage; a second drop would replace the first.
struct Desktop : DragDrop::OsDragOut {
    std::vector<std::filesystem::path> files;
    bool cursorLeftOurWindows() override { return true; }
    DragDrop::DragOutOutcome dragFiles(std::span<const std::filesystem::path> dropped) override {
        files.assign(dropped.begin(), dropped.end());
        return DragDrop::DragOutOutcome::Dropped;
    }
};

void frame(SystemEQTab& tab) {
    ImGui::GetIO().DisplaySize = ImVec2(kWidth, kHeight);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
    ImGui::Begin("system_eq", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    tab.render(kWidth, kHeight);
    ImGui::End();
    ImGui::Render();
}

// ImGui takes in the mouse state at NewFrame, so the position and button are set first and each
// call is one frame. A press therefore needs two calls, one with the button up and one with it
// down.
void pointer(SystemEQTab& tab, float x, float y, bool down) {
    ImGui::GetIO().MousePos = ImVec2(x, y);
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Left] = down;
    frame(tab);
}

}  // namespace presets_list_test_cases

using namespace presets_list_test_cases;

TEST(SystemEqPresetsList, APresetDraggedOutOfTheWindowBecomesItsTextFile) {
    HeadlessUiContext ui;
    test::WithoutRoleFonts plainFonts;
    setCurrentTheme(currentTheme(), Theme{});
    test::TemporaryFolder folder{"system-eq-drag-out"};
    const auto section = folder.path() / "System EQ";
    // The name holds a colon and a question mark, which the exported file name must not keep.
    test::writeProfile(section, "Phones",
                       {presetNamed("Bass: boost?", {test::peak(80, 6, 0.7f), test::peak(3000, -2.5f, 2)}, -6.0f)});
    test::SystemEqTabFixture fixture{section};
    auto tab = fixture.make();
    auto desktop = std::make_shared<Desktop>();
    DragDrop::setOsDragOut(desktop);
    ::setenv("TMPDIR", folder.path().c_str(), 1);
    // The list's rectangle is known only once the page has been drawn.
    frame(*tab);
    frame(*tab);
    const system_eq::DropRect list = tab->pageViews().dropTargets.presets;
    ASSERT_TRUE(list.valid);
    // Find the row by pressing down the section until a drag of a System EQ preset starts.
    bool dragging = false;
    // Each try hovers for one frame, presses, then moves right in four steps of 10 pixels at the
    // same height, which keeps the pointer in line with the row. A try that starts no preset drag
    // releases the button before going 5 pixels down; a successful one leaves it pressed, because
    // the drag must still be live for dragOutCurrent().
    for (float y = list.y0 + 2; y < list.y1 && !dragging; y += 5) {
        pointer(*tab, list.x0 + 40, y, false);
        pointer(*tab, list.x0 + 40, y, true);
        for (float dx = 10; dx <= 40; dx += 10) pointer(*tab, list.x0 + 40 + dx, y, true);
        dragging = DragDrop::isDragging() && DragDrop::currentItem().type == DragDrop::ItemType::SystemPreset;
        if (!dragging) pointer(*tab, list.x0 + 40, y, false);
    }
    ASSERT_TRUE(dragging);
    DragDrop::DragOutResult result;
    // The file may not be ready on the first call, so the call is repeated while it reports
    // preparing; yielding gives other threads time to finish it.
    do {
        result = DragDrop::dragOutCurrent();
        if (result.preparing) std::this_thread::yield();
    } while (result.preparing);
    // The button is released only after the drag has left. The shared drag state and desktop are
    // reset before the checks below, since a failing ASSERT leaves the test at once.
    pointer(*tab, 0, 0, false);
    DragDrop::resetDragOut();
    DragDrop::setOsDragOut(nullptr);
    ::unsetenv("TMPDIR");

    ASSERT_TRUE(result.started);
    ASSERT_EQ(desktop->files.size(), 1u);
    // The file lies in a directory of its own under the temporary folder, hence two steps up.
    EXPECT_EQ(desktop->files[0].parent_path().parent_path(), folder.path());
    std::ifstream in(desktop->files[0], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // Reading the file back shows that the export can be imported again: preamp, band count, gain
    // and frequency have to survive the round trip.
    const PresetImportResult read = parsePresetText(text, PresetTextFormat::Auto);
    ASSERT_TRUE(read.hasNoErrors()) << text;
    EXPECT_FLOAT_EQ(read.preset.preamp, -6.0f);
    ASSERT_EQ(read.preset.bands.size(), 2u);
    EXPECT_FLOAT_EQ(read.preset.bands[1].gainDb, -2.5f);
    EXPECT_FLOAT_EQ(read.preset.bands[1].freqHz, 3000.0f);

    // The file's name is the preset's, made safe; a gone preset gives no file.
    const std::string profileId = tab->library().activeProfile()->id;
    // Asking for the same preset directly must give the name the dragged file got.
    const auto file = tab->presetList().profileOutputFile(profileId, tab->library().activeProfile()->presets[0].id);
    ASSERT_TRUE(file);
    EXPECT_EQ(desktop->files[0].filename().string(), file->fileName);
    EXPECT_EQ(file->fileName.find_first_of(":?"), std::string::npos) << file->fileName;
    EXPECT_FALSE(tab->presetList().profileOutputFile(profileId, "gone"));
    EXPECT_FALSE(tab->presetList().profileOutputFile("gone", ""));
}

TEST(SystemEqPresetsList, SearchFindsPresetsByAnyPartOfTheirNames) {
    system_eq::ListSearchIndex index;
    std::vector<std::string> names = {"Bass Boost", "  Warm bassy  ", "Treble", "Flat"};
    index.syncNames(names);
    // Case and the spaces around the query do not count: it finds both "Bass Boost" and "  Warm
    // bassy  ", where the match lies inside the name.
    index.setQuery("  BASS ");
    EXPECT_TRUE(index.filtering());
    const std::vector<bool> shown = {index.visible(0), index.visible(1), index.visible(2), index.visible(3)};
    EXPECT_EQ(shown, (std::vector<bool>{true, true, false, false}));
    // A renamed row is filtered again; a row the index has not seen yet stays shown.
    names[2] = "Bass cut";
    // The query is not set again: syncing the names alone has to bring row 2 into view.
    index.syncNames(names);
    EXPECT_TRUE(index.visible(2));
    EXPECT_TRUE(index.visible(9));
    index.setQuery("");
    EXPECT_FALSE(index.filtering());
    EXPECT_TRUE(index.visible(3));

    // On the page the field appears above 50 presets; a shorter list drops any query.
    HeadlessUiContext ui;
    test::WithoutRoleFonts plainFonts;
    setCurrentTheme(currentTheme(), Theme{});
    test::TemporaryFolder folder{"system-eq-search"};
    const auto section = folder.path() / "System EQ";
    std::vector<Preset> presets;
    // 51 is the smallest count that shows the field, so a single deletion later crosses the limit.
    for (int i = 0; i < 51; ++i) presets.push_back(presetNamed(i == 7 ? "Late Night" : "Preset " + std::to_string(i)));
    test::writeProfile(section, "Phones", presets);
    test::SystemEqTabFixture fixture{section};
    auto tab = fixture.make();
    // Put straight into the field's buffer, as if typed; the next frame turns it into a filter.
    std::snprintf(tab->pageViews().presetSearch.query, sizeof tab->pageViews().presetSearch.query, "night");
    frame(*tab);
    EXPECT_STREQ(tab->pageViews().presetSearch.query, "night");
    EXPECT_TRUE(tab->pageViews().presetSearch.filtering());
    // The row is looked up by name rather than taken to be 7, the place it was written at.
    const auto row =
        std::find_if(tab->library().activeProfile()->presets.begin(), tab->library().activeProfile()->presets.end(),
                     [](const Preset& p) { return p.name == "Late Night"; }) -
        tab->library().activeProfile()->presets.begin();
    EXPECT_TRUE(tab->pageViews().presetSearch.visible(static_cast<std::size_t>(row)));
    // Any row but the match will do: row 0, or row 1 if the match itself is at 0.
    EXPECT_FALSE(tab->pageViews().presetSearch.visible(static_cast<std::size_t>(row == 0 ? 1 : 0)));
    // 51 - 1 leaves 50, no longer above the limit. The query is dropped when the page is next
    // drawn, so a frame has to follow the deletion.
    tab->presetList().deletePreset(0);
    frame(*tab);
    EXPECT_STREQ(tab->pageViews().presetSearch.query, "");
    EXPECT_FALSE(tab->pageViews().presetSearch.filtering());
}

}  // namespace zemb
