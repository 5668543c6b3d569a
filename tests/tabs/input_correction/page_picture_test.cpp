// The Input Correction page drawn by the software rasterizer: a preset with three bands on a
// microphone, the chain reordered. The picture must match the stored one; after an intended change
// of the look, regenerate it with
//   ZEMB_UPDATE_GOLDEN=1 ./build/test/tests/tabs/input_correction/test_input_correction --gtest_filter='InputPagePicture*'
// and look at tests/tabs/input_correction/data/input_correction_page.png before committing it.
#include <imgui.h>

#include "golden_picture.hpp"
#include "page_fit.hpp"
#include "page_raster.hpp"
#include "soundboard/audio_file_loading.hpp"
#include "tabs/input_correction/edited_chain.hpp"

namespace zemb::test {
namespace {

constexpr int kWidth = 1280, kHeight = 720;

class InputPagePicture : public InputPageRaster<kWidth, kHeight> {};

TEST_F(InputPagePicture, MatchesGoldenPicture) {
    InputCorrectionTab& t = open();
    t.createPreset();
    t.renamePreset(0, "Podcast voice");
    using T = EQFilterType;
    t.editedChain().bands() = {{T::HighPass, 80.0f, 0.0f, 0.7f, true}, {T::Peaking, 250.0f, -4.0f, 1.2f, true},
               {T::HighShelf, 6000.0f, 3.0f, 0.7f, true}};
    t.editedChain().humRemoval().enabled = true;
    t.moveStage(2, 0);  // the gate first
    t.editedChain().responseStale() = true;
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 3; ++i) rgba = render();  // children settle their sizes
    EXPECT_EQ(t.editedChain().stageTiles()[0].title, "GATE");
    expectMatchesGoldenPicture(rgba, kWidth, kHeight,
                               std::filesystem::path(ZEMB_TEST_DATA_DIR) / "input_correction_page.png");
}

// The smallest program window leaves the page 988 x 500: the presets column keeps its minimum, the
// tiles scroll, and the graph keeps its room with whole labels.
TEST_F(InputPagePicture, AtTheSmallestWindowEveryPartKeepsItsRoom) {
    InputCorrectionTab& t = open();
    t.createPreset();
    t.editedChain().bands() = {{EQFilterType::Peaking, 250.0f, -4.0f, 1.2f, true}};
    t.editedChain().responseStale() = true;
    constexpr int kSmallW = 988, kSmallH = 500;
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 3; ++i) rgba = render(kSmallW, kSmallH);
    expectMatchesGoldenPicture(rgba, kSmallW, kSmallH,
                               std::filesystem::path(ZEMB_TEST_DATA_DIR) / "input_correction_minimum_size.png");
}

// The page with its soundboard: a pad with a sound and its shortcut, a recording pad waiting for
// its first recording (its mark at the top right), a pad whose file is gone (its title in the
// alert colour) and an empty one; under them the warning that the microphone runs no processing
// object, in the alert colour, "Hear it back" switched on beside its volume, and the "Output" row.
TEST_F(InputPagePicture, TheSoundboardTileDrawsItsPadsWarningAndVolumes) {
    withSoundboard = true;
    InputCorrectionTab& t = open();
    t.createPreset();
    SoundboardTile& tile = *t.soundboard();
    audio_decode::LoadedAudio tone{48000, 1, 4800, 0, std::vector<float>(4800, 0.1f)};
    ASSERT_TRUE(audio_decode::writeWavFloat(folder / "Applause.wav", tone));
    tile.assignClip(0, folder / "Applause.wav");
    tile.settings.pads[0].hotkeyModifiers = 2;
    tile.settings.pads[0].hotkeyKey = 124;
    tile.applyPadMenuChoice(1, 1);  // "Recording mode"
    tile.assignClip(2, folder / "Gone.mp3");
    tile.settings.hearBack = true;
    tile.settings.hearVolume = 0.5f;
    tile.settings.outputVolume = 0.8f;
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 3; ++i) rgba = render();
    ASSERT_EQ(scrollToEnd("##ic_tiles"), 1);  // the soundboard in the second row of tiles
    for (int i = 0; i < 2; ++i) rgba = render();
    expectMatchesGoldenPicture(rgba, kWidth, kHeight,
                               std::filesystem::path(ZEMB_TEST_DATA_DIR) / "input_correction_soundboard.png");
}

}  // namespace
}  // namespace zemb::test
