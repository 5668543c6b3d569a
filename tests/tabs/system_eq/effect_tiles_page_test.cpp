// The bottom strip's effect tiles in real frames: the resonance panel without a backend says the
// analysis is unavailable when asked to find resonances, and the bass-modulation status keeps one
// height, measured wrapped at the narrowest tile, whatever it says.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>

#include "headless_ui_context.hpp"
#include "minimal_backend.hpp"
#include "page_fit.hpp"
#include "page_frames.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/tiles/resonance_analysis.hpp"
#include "ui/theme.hpp"
#include "ui/theme_state.hpp"

namespace zemb {
namespace effect_tiles_page_test_cases {

using test::presetNamed;

// One output running the object, whose processor reports the bass effect running with the
// settings the tab holds, its output and bass input heard.
class ProcessingBackend : public test::MinimalBackend {
public:
    bool isOutputActive(const std::string&) override { return true; }
    std::vector<AudioEndpointEntry> listOutputEndpoints() override { return {{"{phones}", "Phones", "", 0, true}}; }
    ProcessingTelemetry queryProcessingTelemetry(const std::string&) override {
        ProcessingTelemetry telemetry;
        const VibrolanSettings settings = applied ? applied() : VibrolanSettings{};
        std::memcpy(telemetry.generatorSettings.data(), &settings, sizeof settings);
        telemetry.telemetryValid = telemetry.running = telemetry.recentlyActive = telemetry.active = true;
        telemetry.value1 = 0.5f;
        telemetry.value2 = 0.25f;
        telemetry.value3 = 0.5f;
        return telemetry;
    }
    std::function<VibrolanSettings()> applied;  // what the processor runs (UI thread)
};

class SystemEqEffectTilesPage : public ::testing::Test {
protected:
    void SetUp() override {
        setCurrentTheme(currentTheme(), Theme{});
        test::writeProfile(section, "Phones", {presetNamed("Main")});
    }
    void open(std::shared_ptr<AudioBackend> backend = nullptr) {
        tab = fixture.make(std::move(backend));
        for (int i = 0; i < 5; ++i) page.frame();  // the strip settles at the height its tiles ask for
    }
    // The drawn line that reads `text` (spaces draw no glyph), as last drawn; a button's label and
    // the next button's, 4 px apart, are told apart.
    static const test::DrawnLine* drawn(const std::string& text) {
        static std::vector<test::DrawnLine> runs;
        runs = test::checkPageFit(test::PageFrames::kWidth, test::PageFrames::kHeight).runs(10.0f);
        std::string wanted;
        for (char c : text)
            if (c != ' ') wanted += c;
        for (const test::DrawnLine& line : runs)
            if (line.text == wanted) return &line;
        return nullptr;
    }
    // The OTHER EFFECTS tile's scroll region as last drawn.
    static const ImGuiWindow* otherEffects() { return test::PageFrames::window("##additional_processing_scroll"); }
    static bool tooltipShown() {
        for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
            if (window->Active && (window->Flags & ImGuiWindowFlags_Tooltip)) return true;
        return false;
    }
    static ImVec2 centre(const test::DrawnLine& line) {
        return ImVec2((line.left + line.right) * 0.5f, (line.top + line.bottom) * 0.5f);
    }

    HeadlessUiContext ui;
    test::WithoutRoleFonts plainFonts;
    test::TemporaryFolder folder{"system-eq-effect-tiles-page"};
    std::filesystem::path section = folder.path() / "System EQ";
    test::SystemEqTabFixture fixture{section};
    std::unique_ptr<SystemEQTab> tab;
    test::PageFrames page{tab};
};

// Without a backend there is nothing to analyse: "Find Resonances" fails, the panel says so and
// its tooltip tells why, and the button goes on reading "Find Resonances".
TEST_F(SystemEqEffectTilesPage, FindResonancesWithoutABackendSaysTheAnalysisIsUnavailable) {
    open();
    const test::DrawnLine* find = drawn("Find Resonances");
    ASSERT_NE(find, nullptr) << "the resonance panel is not drawn";
    page.click(centre(*find));
    for (int i = 0; i < 4; ++i) page.frame();  // the strip settles again around the taller panel
    EXPECT_FALSE(tab->resonance().running());
    EXPECT_NE(drawn("Find Resonances"), nullptr);
    const test::DrawnLine* unavailable = drawn("Analysis unavailable");
    ASSERT_NE(unavailable, nullptr);
    const ImVec2 note = centre(*unavailable);
    page.pointer(ImVec2(-1, -1), false);  // off the page
    page.frame();
    EXPECT_FALSE(tooltipShown());
    page.pointer(note, false);
    page.frame();
    EXPECT_TRUE(tooltipShown());
}

// At the narrowest tile the three processing lines wrap to more than three lines. Switched on and
// heard, the effect's status takes no more room than "Off" did: the tile's rows keep their height.
TEST_F(SystemEqEffectTilesPage, TheBassEffectsStatusKeepsItsHeightWhateverItSays) {
    auto backend = std::make_shared<ProcessingBackend>();
    backend->applied = [this] { return tab->library().config().vibrolan; };
    page.afterFrame = [this] {
        fixture.time += 0.05;
        tab->setActive(true);
        tab->updateRuntime();
        tab->waitForTasks();
        tab->publisher().pollRuntimePublish();
    };
    open(backend);
    // The tile stands last in the strip, out of view at this width: the strip is turned sideways.
    const ImGuiWindow* noise = test::PageFrames::window("##noise_body");
    ASSERT_NE(noise, nullptr);
    ImGui::GetIO().MouseWheelH = -50.0f;
    page.pointer(ImVec2(noise->Pos.x + 20, noise->Pos.y + 20), false);
    ImGui::GetIO().MouseWheelH = 0.0f;
    page.frame();
    const ImGuiWindow* tile = otherEffects();
    ASSERT_NE(tile, nullptr);
    ASSERT_LE(tile->Size.x, 260.0f);  // the narrowest tile
    // The effect's switch sits low in the tile: the wheel brings it into view.
    ImGui::GetIO().MouseWheel = -50.0f;
    page.pointer(ImVec2(tile->Pos.x + tile->Size.x * 0.5f, tile->Pos.y + 10), false);
    ImGui::GetIO().MouseWheel = 0.0f;
    page.frame();
    tile = otherEffects();
    const ImGuiID toggle = const_cast<ImGuiWindow*>(tile)->GetID("##sb_vibrolan_enabled");
    ImVec2 at(-1, -1);
    for (float y = tile->Pos.y + 1; y < tile->Pos.y + tile->Size.y && at.y < 0; y += 2) {
        page.pointer(ImVec2(tile->Pos.x + 20, y), false);
        if (ImGui::GetCurrentContext()->HoveredId == toggle) at = ImVec2(tile->Pos.x + 20, y);
    }
    ASSERT_GT(at.y, 0.0f) << "the effect's switch is not in view";
    page.frame();
    const float offHeight = otherEffects()->ContentSize.y;
    ASSERT_TRUE(test::checkPageFit(test::PageFrames::kWidth, test::PageFrames::kHeight).drewWhole("Isolate: Off"));

    page.click(at);
    for (int i = 0; i < 4; ++i) page.frame();
    ASSERT_EQ(tab->library().config().vibrolan.enabled, 1);
    const test::PageFit fit = test::checkPageFit(test::PageFrames::kWidth, test::PageFrames::kHeight);
    ASSERT_TRUE(fit.drewWhole("Processing (switching isolation)")) << fit.allText();
    ASSERT_TRUE(fit.drewWhole("Effect output: -6.0 dBFS peak"));
    EXPECT_EQ(otherEffects()->ContentSize.y, offHeight);
}

}  // namespace effect_tiles_page_test_cases
}  // namespace zemb
