// The Input Correction tab in the App: its construction from the section's files and its page.
#include "app.hpp"

#include "storage/section_folders.hpp"
#include "storage/storage_locations.hpp"
#include "tab_frame_hooks.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"
#include "tabs/input_correction/soundboard_tile.hpp"

namespace zemb {

void App::createInputCorrectionTab() {
    InputCorrectionTab::Environment environment;
    environment.clock = uiClockSeconds;
    environment.requestFrameAfter = requestTabFrameAfter;
    environment.wake = wakeFrameLoop;
    environment.makeSoundboardTile = [](const std::filesystem::path& settingsPath) {
        return std::make_unique<SoundboardTile>(settingsPath, uiClockSeconds, requestTabFrameAfter, wakeFrameLoop);
    };
    const auto& locations = storage::currentLocations();
    const auto section = storage::sectionPath(locations, storage::StorageSection::InputCorrection);
    const auto general = storage::generalFolder(locations, storage::StorageSection::InputCorrection);
    inputCorrectionTab = std::make_shared<InputCorrectionTab>(section / "Presets" / "presets.json",
                                                              general / "preferences.json",
                                                              general / "starting_chain.json", std::move(environment));
}

void App::drawInputCorrectionPage(float width, float height, bool active) {
    if (inputCorrectionTab) inputCorrectionTab->render(width, height, active, tabBar && !tabBar->isSliding());
}

void App::notifyInputCorrectionActive(bool active, bool atRest) {
    // A hidden page is not drawn: its watcher, meter probe and audition end here.
    if (inputCorrectionTab && !active) inputCorrectionTab->setActive(false, atRest);
}

}  // namespace zemb
