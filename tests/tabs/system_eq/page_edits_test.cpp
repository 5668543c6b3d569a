// Edits on the System EQ page in real frames, each kept where it belongs: a band row writes back
// only what it changed, Ctrl+Z and Ctrl+Y step through the edits without leaving the band or
// correction side being edited, an import saves its preset and nothing else, an AutoEQ run
// fills the preset it made in its own profile while the user goes to another, and the bands
// tile's rows follow frequency, erase a band keeping the selection and hold a band off with Ctrl.
#include <imgui.h>
#include <imgui_internal.h>

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <future>

#include "graph/band_handles.hpp"
#include "graph/curve_sampling.hpp"
#include "app.hpp"
#include "headless_ui_context.hpp"
#include "input_pass_split.hpp"
#include "measurement_test_support.hpp"
#include "graph/graph_display_settings.hpp"
#include "sources/source_identity.hpp"
#include "sources/source_registry_store.hpp"
#include "measurements/viewing_compensation.hpp"
#include "measurements/measurement_text.hpp"
#include "native_ui/drag_drop/drag_items.hpp"
#include "page_frames.hpp"
#include "storage/json_files.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/autoeq/autoeq_runs.hpp"
#include "tabs/system_eq/imports/file_imports.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/model/correction_list.hpp"
#include "tabs/system_eq/model/profile_editing.hpp"
#include "tabs/system_eq/model/profile_measurements.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"
#include "tabs/system_eq/undo/undo_steps.hpp"
#include "tabs/system_eq/views/graph_panel_state.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "ui/theme.hpp"
#include "ui/theme_state.hpp"
#include "widgets/band_table.hpp"
#include "widgets/colour_editor.hpp"
#include "widgets/graph_toolbar.hpp"
#include "widgets/undo_shortcut.hpp"

namespace zemb {
namespace page_edits_test_cases {

using DragDrop::DragItem;
using DragDrop::ItemType;
using test::peak;
using test::presetNamed;

std::filesystem::path fixtureFile(const std::string& name) {
    return std::filesystem::path(ZEMB_FIXTURES_DIR) / (name + ".csv");
}

class SystemEqPageEdits : public ::testing::Test {
protected:
    void SetUp() override {
        setCurrentTheme(currentTheme(), Theme{});
        test::PageFrames::useWindowKeyMap();
    }
    void TearDown() override {
        DragDrop::clearDrag();
        // The colour editor's claim counts this context's frames; the next case starts at frame 0.
        widgets::colorEditorShortcutFrame = claimedFrame;
    }

    // The page, once the tile strip has settled at the height its tiles ask for.
    void open() {
        tab = fixture.make();
        for (int i = 0; i < 5; ++i) frame();
    }
    // The page with a channel correction of these left bands, its left side edited in the bands tile.
    void openLeftCorrection(std::vector<EQBand> leftBands) {
        tab = fixture.make();
        ChannelCorrection correction;
        correction.name = "Pair";
        correction.leftBands = std::move(leftBands);
        tab->library().activeProfile()->channelCorrections = {correction};
        frame();
        frame();
        tab->corrections().editCorrectionSide(0, 0);
        for (int i = 0; i < 4; ++i) frame();  // the strip settles again
    }
    void frame(const std::vector<DragItem>& dragged = {}) { page.frame(dragged); }
    void click(ImVec2 at) { page.click(at); }
    void chord(int key, bool shift = false) { page.chord(key, shift); }

    // The rows of the bands tile as last drawn.
    const ImGuiWindow* bandRows() const {
        const ImGuiWindow* rows = test::PageFrames::window("##system_band_rows");
        return rows ? rows : test::PageFrames::window("##system_eq_band_rows");
    }
    // Where an item of a stored band's row is ("##en" the number chip, "##g" gain, "##q" Q),
    // found by moving the pointer along the row; rows are listed by frequency.
    ImVec2 bandItem(std::int32_t band, std::int32_t shownAt, const char* item) {
        const ImGuiWindow* rows = bandRows();
        if (!rows) return {-1, -1};
        const ImGuiID scope = ImHashStr("band", 0, ImHashData(&band, sizeof band, rows->ID));
        const float y = rows->Pos.y + (static_cast<float>(shownAt) + 0.5f) * widgets::bandTableRowHeight();
        return page.findAlong(rows, y, ImHashStr(item, 0, scope));
    }
    // A header control of the bands tile, found along its header lines.
    ImVec2 bandsTileControl(const char* id) {
        const ImGuiWindow* tile = test::PageFrames::window("##bands_tile");
        if (!tile) return {-1, -1};
        for (float y = tile->Pos.y + 2; y < tile->Pos.y + 60; y += 4)
            if (const ImVec2 at = page.findAlong(tile, y, ImHashStr(id, 0, tile->ID)); at.y > 0) return at;
        return {-1, -1};
    }
    // A right button press over a point (the frame that acts on it), then its release.
    void rightPress(ImVec2 at) {
        ImGui::GetIO().MousePos = at;
        ImGui::GetIO().MouseDown[ImGuiMouseButton_Right] = true;
        frame();
    }
    void rightRelease() {
        ImGui::GetIO().MouseDown[ImGuiMouseButton_Right] = false;
        frame();
    }
    void toggleBand(std::int32_t band, std::int32_t shownAt) {
        const ImVec2 chip = bandItem(band, shownAt, "##en");
        ASSERT_GT(chip.y, 0.0f);
        click(chip);
        frame();
    }
    // Types a value into a cell: a double click opens its text, which is replaced.
    void typeInto(ImVec2 cell, const char* text) {
        click(cell);
        click(cell);
        chord(SDL_SCANCODE_A);
        page.type(text);
        page.key(SDL_SCANCODE_RETURN);
        frame();
    }
    ImVec2 presetRow(std::int32_t preset) {
        const system_eq::DropRect list = tab->pageViews().dropTargets.presets;
        for (float y = list.y0 + 1; y < list.y1; y += 3) {
            page.pointer(ImVec2(list.x0 + 60, y), false);
            if (tab->pageViews().hoveredPresetRow == preset) return {list.x0 + 60, y + 3};
        }
        return {-1, -1};
    }
    // Where the pointer finds the item named `id` in the window or one of its child windows,
    // trying lines across it from the top.
    ImVec2 findInWindow(const ImGuiWindow* window, const char* id) {
        std::vector<ImGuiID> ids;
        for (const ImGuiWindow* candidate : ImGui::GetCurrentContext()->Windows)
            if (candidate->RootWindow == window) ids.push_back(ImHashStr(id, 0, candidate->ID));
        for (float y = window->Pos.y + 2; y < window->Pos.y + window->Size.y; y += 3)
            for (const float across : {0.5f, 0.65f, 0.8f, 0.95f}) {
                const ImVec2 at(window->Pos.x + across * window->Size.x, y);
                page.pointer(at, false);
                if (std::find(ids.begin(), ids.end(), ImGui::GetCurrentContext()->HoveredId) != ids.end()) return at;
            }
        return {-1, -1};
    }
    ImVec2 findNumberedInWindow(const ImGuiWindow* window, int number, const char* label) {
        const ImGuiID id = ImHashStr(label, 0, ImHashData(&number, sizeof number, window->ID));
        for (float y = window->Pos.y + 2; y < window->Pos.y + window->Size.y; y += 3) {
            const ImVec2 at(window->Pos.x + window->Size.x / 2, y);
            page.pointer(at, false);
            if (ImGui::GetCurrentContext()->HoveredId == id) return at;
        }
        return {-1, -1};
    }
    // The page on one profile whose measurement falls from 4 dB at 20 Hz to -4 dB at 20 kHz,
    // measured on `rig` (none for Unknown).
    void openWithMeasurement(RigFamily rig) {
        test::writeProfile(section, "Phones", {presetNamed("Main", {peak(1000, 3)})});
        open();
        auto measurement = std::make_shared<Measurement>();
        measurement->name = "Phones";
        measurement->frequencies = {20.0f, 1000.0f, 20000.0f};
        measurement->levelsDb = {4.0f, 0.0f, -4.0f};
        ASSERT_TRUE(tab->profileMeasurements().assignMeasurementToProfile(0, measurement));
        if (rig != RigFamily::Unknown) { ASSERT_TRUE(tab->profileEditing().setProfileMeasurementRig(0, rig)); }
    }
    // The open pop-up at that depth (0 the first opened), or none.
    static const ImGuiWindow* openPopup(int depth) {
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        return depth < g.OpenPopupStack.Size ? g.OpenPopupStack[depth].Window : nullptr;
    }
    // A right click on the profile's row opens its "PROFILE" editor.
    void openProfileEditor(std::int32_t profile) {
        for (const auto& [index, row] : tab->pageViews().dropTargets.profileRows)
            if (index == profile) {
                const ImVec2 at((row.x0 + row.x1) / 2, (row.y0 + row.y1) / 2);
                rightPress(at);
                rightRelease();
                frame();
                return;
            }
        FAIL() << "no row for profile " << profile;
    }
    // Opens a choice row of the profile editor and picks the choice at that position.
    void chooseInProfileEditor(const char* row, int choice, const char* label) {
        const ImGuiWindow* editor = openPopup(0);
        ASSERT_NE(editor, nullptr) << "the editor is not open";
        const ImVec2 field = findInWindow(editor, row);
        ASSERT_GT(field.y, 0.0f) << "no " << row << " row";
        click(field);
        frame();
        const ImGuiWindow* list = openPopup(1);
        ASSERT_NE(list, nullptr) << "the choices did not open";
        // The list's entries are told apart by their positions, then their labels.
        const ImVec2 at = findNumberedInWindow(list, choice, label);
        ASSERT_GT(at.y, 0.0f) << "no choice " << label;
        click(at);
        frame();
    }
    const EQBand& band(std::size_t index) const { return tab->library().activePreset()->bands[index]; }
    std::filesystem::path write(const std::string& name, const std::string& text) {
        const auto path = folder.path() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    const std::int32_t claimedFrame = widgets::colorEditorShortcutFrame;
    HeadlessUiContext ui;
    test::WithoutRoleFonts plainFonts;
    test::TemporaryFolder folder{"system-eq-page-edits"};
    std::filesystem::path section = folder.path() / "System EQ";
    test::SystemEqTabFixture fixture{section};
    std::unique_ptr<SystemEQTab> tab;
    test::PageFrames page{tab};
};

}  // namespace page_edits_test_cases

using namespace page_edits_test_cases;

// A band the graph's wheel set to Q 30 stays Q 30 when it is switched off and on in its row; a
// typed value keeps what the row allows (Q to 100, gain to +24 dB) and changes nothing else.
TEST_F(SystemEqPageEdits, ABandRowWritesBackOnlyWhatItChanged) {
    test::writeProfile(section, "Phones", {presetNamed("Main", {peak(1000, 3, 30.0f)})});
    open();
    toggleBand(0, 0);
    EXPECT_FALSE(band(0).enabled);
    EXPECT_FLOAT_EQ(band(0).q, 30.0f);
    toggleBand(0, 0);
    EXPECT_TRUE(band(0).enabled);
    EXPECT_FLOAT_EQ(band(0).q, 30.0f);
    EXPECT_FLOAT_EQ(band(0).freqHz, 1000.0f);

    struct Case {
        const char* cell;
        const char* typed;
        float q, gain;
    };
    for (const Case& c : {Case{"##q", "50", 50.0f, 3.0f}, Case{"##q", "150", 100.0f, 3.0f},
                          Case{"##g", "30", 100.0f, 24.0f}}) {
        SCOPED_TRACE(std::string(c.cell) + " " + c.typed);
        const ImVec2 cell = bandItem(0, 0, c.cell);
        ASSERT_GT(cell.y, 0.0f);
        typeInto(cell, c.typed);
        EXPECT_FLOAT_EQ(band(0).q, c.q);
        EXPECT_FLOAT_EQ(band(0).gainDb, c.gain);
        EXPECT_FLOAT_EQ(band(0).freqHz, 1000.0f);
        EXPECT_TRUE(band(0).enabled);
    }
}

// Ctrl+Z undoes and Ctrl+Y or Ctrl+Shift+Z redo, read by the keys' names; the R and Q keys, a
// shortcut without Ctrl, and any shortcut while a popup is open or the colour editor holds the
// keys do nothing. An edit still settling is its own step before an undo and before a redo, and
// a settling edit asks for the frame that records it.
TEST_F(SystemEqPageEdits, UndoAndRedoFollowTheirKeys) {
    test::writeProfile(section, "Phones", {presetNamed("Main", {peak(1000, 3), peak(3000, -2)}), presetNamed("Night")});
    open();
    fixture.frameRequests.clear();
    toggleBand(0, 0);
    ASSERT_FALSE(band(0).enabled);
    EXPECT_NE(std::find_if(fixture.frameRequests.begin(), fixture.frameRequests.end(),
                           [](double seconds) { return std::fabs(seconds - 0.35) < 1e-9; }),
              fixture.frameRequests.end());
    fixture.time += 0.1;
    frame();

    struct Step {
        const char* keys;
        int key;
        bool ctrl, shift;
        bool enabledAfter;
    };
    const Step steps[] = {
        {"Ctrl+R", SDL_SCANCODE_R, true, false, false}, {"Ctrl+Z", SDL_SCANCODE_Z, true, false, true},
        {"Ctrl+Q", SDL_SCANCODE_Q, true, false, true},  {"Ctrl+Y", SDL_SCANCODE_Y, true, false, false},
        {"Z", SDL_SCANCODE_Z, false, false, false},     {"Ctrl+Z", SDL_SCANCODE_Z, true, false, true},
        {"Ctrl+Shift+Z", SDL_SCANCODE_Z, true, true, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.keys);
        if (step.ctrl)
            chord(step.key, step.shift);
        else
            page.key(step.key);
        EXPECT_EQ(band(0).enabled, step.enabledAfter);
    }
    EXPECT_EQ(tab->undoSteps().undoCount(), 1u);

    // The colour editor took the keys this frame or the one before: the page leaves them.
    claimUndoKeys();
    chord(SDL_SCANCODE_Z);
    EXPECT_FALSE(band(0).enabled);

    // A popup open over the page: the keys are its own.
    const ImVec2 row = presetRow(1);
    ASSERT_GT(row.y, 0.0f);
    ImGui::GetIO().MousePos = row;
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Right] = true;
    frame();
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Right] = false;
    frame();
    frame();
    ASSERT_TRUE(ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
    chord(SDL_SCANCODE_Z);
    EXPECT_FALSE(band(0).enabled);
    page.key(SDL_SCANCODE_ESCAPE);
    page.pointer(ImVec2(5, 5), false);
    click(ImVec2(5, 5));
    frame();
    ASSERT_FALSE(ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));

    // Undo, then another edit at once: Ctrl+Y records it first, so the redo list is gone and the
    // new edit stays.
    chord(SDL_SCANCODE_Z);
    ASSERT_TRUE(band(0).enabled);
    toggleBand(1, 1);
    ASSERT_FALSE(band(1).enabled);
    chord(SDL_SCANCODE_Y);
    EXPECT_TRUE(band(0).enabled);
    EXPECT_FALSE(band(1).enabled);
    chord(SDL_SCANCODE_Z);
    EXPECT_TRUE(band(1).enabled);
}

// A value typed into a band's gain after a Ctrl+click, then Ctrl+S as a quick chord whose key
// events reach the program together, the windowing library's modifier state already saying that
// Ctrl is up. The program's event path takes a pass up to the second change of a key, or up to a
// modifier's change after a key press; the frame with the S press must see Ctrl held, so the
// shortcut fires and the preset is saved. Ctrl may be let go after the S or before it.
TEST_F(SystemEqPageEdits, CtrlSAfterAValueTypedIntoAGainSavesThePreset) {
    ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;  // as the program sets it
    test::writeProfile(section, "Phones", {presetNamed("Main", {peak(1000, 3)}), presetNamed("Night")});
    open();
    const ImVec2 gain = bandItem(0, 0, "##g");
    ASSERT_GT(gain.y, 0.0f);
    const auto unsaved = [&] { return tab->editMarks().isPresetUnsaved(*tab->library().activePreset()); };
    const auto key = [](SDL_Scancode place, SDL_Keycode typed, bool down, SDL_Keymod held) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.keysym = {place, typed, static_cast<Uint16>(held), 0};
        return event;
    };
    const SDL_Event ctrlDown = key(SDL_SCANCODE_LCTRL, SDLK_LCTRL, true, KMOD_LCTRL);
    const SDL_Event ctrlUp = key(SDL_SCANCODE_LCTRL, SDLK_LCTRL, false, KMOD_NONE);
    struct Chord {
        const char* name;
        const char* typed;
        float gain;
        // Each list reaches the program at once; the next one only after a frame was drawn.
        std::vector<std::vector<SDL_Event>> arrivals;
    };
    const Chord chords[] = {
        {"Ctrl let go last", "5", 5.0f,
         {{ctrlDown, key(SDL_SCANCODE_S, SDLK_s, true, KMOD_LCTRL), key(SDL_SCANCODE_S, SDLK_s, false, KMOD_LCTRL),
           ctrlUp}}},
        {"Ctrl let go before the S, with the S press", "-2", -2.0f,
         {{ctrlDown},
          {key(SDL_SCANCODE_S, SDLK_s, true, KMOD_LCTRL), ctrlUp, key(SDL_SCANCODE_S, SDLK_s, false, KMOD_NONE)}}},
    };
    for (const Chord& chord : chords) {
        SCOPED_TRACE(chord.name);
        page.keyEvent(SDL_SCANCODE_LCTRL, SDLK_LCTRL, true, KMOD_LCTRL);
        click(gain);
        page.keyEvent(SDL_SCANCODE_LCTRL, SDLK_LCTRL, false);
        page.textEvent(chord.typed);
        page.keyEvent(SDL_SCANCODE_RETURN, SDLK_RETURN, true);
        page.keyEvent(SDL_SCANCODE_RETURN, SDLK_RETURN, false);
        frame();
        ASSERT_FLOAT_EQ(band(0).gainDb, chord.gain);
        ASSERT_TRUE(unsaved());

        SDL_SetModState(KMOD_NONE);  // the library took the whole chord from the desktop already
        InputPassSplit split;
        bool saved = false;
        for (std::vector<SDL_Event> batch : chord.arrivals) {
            while (!batch.empty()) {
                std::size_t taken = 0;
                while (taken < batch.size() && !split.holdsBack(batch[taken])) imgui_compat::processEvent(batch[taken++]);
                batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(taken));
                frame();
                split.frameDrawn();
                if (saveShortcutPressedThisFrame()) saved = tab->saveForShortcut().status == 1;
            }
        }
        EXPECT_TRUE(saved) << "Ctrl+S did nothing";
        EXPECT_FALSE(unsaved());
    }
    ImGui::GetIO().ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard;
}

// Ctrl+Z and Ctrl+Y are the keys labelled Z and Y in the keyboard's layout, wherever they sit: on
// AZERTY Z is where US keyboards have W, on QWERTZ Z and Y trade places.
TEST_F(SystemEqPageEdits, UndoAndRedoAreTheLettersOfTheLayout) {
    test::writeProfile(section, "Phones", {presetNamed("Main", {peak(1000, 3)}), presetNamed("Night")});
    open();
    toggleBand(0, 0);
    ASSERT_FALSE(band(0).enabled);
    struct Step {
        const char* keys;
        SDL_Scancode place;
        SDL_Keycode typed;
        bool enabledAfter;
    };
    const Step steps[] = {
        {"AZERTY Ctrl+W, at Z's US place", SDL_SCANCODE_Z, SDLK_w, false},
        {"AZERTY Ctrl+Z, at W's US place", SDL_SCANCODE_W, SDLK_z, true},
        {"QWERTZ Ctrl+Y, at Z's US place", SDL_SCANCODE_Z, SDLK_y, false},
        {"QWERTZ Ctrl+Z, at Y's US place", SDL_SCANCODE_Y, SDLK_z, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.keys);
        page.layoutKey(step.place, step.typed, true);
        EXPECT_EQ(band(0).enabled, step.enabledAfter);
    }
}

// An undo of a correction side's edit puts the side back and selects the preset again, so the
// bands tile shows the preset; a click on the active preset's row leaves an edited side and the
// selected band as they are.
TEST_F(SystemEqPageEdits, AnUndoSelectsThePresetAgainAndAClickOnTheActivePresetKeepsTheSide) {
    test::writeProfile(section, "Phones", {presetNamed("Main", {peak(1000, 3)}), presetNamed("Night")});
    openLeftCorrection({peak(500, 2), peak(900, -1)});
    ASSERT_TRUE(tab->library().editingCorrection());
    toggleBand(1, 1);
    const auto left = [&] { return tab->library().activeProfile()->channelCorrections[0].leftBands; };
    ASSERT_FALSE(left()[1].enabled);
    chord(SDL_SCANCODE_Z);
    EXPECT_TRUE(left()[1].enabled);
    EXPECT_EQ(tab->library().correctionSide(), -1);
    EXPECT_FALSE(tab->library().editingCorrection());
    EXPECT_EQ(tab->library().activeProfile()->activePresetIndex, 0);

    tab->corrections().editCorrectionSide(0, 0);
    for (int i = 0; i < 4; ++i) frame();
    ASSERT_TRUE(tab->library().editingCorrection());
    const ImVec2 gain = bandItem(0, 0, "##g");
    ASSERT_GT(gain.y, 0.0f);
    click(ImVec2(gain.x - 1, gain.y));  // the row, beside its gain field
    frame();
    ASSERT_EQ(tab->library().selectedBand(), 0);
    const ImVec2 active = presetRow(0);
    ASSERT_GT(active.y, 0.0f);
    click(active);
    frame();
    EXPECT_EQ(tab->library().correctionSide(), 0);
    EXPECT_EQ(tab->library().selectedBand(), 0);
    EXPECT_EQ(tab->library().activeProfile()->activePresetIndex, 0);
}

// A preset text dropped on the list is saved with its profile; another preset's unsaved edit
// stays unsaved, in memory only, and the pending settings are written with it.
TEST_F(SystemEqPageEdits, AnImportedPresetIsSavedAloneAndTheOthersStayUnsaved) {
    test::writeProfile(section, "Phones", {presetNamed("Main", {peak(1000, 3)}), presetNamed("Night")});
    open();
    toggleBand(0, 0);
    const Preset main = *tab->library().activePreset();
    ASSERT_TRUE(tab->editMarks().isPresetUnsaved(main));
    tab->library().config().swapChannels = true;
    tab->editMarks().markSettingsEdited();

    const auto file = write("Loud.txt", "Preamp: -4 dB\nFilter 1: ON PK Fc 120 Hz Gain 3 dB Q 0.8\n");
    const system_eq::DropRect list = tab->pageViews().dropTargets.presets;
    page.dropAt({DragItem(ItemType::PresetFile, pathToUtf8(file))}, ImVec2(list.x0 + 60, list.y1 - 12));
    DragDrop::clearDrag();
    for (int i = 0; i < 5; ++i) frame();
    ASSERT_EQ(tab->library().activeProfile()->presets.size(), 3u);
    EXPECT_EQ(tab->library().activePreset()->name, "Loud");
    EXPECT_TRUE(tab->editMarks().isPresetUnsaved(tab->library().activeProfile()->presets[0]));
    EXPECT_FALSE(tab->editMarks().profileDirty());

    auto disk = fixture.make();
    const Profile& stored = *disk->library().activeProfile();
    ASSERT_EQ(stored.presets.size(), 3u);
    EXPECT_EQ(stored.presets[2].name, "Loud");
    ASSERT_EQ(stored.presets[0].bands.size(), 1u);
    EXPECT_TRUE(stored.presets[0].bands[0].enabled);  // as last saved
    EXPECT_TRUE(disk->library().config().swapChannels);
}

// A target dropped on the presets list starts a run into a new preset; the user then picks another
// profile. The run ends in the preset it made, in the profile it started in, which is written;
// the other profile's presets are untouched.
TEST_F(SystemEqPageEdits, AnAutoEQRunEndsInItsOwnProfileWhenAnotherIsChosen) {
    test::writeProfile(section, "K701", {presetNamed("Hand made", {peak(1000, -2)})});
    test::writeProfile(section, "Other", {presetNamed("Main"), presetNamed("Second")});
    open();
    const std::int32_t k701 = tab->library().profiles()[0].name == "K701" ? 0 : 1;
    tab->selectProfile(k701, false);
    ASSERT_TRUE(tab->fileImports().importMeasurement(loadMeasurementFileDefaults(fixtureFile("akg-k701"))));
    frame();
    frame();
    const std::string k701Id = tab->library().activeProfile()->id;
    const system_eq::DropRect list = tab->pageViews().dropTargets.presets;
    page.dropAt({DragItem(ItemType::Measurement, pathToUtf8(fixtureFile("target-harman-over-ear-2018")))},
                ImVec2(list.x0 + 60, list.y1 - 12));
    DragDrop::clearDrag();
    ASSERT_TRUE(tab->autoEQRuns().run().active);
    ASSERT_EQ(tab->library().activeProfile()->presets.size(), 2u);
    const std::string fitted = tab->library().activeProfile()->presets[1].name;

    ImVec2 other{-1, -1};
    for (const auto& [index, rect] : tab->pageViews().dropTargets.profileRows)
        if (index != k701) other = ImVec2((rect.x0 + rect.x1) * 0.5f, (rect.y0 + rect.y1) * 0.5f);
    ASSERT_GT(other.y, 0.0f);
    click(other);
    frame();
    ASSERT_NE(tab->library().activeProfile()->id, k701Id);
    ImGui::GetIO().DeltaTime = 0.25f;
    for (int i = 0; i < 200 && tab->autoEQRuns().run().active; ++i) {
        tab->autoEQRuns().waitForRunFit();
        frame();
    }
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ASSERT_FALSE(tab->autoEQRuns().run().active);

    const auto check = [&](const SystemEQTab& t) {
        for (const Profile& profile : t.library().profiles()) {
            SCOPED_TRACE(profile.name);
            if (profile.id == k701Id) {
                ASSERT_EQ(profile.presets.size(), 2u);
                EXPECT_EQ(profile.presets[1].name, fitted);
                EXPECT_EQ(profile.presets[1].bands.size(), tab->autoEQRuns().run().resultBands.size());
                EXPECT_GE(profile.presets[1].bands.size(), 3u);
            } else {
                ASSERT_EQ(profile.presets.size(), 2u);
                EXPECT_TRUE(profile.presets[0].bands.empty());
                EXPECT_TRUE(profile.presets[1].bands.empty());
            }
        }
    };
    check(*tab);
    EXPECT_EQ(tab->statusText.text(), "AutoEQ: saved preset \"" + fitted + "\".");
    check(*fixture.make());
}

// A right click on a row erases its band: the selection stays on its band (none when it was the
// erased one), nothing stays highlighted, and a correction side's profile is written at once.
// The preamp field takes -60 to +24 dB.
TEST_F(SystemEqPageEdits, ABandErasedInItsRowKeepsTheSelectionAndThePreampKeepsItsRange) {
    struct Case {
        std::int32_t selected, erased, selectedAfter;
    };
    for (const Case& c : {Case{2, 0, 1}, Case{1, 1, -1}, Case{0, 1, 0}, Case{-1, 1, -1}}) {
        SCOPED_TRACE(std::to_string(c.selected) + " " + std::to_string(c.erased));
        test::writeProfile(section, "Phones", {presetNamed("Main", {peak(100, 1), peak(1000, 2), peak(5000, 3)})});
        open();
        tab->library().selectedBand() = c.selected;
        frame();
        const ImVec2 gain = bandItem(c.erased, c.erased, "##g");
        ASSERT_GT(gain.y, 0.0f);
        rightPress(ImVec2(gain.x - 1, gain.y));
        EXPECT_EQ(tab->pageViews().highlightedBand, -1);
        rightRelease();
        ASSERT_EQ(tab->library().activePreset()->bands.size(), 2u);
        EXPECT_EQ(tab->library().selectedBand(), c.selectedAfter);
    }

    test::writeProfile(section, "Phones", {presetNamed("Main", {peak(1000, 3)})});
    openLeftCorrection({peak(500, 2), peak(900, -1)});
    const ImVec2 gain = bandItem(0, 0, "##g");
    ASSERT_GT(gain.y, 0.0f);
    rightPress(ImVec2(gain.x - 1, gain.y));
    rightRelease();
    auto disk = fixture.make();
    ASSERT_EQ(disk->library().activeProfile()->channelCorrections.size(), 1u);
    EXPECT_EQ(disk->library().activeProfile()->channelCorrections[0].leftBands.size(), 1u);

    test::writeProfile(section, "Phones", {presetNamed("Main", {peak(1000, 3)})});
    open();
    for (const auto& [typed, preamp] : {std::pair{"-80", -60.0f}, std::pair{"40", 24.0f}, std::pair{"-12.5", -12.5f}}) {
        SCOPED_TRACE(typed);
        const ImVec2 field = bandsTileControl("##system_preamp");
        ASSERT_GT(field.y, 0.0f);
        typeInto(field, typed);
        EXPECT_FLOAT_EQ(tab->library().activePreset()->preamp, preamp);
    }
}

// Pointing at a row highlights its band on the graph; with Ctrl held the band is heard and drawn
// switched off until Ctrl is let go, while the stored band stays on.
TEST_F(SystemEqPageEdits, PointingAtABandRowHighlightsItAndCtrlHoldsItOff) {
    test::writeProfile(section, "Phones", {presetNamed("Main", {peak(1000, 3), peak(3000, -2)})});
    open();
    const ImVec2 gain = bandItem(1, 1, "##g");
    ASSERT_GT(gain.y, 0.0f);
    const ImVec2 row(gain.x - 1, gain.y);
    page.pointer(row, false);
    EXPECT_EQ(tab->pageViews().highlightedBand, 1);
    EXPECT_EQ(tab->pageViews().auditionBand, -1);
    ImGui::GetIO().KeyCtrl = true;
    page.pointer(row, false);
    EXPECT_EQ(tab->pageViews().auditionBand, 1);
    EXPECT_TRUE(band(1).enabled);
    ImGui::GetIO().KeyCtrl = false;
    page.pointer(row, false);
    EXPECT_EQ(tab->pageViews().auditionBand, -1);
    EXPECT_EQ(tab->pageViews().highlightedBand, 1);
}

// Rows are listed by frequency while the stored order stays; without an active preset the table
// keeps its header and rows area.
TEST_F(SystemEqPageEdits, BandRowsFollowFrequencyAndTheTableStaysWithoutAPreset) {
    test::writeProfile(section, "Phones", {presetNamed("Main", {peak(5000, 1), peak(100, 2), peak(1000, 3)})});
    open();
    for (const auto& [stored, shown] : {std::pair{1, 0}, std::pair{2, 1}, std::pair{0, 2}}) {
        SCOPED_TRACE(stored);
        EXPECT_GT(bandItem(stored, shown, "##en").y, 0.0f);
    }
    EXPECT_FLOAT_EQ(band(0).freqHz, 5000.0f);

    test::writeProfile(section, "Phones", {});
    open();
    EXPECT_NE(bandRows(), nullptr);
}

// Pointing at a band's handle on the graph scrolls its row into view in a list longer than the
// tile, and marks the row.
TEST_F(SystemEqPageEdits, PointingAtAGraphHandleScrollsItsRowIntoView) {
    std::vector<EQBand> bands;
    for (int i = 0; i < 24; ++i) bands.push_back(peak(30.0f * std::pow(1.3f, float(i)), float(i % 5) - 2.0f));
    test::writeProfile(section, "Phones", {presetNamed("Main", bands)});
    open();
    ASSERT_TRUE(tab->pageViews().graphPanel);
    const system_eq::GraphPanelState& graph = *tab->pageViews().graphPanel;
    const ImGuiWindow* plot = test::PageFrames::window("##system_eq_graph");
    ASSERT_NE(plot, nullptr);
    const ImVec2 origin = plot->Pos;
    // The pointer goes down the band's column until the graph names its handle.
    const auto pointAtHandle = [&](std::int32_t index) {
        const EQBand& shown = band(static_cast<std::size_t>(index));
        const BandOverlayStyle style = system_eq::graphBandStyle(*tab, graph);
        const float x = origin.x + bandHandleX(graph.plot, graph.view.viewport, shown);
        const float y = origin.y + bandHandleY(graph.plot, graph.view.viewport, style, shown);
        page.pointer(ImVec2(x, y), false);
        page.frame();
        page.frame();
        return tab->pageViews().hoveredBand == index;
    };
    const auto rowInView = [&](std::int32_t shownAt) {
        const ImGuiWindow* rows = bandRows();
        const float rowHeight = widgets::bandTableLayout(1, rows->Size.x).rowHeight;
        const float top = rows->Pos.y + float(shownAt) * rowHeight - rows->Scroll.y;
        return top >= rows->Pos.y - 0.5f && top + rowHeight <= rows->Pos.y + rows->Size.y + 0.5f;
    };
    ASSERT_NE(bandRows(), nullptr);
    EXPECT_EQ(bandRows()->Scroll.y, 0.0f);
    ASSERT_FALSE(rowInView(23)) << "the tile holds fewer rows than the list";

    ASSERT_TRUE(pointAtHandle(23));
    EXPECT_GT(bandRows()->Scroll.y, 0.0f);
    EXPECT_TRUE(rowInView(23));
    ASSERT_TRUE(pointAtHandle(0));
    EXPECT_EQ(bandRows()->Scroll.y, 0.0f);
    EXPECT_TRUE(rowInView(0));
}

// The process-wide source registry for one case: two reference-rig anchors bridged both ways.
class BridgedRegistry {
public:
    BridgedRegistry() {
        using testing::anchor5128;
        using testing::anchor711;
        auto bridged = std::make_shared<SourceRegistryState>();
        bridged->universalModels = {
            testing::flatModel(anchor711, RigFamily::Iec711, anchor5128, RigFamily::Bk5128, 2.0f),
            testing::flatModel(anchor5128, RigFamily::Bk5128, anchor711, RigFamily::Iec711, -2.0f)};
        bridged->sources = {testing::sourceOf(anchor711, "Anchor 711", RigFamily::Iec711),
                            testing::sourceOf(anchor5128, "Anchor 5128", RigFamily::Bk5128)};
        SourceRegistryStore::instance().install(bridged);
    }
    ~BridgedRegistry() {
        SourceRegistryStore::instance().install(saved);
        graphDisplaySettings().rigCompensation = rigView;
    }

private:
    std::shared_ptr<const SourceRegistryState> saved = SourceRegistryStore::instance().current();
    bool rigView = graphDisplaySettings().rigCompensation;
};

// With a registry that converts between the reference rigs, the graph offers "5128 Comp." for a
// profile measured on IEC 711; clicking it shows the measurement and the profile's temporary
// target as on B&K 5128 (the bridge adds 2 dB), clicking again shows both as measured.
TEST_F(SystemEqPageEdits, TheRigViewShowsTheMeasurementAndItsTargetsOnTheOtherRig) {
    BridgedRegistry registry;
    graphDisplaySettings().rigCompensation = false;
    ASSERT_NO_FATAL_FAILURE(openWithMeasurement(RigFamily::Iec711));
    ComparisonTarget target;
    target.measurement.name = "Target";
    target.measurement.rig = rigName(RigFamily::Iec711);  // a curve of the IEC 711 coupler
    target.measurement.ownCoupler = true;
    target.measurement.frequencies = {20.0f, 1000.0f, 20000.0f};
    target.measurement.levelsDb = {1.0f, 1.0f, 1.0f};
    const std::string profileId = tab->library().activeProfile()->id;
    ASSERT_TRUE(tab->addTemporaryTarget(profileId, target));
    frame();
    frame();
    const auto shown = [&] { return tab->curves().profileMeasurement()->levelsDb[1]; };
    const auto targetShown = [&] {
        const TemporaryTargetEntry& entry = tab->library().temporaryTargets().targets[profileId].at(0);
        return entry.viewed ? entry.viewed->levelsDb[1] : entry.target.measurement.levelsDb[1];
    };
    EXPECT_FLOAT_EQ(shown(), 0.0f);
    EXPECT_FLOAT_EQ(targetShown(), 1.0f);

    const ImGuiWindow* graph = test::PageFrames::window("##system_eq_graph");
    ASSERT_NE(graph, nullptr);
    const ImGuiID toggleId = ImHashStr("##sb_##toggle", 0, ImHashStr("##gt_view_toggle", 0, graph->ID));
    const ImVec2 toggle = page.findAlong(graph, graph->Pos.y + widgets::graphToolbarHeight() / 2, toggleId);
    ASSERT_GT(toggle.y, 0.0f) << "no rig view toggle";
    click(toggle);
    frame();
    EXPECT_TRUE(graphDisplaySettings().rigCompensation);
    EXPECT_NEAR(shown(), 2.0f, 1e-3f);
    EXPECT_NEAR(targetShown(), 3.0f, 1e-3f);
    click(toggle);
    frame();
    EXPECT_FALSE(graphDisplaySettings().rigCompensation);
    EXPECT_NEAR(shown(), 0.0f, 1e-3f);
    EXPECT_NEAR(targetShown(), 1.0f, 1e-3f);
}

// The rig view's toggle eases the shown curves instead of jumping: right after the click the
// measurement and its temporary target are still where they were, halfway through the easing they
// are between the two rigs, and then on the other rig (the bridge adds 2 dB).
TEST_F(SystemEqPageEdits, TheRigViewEasesTheMeasurementAndItsTargetToTheOtherRig) {
    BridgedRegistry registry;
    graphDisplaySettings().rigCompensation = false;
    ASSERT_NO_FATAL_FAILURE(openWithMeasurement(RigFamily::Iec711));
    ComparisonTarget target;
    target.measurement.name = "Target";
    target.measurement.rig = rigName(RigFamily::Iec711);
    target.measurement.ownCoupler = true;
    target.measurement.frequencies = {20.0f, 1000.0f, 20000.0f};
    target.measurement.levelsDb = {1.0f, 1.0f, 1.0f};
    ASSERT_TRUE(tab->addTemporaryTarget(tab->library().activeProfile()->id, target));
    frame();
    frame();
    const system_eq::GraphPanelState& graph = *tab->pageViews().graphPanel;
    const std::vector<float>& grid = tab->curves().frequencyGrid();
    // What the graph draws at 1 kHz: the measurement, and the target's line.
    const auto shown = [&] { return curveValueAt(grid, graph.shownMeasurement, 1000.0f); };
    const auto targetShown = [&] {
        if (graph.targetStates.size() != 1) return -100.0f;
        const DisplayCurveCache& line = graph.targetStates.begin()->second.line;
        return curveValueAt(system_eq::displayedFrequencies(line, grid), line.displayed.levels, 1000.0f);
    };
    EXPECT_NEAR(shown(), 0.0f, 1e-3f);
    EXPECT_NEAR(targetShown(), 1.0f, 1e-3f);

    const ImGuiWindow* window = test::PageFrames::window("##system_eq_graph");
    ASSERT_NE(window, nullptr);
    const ImGuiID toggleId = ImHashStr("##sb_##toggle", 0, ImHashStr("##gt_view_toggle", 0, window->ID));
    const ImVec2 toggle = page.findAlong(window, window->Pos.y + widgets::graphToolbarHeight() / 2, toggleId);
    ASSERT_GT(toggle.y, 0.0f) << "no rig view toggle";
    click(toggle);
    frame();
    ASSERT_TRUE(graphDisplaySettings().rigCompensation);
    ASSERT_NEAR(tab->curves().profileMeasurement()->levelsDb[1], 2.0f, 1e-3f) << "the view has changed";
    EXPECT_NEAR(shown(), 0.0f, 1e-3f) << "no jump";
    EXPECT_NEAR(targetShown(), 1.0f, 1e-3f) << "no jump";

    const Theme& theme = currentTheme().theme();
    fixture.time += theme.autoEQCompensationSeconds / 2.0f;
    frame();
    EXPECT_GT(shown(), 0.2f);
    EXPECT_LT(shown(), 1.8f);
    EXPECT_GT(targetShown(), 1.2f);
    EXPECT_LT(targetShown(), 2.8f);

    fixture.time += theme.autoEQCompensationSeconds;
    frame();
    EXPECT_NEAR(shown(), 2.0f, 1e-3f);
    EXPECT_NEAR(targetShown(), 3.0f, 1e-3f);
    EXPECT_EQ(graph.measurementDisplay.transition.progress, 1.0f);
}

// Temporary targets last as long as their profile: when the profiles are read again and one is no
// longer in the folder, its targets and what the graph kept of them go; another profile's stay.
TEST_F(SystemEqPageEdits, AReloadDropsTheTemporaryTargetsOfAProfileGoneFromTheFolder) {
    const std::string kept = test::writeProfile(section, "Alpha", {presetNamed("Main", {peak(1000, 3)})});
    const std::string gone = test::writeProfile(section, "Beta", {presetNamed("Main", {peak(2000, -3)})});
    open();
    ComparisonTarget target;
    target.measurement.name = "Target";
    target.measurement.frequencies = {20.0f, 1000.0f, 20000.0f};
    target.measurement.levelsDb = {1.0f, 1.0f, 1.0f};
    ASSERT_TRUE(tab->addTemporaryTarget(kept, target));
    ASSERT_TRUE(tab->addTemporaryTarget(gone, target));
    // Each profile's target drawn while it is shown.
    for (const std::int32_t profile : {1, 0, 1}) {
        tab->selectProfile(profile, true);
        frame();
        frame();
    }
    const system_eq::GraphPanelState& graph = *tab->pageViews().graphPanel;
    const auto drawnFor = [&](const std::string& id) {
        return std::count_if(graph.targetStates.begin(), graph.targetStates.end(),
                             [&id](const auto& drawn) { return drawn.second.profileId == id; });
    };
    ASSERT_EQ(drawnFor(kept), 1);
    ASSERT_EQ(drawnFor(gone), 1);

    SystemEqProfileBridge store(section);
    store.loadAll();
    ASSERT_TRUE(store.deleteProfile(gone));
    tab->loadProfiles();
    const auto& targets = tab->library().temporaryTargets().targets;
    EXPECT_EQ(targets.count(gone), 0u);
    ASSERT_EQ(targets.count(kept), 1u);
    EXPECT_EQ(targets.at(kept).size(), 1u);
    EXPECT_EQ(drawnFor(gone), 0);
    EXPECT_EQ(drawnFor(kept), 1);
    // The profile left is shown with its target.
    frame();
    ASSERT_NE(tab->library().activeProfile(), nullptr);
    EXPECT_EQ(tab->library().activeProfile()->id, kept);
    EXPECT_EQ(drawnFor(kept), 1);
}

// While an AutoEQ run fits (here started by dropping a target on the presets list), the graph
// shows the measurement relative to the run's target, eased in as the run ramps up: against a
// target of its own shape it is flat, and the target itself lies on 0 dB. Once the run has ended
// the measurement is shown as it is again.
TEST_F(SystemEqPageEdits, WhileAnAutoEQRunFitsTheGraphShowsTheMeasurementAgainstItsTarget) {
    ASSERT_NO_FATAL_FAILURE(openWithMeasurement(RigFamily::Unknown));  // 4 dB, 0 dB at 1 kHz, -4 dB
    frame();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    tab->autoEQRuns().setRunFit([released](auto, auto, auto, const AutoEQSettings&) {
        released.wait();
        return std::vector<EQBand>{peak(1000, -1)};
    });
    // Shaped as the measurement, 5 dB above it.
    const std::filesystem::path targetFile =
        write("shaped-target.csv", "frequency,raw\n20,9\n1000,5\n20000,1\n");
    const system_eq::DropRect list = tab->pageViews().dropTargets.presets;
    page.dropAt({DragItem(ItemType::Measurement, pathToUtf8(targetFile))}, ImVec2(list.x0 + 60, list.y1 - 12));
    DragDrop::clearDrag();
    ASSERT_TRUE(tab->autoEQRuns().run().active);

    const system_eq::GraphPanelState& graph = *tab->pageViews().graphPanel;
    const std::vector<float>& grid = tab->curves().frequencyGrid();
    ImGui::GetIO().DeltaTime = 0.25f;  // the run's ramp
    for (int i = 0; i < 4; ++i) {
        fixture.time += 0.25;  // the display's easing
        frame();
    }
    EXPECT_TRUE(tab->autoEQRuns().run().fitting);
    EXPECT_EQ(tab->autoEQRuns().run().compensation, 1.0f);
    const auto spread = [](const std::vector<float>& levels) {
        if (levels.empty()) return -1.0f;
        return *std::max_element(levels.begin(), levels.end()) - *std::min_element(levels.begin(), levels.end());
    };
    EXPECT_LT(spread(graph.shownMeasurement), 0.01f) << "the measurement is flat against a target of its shape";
    const std::vector<float>& targetShown = graph.autoEQTarget.transformed.levels;
    ASSERT_FALSE(targetShown.empty()) << "the run's target is drawn";
    EXPECT_LT(std::max(std::fabs(*std::max_element(targetShown.begin(), targetShown.end())),
                       std::fabs(*std::min_element(targetShown.begin(), targetShown.end()))),
              1e-3f)
        << "the target lies on 0 dB";

    release.set_value();
    for (int i = 0; i < 200 && tab->autoEQRuns().run().active; ++i) {
        tab->autoEQRuns().waitForRunFit();
        fixture.time += 0.25;
        frame();
    }
    ASSERT_FALSE(tab->autoEQRuns().run().active);
    fixture.time += 1.0;
    frame();
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    EXPECT_NEAR(spread(graph.shownMeasurement), 8.0f, 0.01f);
    EXPECT_NEAR(curveValueAt(grid, graph.shownMeasurement, 20.0f), 4.0f, 0.01f);
}

// The profile editor's Source row lists the registry's sources; choosing one gives the profile's
// measurement that source (written to its file), the profile takes the source's rig, and the
// page shows the measurement as that source's.
TEST_F(SystemEqPageEdits, TheProfileEditorsSourceRowGivesTheMeasurementItsSourceAndRig) {
    BridgedRegistry registry;
    ASSERT_NO_FATAL_FAILURE(openWithMeasurement(RigFamily::Unknown));
    frame();
    openProfileEditor(0);
    // "None", then the sources by name: "Anchor 5128 | 5128", "Anchor 711 | 711".
    chooseInProfileEditor("##source", 1, "Anchor 5128 | 5128");
    const Profile& profile = *tab->library().activeProfile();
    EXPECT_EQ(profile.measurementRig, RigFamily::Bk5128);
    const std::shared_ptr<Measurement> stored = loadMeasurementFileUtf8(profile.measurementId);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->sourceUrl, testing::anchor5128);
    ASSERT_NE(tab->curves().profileMeasurement(), nullptr);
    EXPECT_EQ(tab->curves().profileMeasurement()->sourceUrl, testing::anchor5128);
}

// With the rig view on, a measurement on IEC 711 is shown as on B&K 5128; choosing "B&K 5128" as
// its coupler in the profile editor shows it converted the other way at once.
TEST_F(SystemEqPageEdits, ACouplerChosenInTheProfileEditorShowsTheMeasurementFromThatCoupler) {
    BridgedRegistry registry;
    graphDisplaySettings().rigCompensation = true;
    ASSERT_NO_FATAL_FAILURE(openWithMeasurement(RigFamily::Iec711));
    frame();
    EXPECT_NEAR(tab->curves().profileMeasurement()->levelsDb[1], 2.0f, 1e-3f) << "711 seen as 5128";
    openProfileEditor(0);
    chooseInProfileEditor("##coupler", 2, "B&K 5128");
    EXPECT_EQ(tab->library().activeProfile()->measurementRig, RigFamily::Bk5128);
    EXPECT_NEAR(tab->curves().profileMeasurement()->levelsDb[1], -2.0f, 1e-3f) << "5128 seen as 711";
}

}  // namespace zemb
