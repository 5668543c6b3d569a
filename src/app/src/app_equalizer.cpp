// The Equalizer tab in the App: its construction and the callbacks through which it reaches the
// rest of the program.
#include "app.hpp"

#include "os_drop_routing.hpp"
#include "tab_frame_hooks.hpp"
#include "platform/file_manager.hpp"
#include "storage/section_folders.hpp"
#include "storage/storage_locations.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "tabs/equalizer/send/system_eq_send.hpp"
#include "tabs/equalizer/send/profile_library_send.hpp"

namespace zemb {

namespace {

std::filesystem::path systemEqSection() {
    return storage::sectionPath(storage::currentLocations(), storage::StorageSection::SystemEQ);
}

}  // namespace

void App::createEqualizerTab() {
    EqualizerTab::Environment environment;
    environment.clock = uiClockSeconds;
    environment.interfaceScale = effectiveUiScale();
    environment.requestFrameAfter = requestTabFrameAfter;
    environment.wake = wakeFrameLoop;
    equalizerTab = std::make_shared<EqualizerTab>(std::move(environment));
    // Sources and reveals open through the shell's openings, so a failure reaches the status line.
    equalizerTab->frameUi().openers = equalizer::sourceOpenersThrough(shellDesktopOpenings());
    equalizerTab->importSummaryCallback = [this](std::size_t imported, std::size_t offered,
                                                 const std::vector<FileRejection>& rejections) {
        const DropToast toast = equalizerImportBatchToast(imported, offered, rejections);
        showTransientStatus(static_cast<ToastKind>(toast.kind), toast.text, toast.progress);
    };

    // Presets sent to System EQ go straight into its profile library on disk. The choices are read on
    // the tab's workers: the folder is resolved here, on the UI thread.
    equalizerTab->send().setSendProfileChoices(
        [folder = systemEqSection()] { return equalizer::profileLibraryChoices(folder); });
    equalizerTab->send().setSendPreset([this](const std::string& profileId, const Preset& preset,
                                              const std::string& name, std::shared_ptr<Measurement> measurement) {
        std::string message;
        const bool stored =
            equalizer::storePresetInProfileLibrary(systemEqSection(), profileId, preset, name, measurement, message);
        showTransientStatus(stored ? ToastKind::Notice : ToastKind::Problem, message);
        return stored;
    });
    equalizerTab->statusCallback = [this](const std::string& text) { showTransientStatus(ToastKind::Problem, text); };
}

}  // namespace zemb
