/*
 * Runs one frame of the tab, names its graph and answers files dropped on the soundboard. A frame
 * first updates the tab's state and then draws the page from it. The graph title follows the
 * preset library's selection, and a drop is passed to the soundboard tile, whose number is turned
 * into a taken flag and a message.
 */
#include <imgui.h>

#include "tabs/input_correction/input_correction_page.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"
#include "storage/json_files.hpp"
#include "tabs/input_correction/soundboard_tile.hpp"
#include "tabs/input_correction/preset_library.hpp"

namespace zemb {

void InputCorrectionTab::render(float width, float height, bool active, bool visible) {
    statePass(active, visible, ImGui::IsAnyItemActive());
    page->draw(width, height, active);
}

std::string InputCorrectionTab::graphTitle() const {
    // The selected index is -1 when there is no preset, so both ends are checked before indexing
    // and the general title is used instead.
    if (presetLibrary().selectedPresetIndex() >= 0 &&
        presetLibrary().selectedPresetIndex() < static_cast<int>(presetLibrary().presets().size()))
        return presetLibrary().presets()[static_cast<std::size_t>(presetLibrary().selectedPresetIndex())].name;
    return "Microphone correction";
}

InputCorrectionTab::SoundboardDropResult InputCorrectionTab::acceptSoundboardDrop(
    const std::vector<std::string>& filePaths, float x, float y) {
    if (!soundboardTile) return {};
    std::vector<std::filesystem::path> paths;
    for (const std::string& path : filePaths) paths.push_back(utf8ToPath(path));
    // Answer 1 is a drop taken without a message, 2 is a drop taken but answered with a hint, and
    // any other number leaves the drop to the caller.
    const int answer = soundboardTile->padAt(paths, x, y);
    if (answer == 1) return {true, {}};
    if (answer == 2) return {true, "Drop a sound file on a pad: WAV, FLAC, MP3, M4A, OGG or Opus."};
    // Not taken: the hint says what the page takes, for the application's refusal.
    return {false, "On this page only a soundboard pad takes files: WAV, FLAC, MP3, M4A, OGG or Opus."};
}

}  // namespace zemb
