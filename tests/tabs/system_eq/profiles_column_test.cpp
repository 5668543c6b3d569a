// The "PROFILES" tile in real frames: "+ New" adds a numbered profile renamed inline, rows are
// selected, renamed, dragged and edited with the pointer, a long list is searched, and preset
// files and measurements dragged onto a row land in that profile.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "headless_ui_context.hpp"
#include "measurements/measurement_text.hpp"
#include "native_ui/drag_drop/drag_items.hpp"
#include "page_frames.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "ui/colour_utils.hpp"
#include "ui/theme.hpp"
#include "ui/theme_state.hpp"
#include "widgets/widget_style.hpp"
#include "tabs/system_eq/model/profile_editing.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"

namespace zemb {
namespace profiles_column_test_cases {

using DragDrop::DragItem;
using DragDrop::ItemType;
using test::presetNamed;


class SystemEqProfilesColumn : public ::testing::Test {
protected:
    void SetUp() override {
        setCurrentTheme(currentTheme(), Theme{});
        for (int key = 0; key < ImGuiKey_COUNT; ++key) ImGui::GetIO().KeyMap[key] = key;  // keys by their own index
        for (const char* name : {"Alpha", "Bravo"}) test::writeProfile(section, name, {presetNamed("Main")});
        tab = fixture.make();
        tab->selectProfile(1, false);
        frame();
        frame();
    }
    void TearDown() override { DragDrop::clearDrag(); }

    void frame(const std::vector<DragItem>& dragged = {}) { page.frame(dragged); }
    void pointer(ImVec2 at, bool down, const std::vector<DragItem>& dragged = {}) { page.pointer(at, down, dragged); }
    void click(ImVec2 at) { page.click(at); }
    void key(ImGuiKey which) { page.key(which); }
    void type(const char* text) { page.type(text); }
    // The centre of a profile's row as last drawn; (-1, -1) when it was not drawn.
    ImVec2 rowCentre(std::int32_t profile) const {
        for (const auto& [index, rect] : tab->pageViews().dropTargets.profileRows)
            if (index == profile) return ImVec2((rect.x0 + rect.x1) * 0.5f, (rect.y0 + rect.y1) * 0.5f);
        return ImVec2(-1, -1);
    }
    std::vector<std::int32_t> drawnRows() const {
        std::vector<std::int32_t> rows;
        for (const auto& entry : tab->pageViews().dropTargets.profileRows) rows.push_back(entry.first);
        return rows;
    }
    // Presses "+ New" in the tile's header (found by walking in from its right edge).
    void pressNew() {
        const ImGuiWindow* tile = nullptr;
        for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
            const std::string_view name = window->Name;
            if (window->Active && name.substr(name.rfind('/') + 1).starts_with("##profiles_tile_")) tile = window;
        }
        ASSERT_NE(tile, nullptr);
        const std::size_t before = tab->library().profiles().size();
        const float y = tile->Pos.y + 0.5f * widgets::tileHeaderHeight();
        for (float x = tile->Pos.x + tile->Size.x - 4; x > tile->Pos.x && tab->library().profiles().size() == before;
             x -= 4)
            click(ImVec2(x, y));
        ASSERT_EQ(tab->library().profiles().size(), before + 1);
    }
    std::filesystem::path presetFile(const std::string& name, const std::string& text) {
        const std::filesystem::path path = folder.path() / name;
        std::ofstream(path) << text;
        return path;
    }
    void dropAt(const std::vector<DragItem>& items, ImVec2 at) { page.dropAt(items, at); }

    HeadlessUiContext ui;
    test::WithoutRoleFonts plainFonts;
    test::TemporaryFolder folder{"system-eq-profiles-column"};
    std::filesystem::path section = folder.path() / "System EQ";
    test::SystemEqTabFixture fixture{section};
    std::unique_ptr<SystemEQTab> tab;
    test::PageFrames page{tab};
};

TEST_F(SystemEqProfilesColumn, NewAddsANumberedProfileWhoseNameIsTypedInPlace) {
    pressNew();
    ASSERT_EQ(tab->library().profiles().size(), 3u);
    EXPECT_EQ(tab->library().profiles()[2].name, "Profile 3");
    EXPECT_EQ(tab->library().profiles()[2].thumbnailColorA, 0x286E6EFFu);  // the third colour pair
    EXPECT_EQ(tab->library().profiles()[2].thumbnailColorB, 0x0F3232FFu);
    ASSERT_EQ(tab->library().profiles()[2].presets.size(), 1u);
    EXPECT_EQ(tab->library().profiles()[2].presets[0].name, "Default");
    EXPECT_FALSE(tab->editMarks().isPresetUnsaved(tab->library().profiles()[2].presets[0]));
    EXPECT_EQ(tab->library().selectedProfile(), 2);
    EXPECT_EQ(tab->pageViews().renamingProfile, 2);
    EXPECT_EQ(rowCentre(2).x, -1.0f);  // the rename row is no drop target

    frame();  // the editor takes the keyboard and selects its text
    frame();
    type("Desk");
    key(ImGuiKey_Enter);
    EXPECT_EQ(tab->pageViews().renamingProfile, -1);
    EXPECT_EQ(tab->library().profiles()[2].name, "Desk");

    // A new number counts the profiles, whatever names they have: after the second of three
    // went, the new one is "Profile 3" beside the "Profile 3" already there.
    tab->library().profiles()[2].name = "Profile 3";
    tab->profileEditing().deleteProfile(1);
    pressNew();
    key(ImGuiKey_Escape);
    EXPECT_EQ(tab->library().profiles()[2].name, "Profile 3");
    EXPECT_EQ(tab->library().profiles()[1].name, "Profile 3");

    tab = fixture.make();  // all of it was written
    ASSERT_EQ(tab->library().profiles().size(), 3u);
    EXPECT_EQ(tab->library().profiles()[0].name, "Alpha");
}

TEST_F(SystemEqProfilesColumn, ClicksSelectADoubleClickRenamesAndARightClickOpensTheEditor) {
    click(rowCentre(0));
    EXPECT_EQ(tab->library().selectedProfile(), 0);
    EXPECT_EQ(tab->pageViews().renamingProfile, -1);

    click(rowCentre(1));
    click(rowCentre(1));  // the second click of a double click
    EXPECT_EQ(tab->library().selectedProfile(), 1);
    ASSERT_EQ(tab->pageViews().renamingProfile, 1);
    EXPECT_STREQ(tab->pageViews().renameBuffer, "Bravo");
    frame();
    frame();
    key(ImGuiKey_Backspace);  // the whole name was selected
    key(ImGuiKey_Enter);
    EXPECT_EQ(tab->pageViews().renamingProfile, -1);
    EXPECT_EQ(tab->library().profiles()[1].name, "Bravo");  // an emptied name keeps the old one

    // Renaming ends when another row is chosen: the name is kept with its own profile.
    tab->startProfileRename(1);
    frame();
    frame();
    type("Studio");
    click(rowCentre(0));
    frame();
    EXPECT_EQ(tab->pageViews().renamingProfile, -1);
    EXPECT_EQ(tab->library().selectedProfile(), 0);
    EXPECT_EQ(tab->library().profiles()[1].name, "Studio");

    const ImVec2 at = rowCentre(1);
    ImGui::GetIO().MousePos = at;
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Right] = true;
    frame();
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Right] = false;
    frame();
    EXPECT_TRUE(tab->pageViews().profileEditor.open);
    EXPECT_EQ(tab->pageViews().profileEditor.profileId, tab->library().profiles()[1].id);
    EXPECT_EQ(tab->pageViews().profileEditor.anchorX, at.x);

    // A profile deleted while another row's name is edited ends that edit: the row that takes
    // the deleted one's place keeps its own name.
    tab->pageViews().profileEditor.open = false;
    frame();
    tab->startProfileRename(1);
    frame();
    frame();
    type("Lost");
    tab->profileEditing().deleteProfile(0);
    frame();
    frame();
    EXPECT_EQ(tab->pageViews().renamingProfile, -1);
    ASSERT_EQ(tab->library().profiles().size(), 1u);
    EXPECT_EQ(tab->library().profiles()[0].name, "Studio");
}

// A profile without a colour of its own (colour A 0, as older libraries hold) is drawn in the
// theme's accent; its editor opens on that colour: the wheel holds it and its palette swatch is
// outlined as the current one.
TEST_F(SystemEqProfilesColumn, AProfileWithoutAColourOfItsOwnOpensItsEditorOnTheAccent) {
    const std::uint32_t swatch = measurementPalette()[1];  // RRGGBBAA
    Theme theme;
    theme.accent = 0xFF000000u | (swatch >> 24 & 0xFFu) | (swatch >> 16 & 0xFFu) << 8 | (swatch >> 8 & 0xFFu) << 16;
    setCurrentTheme(currentTheme(), theme);
    tab.reset();
    {
        SystemEqProfileBridge store(section);
        store.loadAll();
        Profile plain;
        plain.id = "profile_Plain";
        plain.name = "Plain";
        plain.presets = {presetNamed("Main")};
        plain.thumbnailColorA = 0;
        ASSERT_TRUE(store.saveProfile(plain));
    }
    tab = fixture.make();
    frame();
    frame();
    std::int32_t plain = -1;
    for (std::size_t i = 0; i < tab->library().profiles().size(); ++i)
        if (tab->library().profiles()[i].name == "Plain") plain = static_cast<std::int32_t>(i);
    ASSERT_GE(plain, 0);
    ASSERT_EQ(tab->library().profiles()[static_cast<std::size_t>(plain)].thumbnailColorA, 0u);

    ImGui::GetIO().MousePos = rowCentre(plain);
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Right] = true;
    frame();
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Right] = false;
    frame();
    ImGui::GetIO().MousePos = ImVec2(4, 4);  // away, so that no swatch is outlined for the pointer
    frame();
    frame();
    ASSERT_TRUE(tab->pageViews().profileEditor.open);
    const float* wheel = tab->pageViews().profileEditor.colour;
    EXPECT_NEAR(wheel[0], float(swatch >> 24 & 0xFFu) / 255.0f, 1e-6f);
    EXPECT_NEAR(wheel[1], float(swatch >> 16 & 0xFFu) / 255.0f, 1e-6f);
    EXPECT_NEAR(wheel[2], float(swatch >> 8 & 0xFFu) / 255.0f, 1e-6f);

    // The accent's swatch in the popup's body, and the white outline around it.
    bool swatchFound = false, outlined = false;
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (!window->Active || !(window->RootWindow->Flags & ImGuiWindowFlags_Popup)) continue;
        ImVec2 lo(1e9f, 1e9f), hi(-1e9f, -1e9f);
        for (const ImDrawVert& v : window->DrawList->VtxBuffer)
            if (v.col == theme.accent) {
                lo = ImVec2(std::min(lo.x, v.pos.x), std::min(lo.y, v.pos.y));
                hi = ImVec2(std::max(hi.x, v.pos.x), std::max(hi.y, v.pos.y));
            }
        if (lo.x >= hi.x) continue;
        swatchFound = true;
        outlined = outlined || std::any_of(window->DrawList->VtxBuffer.begin(), window->DrawList->VtxBuffer.end(),
                                           [&](const ImDrawVert& v) {
                                               return v.col == 0xFFFFFFFFu && v.pos.x >= lo.x - 3 &&
                                                      v.pos.x <= hi.x + 3 && v.pos.y >= lo.y - 3 &&
                                                      v.pos.y <= hi.y + 3;
                                           });
    }
    ASSERT_TRUE(swatchFound) << "no swatch in the accent's colour";
    EXPECT_TRUE(outlined) << "the accent's swatch is not outlined as the current colour";
}

TEST_F(SystemEqProfilesColumn, ALongListIsSearchedAndTheRenamedRowStaysInSight) {
    for (int i = 0; i < 49; ++i) tab->library().profiles().push_back(tab->library().profiles()[0]);
    tab->library().profiles()[20].name = "Late Night";
    tab->library().profiles()[30].name = "plateau";
    std::snprintf(tab->pageViews().profileSearch.query, sizeof tab->pageViews().profileSearch.query, "%s", "  LATE ");
    frame();
    EXPECT_EQ(tab->library().profiles().size(), 51u);
    EXPECT_STREQ(tab->pageViews().profileSearch.query, "  LATE ");  // 51 rows: the field is there and keeps its query
    EXPECT_EQ(drawnRows(), (std::vector<std::int32_t>{20, 30}));

    tab->startProfileRename(5);
    frame();
    EXPECT_EQ(drawnRows(), (std::vector<std::int32_t>{20, 30}));
    EXPECT_EQ(tab->pageViews().renamingProfile, 5);  // drawn as the rename row, without a rectangle

    std::snprintf(tab->pageViews().profileSearch.query, sizeof tab->pageViews().profileSearch.query, "%s", "   ");
    frame();
    EXPECT_EQ(drawnRows().size(), 50u);  // spaces match every name; the rename row has no rectangle

    tab->pageViews().renamingProfile = -1;
    std::snprintf(tab->pageViews().profileSearch.query, sizeof tab->pageViews().profileSearch.query, "%s", "late");
    tab->library().profiles().pop_back();  // 50 rows: no field, and the query is dropped
    frame();
    EXPECT_STREQ(tab->pageViews().profileSearch.query, "");
    EXPECT_EQ(drawnRows().size(), 50u);
}

TEST_F(SystemEqProfilesColumn, PresetFilesAndMeasurementsDraggedOntoARowLandInThatProfile) {
    const std::string eq = "Preamp: -3 dB\nFilter 1: ON PK Fc 1000 Hz Gain 2 dB Q 1\n";
    const DragItem first(presetFile("Night.txt", eq), ItemType::PresetFile);
    const DragItem broken(presetFile("Broken.txt", "no filters here\n"), ItemType::PresetFile);
    const DragItem second(presetFile("Main.txt", eq), ItemType::PresetFile);
    dropAt({first, broken, second}, rowCentre(0));
    ASSERT_EQ(tab->library().selectedProfile(), 0);
    std::vector<std::string> names;
    for (const Preset& preset : tab->library().profiles()[0].presets) names.push_back(preset.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Main", "Night", "Main (2)"}));  // the broken file is skipped
    EXPECT_EQ(tab->library().profiles()[0].activePresetIndex, 2);
    EXPECT_FLOAT_EQ(tab->library().profiles()[0].presets[2].preamp, -3.0f);

    Measurement phones;
    phones.name = "Phones";
    phones.frequencies = {20.0f, 1000.0f, 20000.0f};
    phones.levelsDb = {1.0f, 2.0f, 3.0f};
    const std::filesystem::path file = folder.path() / "phones.txt";
    std::ofstream(file) << writeMeasurementText(phones, false);
    dropAt({DragItem(file, ItemType::Measurement)}, rowCentre(1));
    DragDrop::clearDrag();  // as the shell does once a drag has ended
    EXPECT_FALSE(tab->library().profiles()[1].measurementId.empty());
    EXPECT_EQ(tab->library().selectedProfile(), 0);

    // Dragged away, a row travels as its profile.
    const ImVec2 from = rowCentre(1);
    pointer(from, false);
    pointer(from, true);
    for (float dx = 10; dx <= 40 && !DragDrop::isDragging(); dx += 10) pointer(ImVec2(from.x + dx, from.y), true);
    ASSERT_TRUE(DragDrop::isDragging());
    EXPECT_EQ(DragDrop::currentItem().type, ItemType::ProfileFile);
    EXPECT_EQ(DragDrop::currentItem().value, DragDrop::systemProfileId(tab->library().profiles()[1].id));
    pointer(from, false);

    tab = fixture.make();
    EXPECT_EQ(tab->library().profiles()[0].presets.size(), 3u);
}

}  // namespace profiles_column_test_cases
}  // namespace zemb
