// The bottom strip's effect tiles in real frames: the resonance panel without a backend says the
// analysis is unavailable when asked to find resonances.
#include <imgui.h>
#include <imgui_internal.h>

#include "headless_ui_context.hpp"
#include "page_fit.hpp"
#include "page_frames.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/tiles/resonance_analysis.hpp"
#include "ui/theme.hpp"
#include "ui/theme_state.hpp"

namespace zemb {
namespace effect_tiles_page_test_cases {

using test::presetNamed;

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

}  // namespace effect_tiles_page_test_cases
}  // namespace zemb
