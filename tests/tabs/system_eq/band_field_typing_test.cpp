// Ctrl+click on a band's frequency, gain or Q opens the field to type a value. The output keeps
// hearing the band as it was while Ctrl goes down, through the click and while the value is typed,
// and hears the typed value once Return or a click on another control enters it; Escape leaves the
// band as it was.
#include <imgui.h>
#include <imgui_internal.h>

#include <SDL.h>

#include <mutex>
#include <utility>

#include "headless_ui_context.hpp"
#include "minimal_backend.hpp"
#include "page_frames.hpp"
#include "system_eq_test_support.hpp"
#include "ui/theme.hpp"
#include "ui/theme_state.hpp"
#include "widgets/band_table.hpp"
#include "widgets/colour_editor.hpp"

namespace zemb {
namespace {

using test::peak;
using test::presetNamed;

// An output whose processing object is in place, recording the bands of every publication.
class RecordingOutput : public test::MinimalBackend {
public:
    bool isOutputActive(const std::string&) override { return true; }
    std::vector<AudioEndpointEntry> listOutputEndpoints() override {
        return {{"{speakers}", "Speakers", "", 0, true}};
    }
    bool publishOutputRuntime(const std::string&, const Profile&, const Preset* preset, bool,
                              const SystemEqEffects&) override {
        std::lock_guard lock(mutex);
        published.push_back(preset ? preset->bands : std::vector<EQBand>{});
        return true;
    }
    // The publications since the last call.
    std::vector<std::vector<EQBand>> take() {
        std::lock_guard lock(mutex);
        return std::exchange(published, {});
    }

private:
    std::mutex mutex;
    std::vector<std::vector<EQBand>> published;
};

class SystemEqBandFieldTyping : public ::testing::Test {
protected:
    void SetUp() override {
        setCurrentTheme(currentTheme(), Theme{});
        test::PageFrames::useWindowKeyMap();
        // The program's frame step after each page frame: what changed is published.
        page.afterFrame = [this] {
            fixture.time += 0.05;
            tab->updateRuntime();
            tab->waitForTasks();
            tab->publisher().pollRuntimePublish();
        };
    }
    void TearDown() override { widgets::colorEditorShortcutFrame = claimedFrame; }

    // Where an item of the first band's row is, found by moving the pointer along the row.
    ImVec2 rowItem(const char* item) {
        const ImGuiWindow* rows = test::PageFrames::window("##system_band_rows");
        if (!rows) return {-1, -1};
        const std::int32_t band = 0;
        const ImGuiID scope = ImHashStr("band", 0, ImHashData(&band, sizeof band, rows->ID));
        return page.findAlong(rows, rows->Pos.y + 0.5f * widgets::bandTableRowHeight(), ImHashStr(item, 0, scope));
    }
    void ctrl(bool down) {
        page.keyEvent(SDL_SCANCODE_LCTRL, SDLK_LCTRL, down, down ? KMOD_LCTRL : KMOD_NONE);
    }

    const std::int32_t claimedFrame = widgets::colorEditorShortcutFrame;
    HeadlessUiContext ui;
    test::WithoutRoleFonts plainFonts;
    test::TemporaryFolder folder{"system-eq-band-field-typing"};
    std::filesystem::path section = folder.path() / "System EQ";
    test::SystemEqTabFixture fixture{section};
    std::shared_ptr<RecordingOutput> output = std::make_shared<RecordingOutput>();
    std::unique_ptr<SystemEQTab> tab;
    test::PageFrames page{tab};
};

// What the output makes of a band: its settings while on, nothing while off.
std::string heard(const std::vector<EQBand>& bands) {
    if (bands.size() != 1) return "bands: " + std::to_string(bands.size());
    const EQBand& b = bands[0];
    if (!b.enabled) return "off";
    return std::to_string(static_cast<int>(b.type)) + " " + std::to_string(b.freqHz) + " Hz " +
           std::to_string(b.gainDb) + " dB Q " + std::to_string(b.q);
}

TEST_F(SystemEqBandFieldTyping, CtrlClickToTypeLeavesTheBandAsHeardUntilReturn) {
    const EQBand before = peak(1000, -6);
    struct Case {
        const char* cell;
        std::vector<const char*> typed;  // one text event each
        SDL_Scancode leave;  // unknown: the field is left with a click on the row's filter type
        SDL_Keycode leaveKey;
        EQBand after;
    };
    const Case cases[] = {{"##g", {"-", "3"}, SDL_SCANCODE_RETURN, SDLK_RETURN, peak(1000, -3)},
                          {"##f", {"2", "0", "0", "0"}, SDL_SCANCODE_RETURN, SDLK_RETURN, peak(2000, -6)},
                          {"##q", {"0", ".", "5"}, SDL_SCANCODE_RETURN, SDLK_RETURN, peak(1000, -6, 0.5f)},
                          {"##g", {"-", "1"}, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, before},
                          {"##q", {"4"}, SDL_SCANCODE_UNKNOWN, SDLK_UNKNOWN, peak(1000, -6, 4.0f)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cell) + " left with " +
                     (c.leave == SDL_SCANCODE_UNKNOWN ? "a click" : SDL_GetScancodeName(c.leave)));
        test::writeProfile(section, "Phones", {presetNamed("Main", {before})});
        tab = fixture.make(output);
        for (int i = 0; i < 5; ++i) page.frame();
        ASSERT_EQ(tab->outputEndpoint().endpointId(), "{speakers}");
        const auto first = output->take();
        ASSERT_FALSE(first.empty()) << "nothing was published";
        ASSERT_EQ(heard(first.back()), heard({before}));
        const ImVec2 type = rowItem("##t"), cell = rowItem(c.cell);  // the pointer stays on the field
        ASSERT_GT(cell.y, 0.0f);
        ASSERT_GT(type.y, 0.0f);

        // Ctrl goes down over the field a few frames before the button, as a hand does.
        const auto heardSoFar = [&](const char* when) {
            for (const std::vector<EQBand>& bands : output->take()) EXPECT_EQ(heard(bands), heard({before})) << when;
        };
        ctrl(true);
        for (int i = 0; i < 4; ++i) page.frame();
        heardSoFar("with Ctrl held over the field");
        page.pointer(cell, true);
        page.pointer(cell, true);
        page.pointer(cell, false);
        ctrl(false);
        for (int i = 0; i < 3; ++i) page.frame();
        ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "the field did not open to type";
        heardSoFar("after the Ctrl+click");
        for (const char* text : c.typed) {
            page.textEvent(text);
            heardSoFar("while typing");
        }
        if (c.leave == SDL_SCANCODE_UNKNOWN) {
            page.click(type);  // drawn before the field in the row
        } else {
            page.keyEvent(c.leave, c.leaveKey, true);
            page.keyEvent(c.leave, c.leaveKey, false);
        }
        for (int i = 0; i < 3; ++i) page.frame();
        EXPECT_FALSE(ImGui::GetIO().WantTextInput);
        EXPECT_EQ(heard(tab->library().activePreset()->bands), heard({c.after}));
        if (c.leave == SDL_SCANCODE_ESCAPE) {
            heardSoFar("after Escape");
            continue;
        }
        const auto entered = output->take();
        ASSERT_FALSE(entered.empty()) << "the typed value was not published";
        EXPECT_EQ(heard(entered.back()), heard({c.after}));
    }
}

}  // namespace
}  // namespace zemb
