// The "EQ PRESETS" tile in real frames: "+ New" adds a numbered preset renamed inline, a typed
// letter scrolls to its first preset, a file dropped below the rows becomes a preset, a right
// click opens the preset editor, Save As copies a preset under a typed name, and a click on
// another preset while the active one is edited asks first.
#include <imgui.h>
#include <imgui_internal.h>

#include <SDL.h>

#include <fstream>

#include "headless_ui_context.hpp"
#include "measurements/measurement_text.hpp"
#include "native_ui/drag_drop/drag_items.hpp"
#include "native_ui/popup_menu.hpp"
#include "page_frames.hpp"
#include "storage/json_files.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/autoeq/autoeq_runs.hpp"
#include "tabs/system_eq/imports/file_imports.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "ui/theme.hpp"
#include "ui/theme_state.hpp"
#include "widgets/widget_style.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"
#include "tabs/system_eq/model/preset_list.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"

namespace zemb {
namespace presets_tile_test_cases {

using DragDrop::DragItem;
using DragDrop::ItemType;
using test::peak;
using test::presetNamed;

constexpr float kWidth = test::PageFrames::kWidth;

class SystemEqPresetsTile : public ::testing::Test {
protected:
    void SetUp() override {
        setCurrentTheme(currentTheme(), Theme{});
        for (int key = 0; key < ImGuiKey_COUNT; ++key) ImGui::GetIO().KeyMap[key] = key;  // keys by their own index
        test::writeProfile(section, "Phones",
                           {presetNamed("Preset 1", {peak(1000, 3)}), presetNamed("Preset 3"), presetNamed("Night")});
        tab = fixture.make();
        frame();
        frame();
    }
    void TearDown() override { DragDrop::clearDrag(); }

    void frame(const std::vector<DragItem>& dragged = {}) { page.frame(dragged); }
    void pointer(ImVec2 at, bool down, const std::vector<DragItem>& dragged = {}) { page.pointer(at, down, dragged); }
    void click(ImVec2 at) { page.click(at); }
    void key(int which) { page.key(which); }
    void type(const char* text) { page.type(text); }
    const ImGuiWindow* window(std::string_view prefix) const { return test::PageFrames::window(prefix); }
    // The centre of a preset's row as drawn now, found by moving the pointer down the list.
    ImVec2 rowCentre(std::int32_t preset) {
        const system_eq::DropRect list = tab->pageViews().dropTargets.presets;
        float top = -1, bottom = -1;
        for (float y = list.y0 + 1; y < list.y1; y += 2) {
            pointer(ImVec2(list.x0 + 60, y), false);
            if (tab->pageViews().hoveredPresetRow == preset) {
                if (top < 0) top = y;
                bottom = y;
            } else if (top >= 0) {
                break;
            }
        }
        return top < 0 ? ImVec2(-1, -1) : ImVec2(list.x0 + 60, 0.5f * (top + bottom));
    }
    void rightClick(ImVec2 at) {
        ImGui::GetIO().MousePos = at;
        ImGui::GetIO().MouseDown[ImGuiMouseButton_Right] = true;
        frame();
        ImGui::GetIO().MouseDown[ImGuiMouseButton_Right] = false;
        frame();
    }
    // Presses "+ New" in the tile's header (found by walking in from its right edge).
    void pressNew() {
        const ImGuiWindow* tile = window("##presets_panel");
        ASSERT_NE(tile, nullptr);
        const std::size_t before = tab->library().activeProfile()->presets.size();
        const float y = tile->Pos.y + 0.5f * widgets::tileHeaderHeight();
        for (float x = tile->Pos.x + tile->Size.x - 4;
             x > tile->Pos.x && tab->library().activeProfile()->presets.size() == before; x -= 4)
            click(ImVec2(x, y));
        ASSERT_EQ(tab->library().activeProfile()->presets.size(), before + 1);
    }
    void openEditor(std::int32_t preset) {
        const ImVec2 at = rowCentre(preset);
        ASSERT_GT(at.y, 0.0f);
        rightClick(at);
        frame();
        ASSERT_TRUE(tab->pageViews().presetEditor.open);
    }
    // Where a button of the open preset editor is: the pointer goes down the editor's column
    // until the button of that label is under it. `action` is the button's place among the
    // editor's own actions (Save As, Favorite, ...; -1 for the fixed buttons): they stand two
    // to a row, the odd ones on the right.
    ImVec2 editorButton(const char* label, int action = -1) {
        const ImGuiWindow* body = nullptr;
        for (const ImGuiWindow* candidate : ImGui::GetCurrentContext()->Windows) {
            const std::string_view name = candidate->Name;
            if (candidate->Active && name.find("##curve_editor_tile") != std::string_view::npos &&
                name.substr(name.rfind('/') + 1).starts_with("##body"))
                body = candidate;
        }
        if (!body) return {-1, -1};
        const std::string id = std::string("##sb_") + label;
        const ImGuiID seed = action >= 0 ? ImHashData(&action, sizeof action, body->ID) : body->ID;
        const ImGuiID wanted = ImHashStr(id.c_str(), 0, seed);
        const ImVec2 origin = body->Pos, size = body->Size;
        const float x = origin.x + size.x * (action >= 0 && action % 2 == 1 ? 0.75f : 0.25f);
        for (float y = origin.y + 2; y < origin.y + size.y; y += 4) {
            pointer(ImVec2(x, y), false);
            if (ImGui::GetCurrentContext()->HoveredId == wanted) return {x, y};
        }
        return {-1, -1};
    }
    void pressEditorButton(const char* label, int action = -1) {
        const ImVec2 at = editorButton(label, action);
        ASSERT_GT(at.y, 0.0f) << label;
        click(at);
        frame();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Preset& preset : tab->library().activeProfile()->presets) out.push_back(preset.name);
        return out;
    }

    HeadlessUiContext ui;
    test::WithoutRoleFonts plainFonts;
    test::TemporaryFolder folder{"system-eq-presets-tile"};
    std::filesystem::path section = folder.path() / "System EQ";
    test::SystemEqTabFixture fixture{section};
    std::unique_ptr<SystemEQTab> tab;
    test::PageFrames page{tab};
};

TEST_F(SystemEqPresetsTile, NewAddsTheNextNumberMadeUniqueAndItsNameIsTypedInPlace) {
    pressNew();
    // Three presets: "Preset 4" is free.
    EXPECT_EQ(names().back(), "Preset 4");
    tab->presetList().deletePreset(3);
    tab->presetList().deletePreset(2);  // two left, named Preset 1 and Preset 3: "Preset 3" is taken
    frame();
    pressNew();
    EXPECT_EQ(names(), (std::vector<std::string>{"Preset 1", "Preset 3", "Preset 3 (2)"}));
    EXPECT_EQ(tab->library().activeProfile()->activePresetIndex, 2);
    EXPECT_EQ(tab->pageViews().renamingPreset, 2);
    frame();  // the editor takes the keyboard and selects its text
    frame();
    type("Evening");
    key(ImGuiKey_Enter);
    EXPECT_EQ(tab->pageViews().renamingPreset, -1);
    EXPECT_EQ(names().back(), "Evening");

    tab = fixture.make();  // written at once
    EXPECT_EQ(tab->library().activeProfile()->presets.back().name, "Evening");
}

TEST_F(SystemEqPresetsTile, ATypedLetterScrollsToItsFirstPresetAndSelectsNothing) {
    Profile& profile = *tab->library().activeProfile();
    for (int i = 0; i < 40; ++i) {
        if (i == 20) {
            profile.presets.push_back(presetNamed("  guitar"));  // leading spaces do not count
            profile.presets.push_back(presetNamed("Gentle"));
        }
        profile.presets.push_back(presetNamed("Alpha " + std::to_string(i)));
    }
    tab->library().presetSort() = 1;  // by date: the ids carry none, so the profile's order
    frame();
    const system_eq::DropRect list = tab->pageViews().dropTargets.presets;
    const ImGuiWindow* scroll = window("##presets_scroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->Scroll.y, 0.0f);

    pointer(ImVec2(list.x0 + 60, list.y0 + 10), false);
    ImGui::GetIO().KeyCtrl = true;
    key(SDL_SCANCODE_G);
    ImGui::GetIO().KeyCtrl = false;
    EXPECT_EQ(window("##presets_scroll")->Scroll.y, 0.0f);  // Ctrl held: nothing

    key(SDL_SCANCODE_G);
    frame();
    EXPECT_GT(window("##presets_scroll")->Scroll.y, 0.0f);
    EXPECT_EQ(tab->library().activeProfile()->activePresetIndex, 0);  // nothing selected
    // The first "g" preset in display order is now the top row of the list.
    pointer(ImVec2(list.x0 + 60, list.y0 + 3), false);
    ASSERT_GE(tab->pageViews().hoveredPresetRow, 0);
    EXPECT_EQ(tab->library().activeProfile()->presets[static_cast<std::size_t>(tab->pageViews().hoveredPresetRow)].name,
              "  guitar");
}

// The letter is the one the key types in the keyboard's layout, not the one at its US place: on
// AZERTY the key at A's place types "q", the one at Q's place types "a", and the one at M's place
// types a comma, no letter.
TEST_F(SystemEqPresetsTile, TheTypedLetterIsTheOneTheLayoutGives) {
    Profile& profile = *tab->library().activeProfile();
    for (int i = 0; i < 40; ++i) {
        if (i == 20) profile.presets.push_back(presetNamed("Quiet"));
        if (i == 30) profile.presets.push_back(presetNamed("Mellow"));
        profile.presets.push_back(presetNamed("Alpha " + std::to_string(i)));
    }
    tab->library().presetSort() = 1;  // by date: the ids carry none, so the profile's order
    frame();
    const system_eq::DropRect list = tab->pageViews().dropTargets.presets;
    const auto topRow = [&] {
        pointer(ImVec2(list.x0 + 60, list.y0 + 3), false);
        const std::int32_t row = tab->pageViews().hoveredPresetRow;
        return row < 0 ? std::string() : tab->library().activeProfile()->presets[static_cast<std::size_t>(row)].name;
    };
    pointer(ImVec2(list.x0 + 60, list.y0 + 10), false);
    page.layoutKey(SDL_SCANCODE_M, SDLK_COMMA);
    frame();
    EXPECT_EQ(topRow(), "Preset 1");
    pointer(ImVec2(list.x0 + 60, list.y0 + 10), false);
    page.layoutKey(SDL_SCANCODE_A, SDLK_q);
    frame();
    EXPECT_EQ(topRow(), "Quiet");
    pointer(ImVec2(list.x0 + 60, list.y0 + 10), false);
    page.layoutKey(SDL_SCANCODE_Q, SDLK_a);
    frame();
    EXPECT_EQ(topRow(), "Alpha 0");
}

TEST_F(SystemEqPresetsTile, APresetFileDroppedBelowTheRowsBecomesAPreset) {
    const std::filesystem::path file = folder.path() / "Dropped.txt";
    std::ofstream(file) << "Preamp: -4 dB\nFilter 1: ON PK Fc 200 Hz Gain 3 dB Q 1\n";
    const system_eq::DropRect list = tab->pageViews().dropTargets.presets;
    const ImVec2 below(list.x0 + 60, list.y1 - 12);
    EXPECT_LT(rowCentre(2).y, below.y - 20);  // the point lies under the last row
    page.dropAt({DragItem(file, ItemType::PresetFile)}, below);
    DragDrop::clearDrag();
    for (int i = 0; i < 5; ++i) frame();
    ASSERT_EQ(names().size(), 4u);
    EXPECT_EQ(names().back(), "Dropped");
    EXPECT_FLOAT_EQ(tab->library().activeProfile()->presets.back().preamp, -4.0f);
}

TEST_F(SystemEqPresetsTile, ARightClickOpensTheEditorWhoseNameAppliesWhenItCloses) {
    const ImVec2 at = rowCentre(1);
    ASSERT_GT(at.y, 0.0f);
    rightClick(at);
    ASSERT_TRUE(tab->pageViews().presetEditor.open);
    EXPECT_EQ(tab->pageViews().presetEditor.presetId, tab->library().activeProfile()->presets[1].id);
    EXPECT_STREQ(tab->pageViews().presetEditor.name, "Preset 3");
    EXPECT_EQ(tab->pageViews().presetEditor.anchorX, at.x);
    frame();
    std::snprintf(tab->pageViews().presetEditor.name, sizeof tab->pageViews().presetEditor.name, "%s", "Late");
    click(ImVec2(kWidth - 300, 300));  // outside the popup: it closes and keeps the name
    frame();
    EXPECT_FALSE(tab->pageViews().presetEditor.open);
    EXPECT_EQ(names()[1], "Late");

    // An emptied name keeps the old one.
    tab->presetList().openPresetEditor(1, at.x, at.y);
    frame();
    tab->pageViews().presetEditor.name[0] = '\0';
    click(ImVec2(kWidth - 300, 300));
    frame();
    EXPECT_EQ(names()[1], "Late");
    tab = fixture.make();
    EXPECT_EQ(tab->library().activeProfile()->presets[1].name, "Late");
}

TEST_F(SystemEqPresetsTile, SaveAsPutsTheEditsIntoANamedCopyAndLeavesTheSourceAsSaved) {
    tab->library().activePreset()->bands[0].gainDb = 9.0f;
    tab->editMarks().markBandsEdited(false);
    tab->pageViews().saveAsState.sourcePreset = 0;
    std::snprintf(tab->pageViews().saveAsState.name, sizeof tab->pageViews().saveAsState.name, "%s", "Preset 1");
    tab->pageViews().saveAsState.openRequest = true;  // as the editor's "Save As" leaves it
    frame();
    frame();
    type("Loud");  // the whole name was selected
    key(ImGuiKey_Enter);
    EXPECT_EQ(tab->pageViews().saveAsState.sourcePreset, -1);
    ASSERT_EQ(names(), (std::vector<std::string>{"Preset 1", "Preset 3", "Night", "Loud"}));
    const Profile& profile = *tab->library().activeProfile();
    EXPECT_EQ(profile.activePresetIndex, 3);
    EXPECT_FLOAT_EQ(profile.presets[0].bands[0].gainDb, 3.0f);
    EXPECT_FLOAT_EQ(profile.presets[3].bands[0].gainDb, 9.0f);
    EXPECT_NE(profile.presets[3].id, profile.presets[0].id);
    EXPECT_FALSE(tab->editMarks().isPresetUnsaved(profile.presets[0]));

    // An empty name saves nothing; Escape dismisses the dialog.
    tab->pageViews().saveAsState = {1, true, false, {}};
    frame();
    frame();
    key(ImGuiKey_Enter);
    EXPECT_EQ(names().size(), 4u);
    key(ImGuiKey_Escape);
    EXPECT_EQ(tab->pageViews().saveAsState.sourcePreset, -1);

    // Duplicating twice gives two copies of one name.
    tab->presetList().duplicatePreset(1);
    tab->presetList().duplicatePreset(1);
    EXPECT_EQ(names()[4], "Preset 3 Copy");
    EXPECT_EQ(names()[5], "Preset 3 Copy");
    tab = fixture.make();
    EXPECT_EQ(tab->library().activeProfile()->presets.size(), 6u);
}

// The editor's own buttons, pressed with the pointer: each acts on the preset it was opened for
// and writes the profile at once.
TEST_F(SystemEqPresetsTile, TheEditorsButtonsDuplicateSaveAsMarkSendAndDelete) {
    std::vector<ResponseCurve> sent;
    tab->hooks().curveToEqualizer = [&](const ResponseCurve& curve) { sent.push_back(curve); };

    openEditor(1);
    pressEditorButton("Duplicate");
    EXPECT_FALSE(tab->pageViews().presetEditor.open);
    EXPECT_EQ(names(), (std::vector<std::string>{"Preset 1", "Preset 3", "Night", "Preset 3 Copy"}));

    openEditor(2);
    pressEditorButton("Save As", 0);
    EXPECT_EQ(tab->pageViews().saveAsState.sourcePreset, 2);
    frame();
    type("Late");  // the dialog opened with the whole name selected
    key(ImGuiKey_Enter);
    EXPECT_EQ(names().back(), "Late");
    EXPECT_EQ(tab->library().activeProfile()->activePresetIndex, 4);

    openEditor(0);
    pressEditorButton("Favorite", 1);
    EXPECT_TRUE(tab->library().activeProfile()->presets[0].favorite);

    // More options offers the White Line: the profile has no measurement, so it is the bands alone.
    openEditor(0);
    pressEditorButton("More options");
    ASSERT_TRUE(native_ui::menuService().isOpen());
    native_ui::menuService().finish(2);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "Phones - Preset 1 White Line");
    EXPECT_EQ(sent[0].freqsHz, tab->curves().frequencyGrid());
    const auto peakAt = std::max_element(sent[0].spl.begin(), sent[0].spl.end()) - sent[0].spl.begin();
    EXPECT_NEAR(sent[0].freqsHz[static_cast<std::size_t>(peakAt)], 1000.0f, 20.0f);
    EXPECT_NEAR(sent[0].spl[static_cast<std::size_t>(peakAt)], 3.0f, 0.05f);

    openEditor(3);
    pressEditorButton("Delete");
    EXPECT_EQ(names(), (std::vector<std::string>{"Preset 1", "Preset 3", "Night", "Late"}));

    tab = fixture.make();
    EXPECT_EQ(names(), (std::vector<std::string>{"Preset 1", "Preset 3", "Night", "Late"}));
    EXPECT_TRUE(tab->library().activeProfile()->presets[0].favorite);
}

// A favourite renamed in place keeps its star before the name field, as its row shows it.
TEST_F(SystemEqPresetsTile, AFavouriteRenamedInPlaceKeepsItsMark) {
    tab->library().activeProfile()->presets[2].favorite = true;
    frame();
    // Where the field's text begins: the text cursor's place once Home put it before the name.
    const auto fieldLeft = [&](std::int32_t preset) {
        tab->pageViews().renamingPreset = preset;
        tab->pageViews().renameFocusPending = true;
        std::snprintf(tab->pageViews().renameBuffer, sizeof tab->pageViews().renameBuffer, "%s", "Same");
        frame();
        frame();
        key(ImGuiKey_Home);
        const float left = ImGui::GetCurrentContext()->PlatformImePos.x;
        key(ImGuiKey_Escape);
        tab->pageViews().renamingPreset = -1;
        frame();
        return left;
    };
    const float plain = fieldLeft(1), favourite = fieldLeft(2);
    ASSERT_GT(plain, 0.0f);
    EXPECT_GT(favourite, plain + 5.0f);
}

// A run's preset deleted while the run animates, with another preset of the profile renamed to
// its name: the run ends there and nothing is saved; the renamed preset keeps its own bands, in
// memory and on disk. (A tiny frame time holds the animation while the user's edits land.)
TEST_F(SystemEqPresetsTile, AnAutoEQRunWhosePresetIsDeletedEndsAndLeavesAPresetOfItsNameAlone) {
    const auto fixtureFile = [](const char* name) {
        return std::filesystem::path(ZEMB_FIXTURES_DIR) / (std::string(name) + ".csv");
    };
    ASSERT_TRUE(tab->fileImports().importMeasurement(loadMeasurementFileDefaults(fixtureFile("akg-k701"))));
    frame();
    frame();
    ImGui::GetIO().DeltaTime = 1e-6f;
    const system_eq::DropRect list = tab->pageViews().dropTargets.presets;
    page.dropAt({DragItem(ItemType::Measurement, pathToUtf8(fixtureFile("target-harman-over-ear-2018")))},
                ImVec2(list.x0 + 60, list.y1 - 12));
    DragDrop::clearDrag();
    ASSERT_TRUE(tab->autoEQRuns().run().active);
    ASSERT_EQ(names().size(), 4u);
    const std::string fitted = names()[3];

    openEditor(0);
    std::snprintf(tab->pageViews().presetEditor.name, sizeof tab->pageViews().presetEditor.name, "%s", fitted.c_str());
    click(ImVec2(kWidth - 300, 300));  // outside the editor: it closes and keeps the name
    frame();
    ASSERT_EQ(names(), (std::vector<std::string>{fitted, "Preset 3", "Night", fitted}));
    openEditor(3);
    ASSERT_TRUE(tab->autoEQRuns().run().active) << "the run ended before its preset was deleted";
    pressEditorButton("Delete");
    ASSERT_EQ(names(), (std::vector<std::string>{fitted, "Preset 3", "Night"}));

    ImGui::GetIO().DeltaTime = 0.25f;
    for (int i = 0; i < 200 && tab->autoEQRuns().run().active; ++i) {
        tab->autoEQRuns().waitForRunFit();
        frame();
    }
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    EXPECT_FALSE(tab->autoEQRuns().run().active);
    EXPECT_NE(tab->statusText.text(), "AutoEQ: saved preset \"" + fitted + "\".");
    const std::unique_ptr<SystemEQTab> disk = fixture.make();
    for (const SystemEQTab* shown : {tab.get(), disk.get()}) {
        const Profile& profile = *shown->library().activeProfile();
        ASSERT_EQ(profile.presets.size(), 3u);
        ASSERT_EQ(profile.presets[0].bands.size(), 1u);
        EXPECT_FLOAT_EQ(profile.presets[0].bands[0].gainDb, 3.0f);
    }
}

// Deleting moves the active preset as the remaining list asks.
struct DeleteCase {
    std::int32_t active, deleted, expected;
};
std::string deleteCaseName(const ::testing::TestParamInfo<DeleteCase>& info) {
    static const char* const kNames[] = {"Last", "Middle", "Before", "After"};
    return kNames[info.index];
}
class SystemEqPresetDelete : public SystemEqPresetsTile, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(SystemEqPresetDelete, KeepsTheActivePresetWhereTheListLeavesIt) {
    const DeleteCase c = GetParam();
    tab->selectPreset(c.active);
    tab->presetList().deletePreset(c.deleted);
    EXPECT_EQ(tab->library().activeProfile()->activePresetIndex, c.expected);
    EXPECT_EQ(names().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SystemEqPresetDelete,
                         ::testing::Values(DeleteCase{2, 2, 1},    // the last one: the new last
                                           DeleteCase{1, 1, 1},    // in the middle: the one moved up
                                           DeleteCase{2, 0, 1},    // before it: one down
                                           DeleteCase{0, 2, 0}),   // after it: unchanged
                         deleteCaseName);

TEST_F(SystemEqPresetsTile, AClickOnAnotherPresetWhileEditedAsksAtTheRow) {
    tab->library().activePreset()->bands[0].gainDb = 7.0f;
    tab->editMarks().markBandsEdited(false);
    frame();
    const ImVec2 at = rowCentre(2);
    click(at);
    EXPECT_EQ(tab->presetList().pendingPresetSwitch().index, 2);
    EXPECT_LE(tab->presetList().pendingPresetSwitch().y0, at.y);
    EXPECT_GE(tab->presetList().pendingPresetSwitch().y1, at.y);
    EXPECT_EQ(tab->library().activeProfile()->activePresetIndex, 0);  // waits for the answer
    frame();
    key(ImGuiKey_Enter);  // "Save" is the default
    EXPECT_EQ(tab->presetList().pendingPresetSwitch().index, -1);
    EXPECT_EQ(tab->library().activeProfile()->activePresetIndex, 2);
    EXPECT_FALSE(tab->editMarks().isPresetUnsaved(tab->library().activeProfile()->presets[0]));
    EXPECT_FLOAT_EQ(tab->library().activeProfile()->presets[0].bands[0].gainDb, 7.0f);

    // With Shift held a click chooses nothing.
    ImGui::GetIO().KeyShift = true;
    click(rowCentre(1));
    ImGui::GetIO().KeyShift = false;
    EXPECT_EQ(tab->library().activeProfile()->activePresetIndex, 2);
}

// One file dragged onto the graph is imported by what it is, whatever kind the drag said: a
// preset text becomes a preset.
TEST_F(SystemEqPresetsTile, OneFileDroppedOnTheGraphIsImportedByWhatItIs) {
    const std::filesystem::path file = folder.path() / "Graph drop.txt";
    std::ofstream(file) << "Preamp: -2 dB\nFilter 1: ON PK Fc 500 Hz Gain 2 dB Q 1\n";
    const system_eq::DropRect graph = tab->pageViews().dropTargets.graph;
    ASSERT_TRUE(graph.valid);
    page.dropAt({DragItem(file, ItemType::OtherFile)}, ImVec2((graph.x0 + graph.x1) / 2, (graph.y0 + graph.y1) / 2));
    DragDrop::clearDrag();
    for (int i = 0; i < 5; ++i) frame();
    ASSERT_EQ(names().size(), 4u);
    EXPECT_EQ(names().back(), "Graph drop");
    EXPECT_FLOAT_EQ(tab->library().activeProfile()->presets.back().preamp, -2.0f);
}

}  // namespace presets_tile_test_cases
}  // namespace zemb
