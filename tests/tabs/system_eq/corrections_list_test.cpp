// The "CHANNEL CORRECTION" tile in real frames: a click on the selected row takes the editing back
// from a side to the preset, and a rename committed with an emptied name keeps the name and still
// writes the profile.
#include <imgui.h>
#include <imgui_internal.h>

#include "headless_ui_context.hpp"
#include "page_frames.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/model/correction_list.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "ui/theme.hpp"
#include "ui/theme_state.hpp"

namespace zemb {
namespace corrections_list_test_cases {

using test::presetNamed;

class SystemEqCorrectionsList : public ::testing::Test {
protected:
    void SetUp() override {
        setCurrentTheme(currentTheme(), Theme{});
        for (int key = 0; key < ImGuiKey_COUNT; ++key) ImGui::GetIO().KeyMap[key] = key;  // keys by their own index
        test::writeProfile(section, "Phones", {presetNamed("Main")});
        tab = fixture.make();
        for (int i = 0; i < 2; ++i) tab->corrections().createCorrection();
        tab->editMarks().saveActiveProfile(true);
        tab->pageViews().expandedCorrection = -1;
        for (int i = 0; i < 4; ++i) page.frame();
    }

    // Where the row of correction `index` is, found by moving the pointer down the list.
    ImVec2 rowAt(std::int32_t index) {
        const ImGuiWindow* list = test::PageFrames::window("##corrections_scroll");
        if (!list) return {-1, -1};
        const ImGuiID row = ImHashStr("##correction", 0, ImHashData(&index, sizeof index, list->ID));
        const float x = list->Pos.x + list->Size.x * 0.5f;
        for (float y = list->Pos.y + 1; y < list->Pos.y + list->Size.y; y += 2) {
            page.pointer(ImVec2(x, y), false);
            if (ImGui::GetCurrentContext()->HoveredId == row) return {x, y};
        }
        return {-1, -1};
    }
    ChannelCorrection& correction(std::size_t index) {
        return tab->library().activeProfile()->channelCorrections[index];
    }

    HeadlessUiContext ui;
    test::WithoutRoleFonts plainFonts;
    test::TemporaryFolder folder{"system-eq-corrections-list"};
    std::filesystem::path section = folder.path() / "System EQ";
    test::SystemEqTabFixture fixture{section};
    std::unique_ptr<SystemEQTab> tab;
    test::PageFrames page{tab};
};

// The left side of the selected correction is edited; a click on its row goes back to the preset
// side of the graph, with no band selected, and the choice is written.
TEST_F(SystemEqCorrectionsList, AClickOnTheSelectedRowGoesBackToThePreset) {
    ASSERT_EQ(tab->library().selectedCorrection(), 1);
    tab->corrections().editCorrectionSide(1, 0);
    tab->library().selectedBand() = 0;
    page.frame();
    ASSERT_EQ(tab->library().correctionSide(), 0);
    const ImVec2 row = rowAt(1);
    ASSERT_GT(row.y, 0.0f);
    correction(1).preamp = -2.5f;  // not yet written
    page.click(row);
    EXPECT_EQ(tab->library().selectedCorrection(), 1);
    EXPECT_EQ(tab->library().correctionSide(), -1);
    EXPECT_EQ(tab->library().selectedBand(), -1);
    EXPECT_FALSE(tab->editMarks().profileDirty());  // written in the frame of the click
    tab = fixture.make();
    EXPECT_FLOAT_EQ(correction(1).preamp, -2.5f);
}

// A double click opens the name for typing; emptied and committed with Enter, the name stays as it
// was and the profile is written at once, as with any committed rename.
TEST_F(SystemEqCorrectionsList, ARenameCommittedEmptyKeepsTheNameAndWritesTheProfile) {
    const ImVec2 row = rowAt(1);
    ASSERT_GT(row.y, 0.0f);
    page.click(row);
    page.click(row);
    ASSERT_EQ(tab->pageViews().renamingCorrection, 1);
    page.frame();  // the editor takes the keyboard and selects its text
    page.frame();
    correction(1).preamp = -1.5f;  // an edit not yet due to be written
    tab->editMarks().markProfileEdited(false);
    page.key(ImGuiKey_Backspace);
    page.key(ImGuiKey_Enter);
    EXPECT_EQ(tab->pageViews().renamingCorrection, -1);
    EXPECT_EQ(correction(1).name, "Correction 2");
    EXPECT_FALSE(tab->editMarks().profileDirty());
    tab = fixture.make();
    EXPECT_EQ(correction(1).name, "Correction 2");
    EXPECT_FLOAT_EQ(correction(1).preamp, -1.5f);
}

}  // namespace corrections_list_test_cases
}  // namespace zemb
