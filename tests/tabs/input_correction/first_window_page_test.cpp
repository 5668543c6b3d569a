// The Input Correction page at the program's first window size (1280 x 800, a page of 1280 x 676
// under the title and tab bars) with the soundboard: every tile and text fits without scrolling
// sideways, the long status and warning lines are drawn whole, the tiles' scroll bar names the
// tiles the view cuts, and the page matches its picture;
// regenerate it with
//   ZEMB_UPDATE_GOLDEN=1 ./build/test/tests/tabs/input_correction/test_input_correction --gtest_filter='InputFirstWindow*'
// and look at tests/tabs/input_correction/data/input_correction_first_window.png before committing it.
#include <imgui.h>

#include "golden_picture.hpp"
#include "page_fit.hpp"
#include "page_raster.hpp"
#include "tabs/input_correction/edited_chain.hpp"

namespace zemb::test {
namespace first_window_page_test_cases {

constexpr int kPageWidth = 1280, kPageHeight = 676;

class InputFirstWindow : public InputPageRaster<kPageWidth, kPageHeight> {};

TEST_F(InputFirstWindow, EveryTileAndTextFitsAndThePageMatchesItsPicture) {
    withSoundboard = true;
    InputCorrectionTab& t = open();
    t.createPreset();
    t.renamePreset(0, "Podcast voice");
    t.editedChain().bands() = {{EQFilterType::Peaking, 250.0f, -4.0f, 1.2f, true}};
    t.editedChain().humRemoval().enabled = true;
    backend->publishResult = false;  // the microphone does not take the chain
    t.publishRuntime();
    t.editedChain().responseStale() = true;
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 3; ++i) rgba = render();  // children settle their sizes
    const PageFit fit = checkPageFit(kPageWidth, kPageHeight);
    EXPECT_TRUE(fit.problems.empty()) << fit.describe();
    EXPECT_TRUE(fit.drewWhole("Input correction is not active; input APO needs verification."));

    // Two rows of tiles and the graph's room do not fit 676 px: the second row (the gate and the
    // soundboard) is reached by scrolling the tiles down, and shows whole there. The tiles' scroll
    // bar names the row the view cuts.
    EXPECT_TRUE(fit.drewWhole("GATE, SOUNDBOARD")) << fit.allText();
    ASSERT_EQ(scrollToEnd("##ic_tiles"), 1);
    render();
    render();
    const PageFit scrolled = checkPageFit(kPageWidth, kPageHeight);
    EXPECT_TRUE(scrolled.problems.empty()) << scrolled.describe();
    EXPECT_TRUE(scrolled.drewWhole("This microphone doesn't run Tallomir, so others won't hear clips"));
    EXPECT_TRUE(scrolled.drewWhole("Hysteresis"));
    expectMatchesGoldenPicture(rgba, kPageWidth, kPageHeight,
                               std::filesystem::path(ZEMB_TEST_DATA_DIR) / "input_correction_first_window.png");
    ASSERT_EQ(scrollToEnd("##ic_tiles"), 1);
    for (int i = 0; i < 2; ++i) rgba = render();
    expectMatchesGoldenPicture(rgba, kPageWidth, kPageHeight,
                               std::filesystem::path(ZEMB_TEST_DATA_DIR) / "input_correction_first_window_scrolled.png");
}

// The program's smallest window, 988 x 500, leaves the page 986 x 377 (its frame takes a pixel on
// either side): every control is whole, or lies in a view whose scroll bar reaches it, as the page
// opens and with the tiles scrolled to their end.
class InputSmallestWindow : public InputPageRaster<986, 377> {};

TEST_F(InputSmallestWindow, EveryControlIsWholeOrReachedByAScrollBar) {
    withSoundboard = true;
    InputCorrectionTab& t = open();
    t.createPreset();
    t.editedChain().bands() = {{EQFilterType::Peaking, 250.0f, -4.0f, 1.2f, true}};
    t.editedChain().responseStale() = true;
    for (int i = 0; i < 3; ++i) render();
    EXPECT_EQ(unreachableControls(986, 377), "") << "as the page opens";
    ASSERT_EQ(scrollToEnd("##ic_tiles"), 1);
    for (int i = 0; i < 2; ++i) render();
    EXPECT_EQ(unreachableControls(986, 377), "") << "scrolled to the end";
}

}  // namespace first_window_page_test_cases
}  // namespace zemb::test
