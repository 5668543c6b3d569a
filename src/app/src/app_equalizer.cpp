// The Equalizer tab in the App: its construction and the callbacks through which it reaches the
// rest of the program.
#include "app.hpp"

#include "os_drop_routing.hpp"
#include "tab_frame_hooks.hpp"
#include "platform/file_manager.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "tabs/equalizer/model/other_tabs.hpp"
#include "tabs/equalizer/send/system_eq_send.hpp"
#include "tabs/measurements/measurements_tab.hpp"
#include "tabs/system_eq/imports/file_imports.hpp"
#include "tabs/system_eq/model/preset_list.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/model/profile_measurements.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"

#include <algorithm>

namespace zemb {

// What reaches the System EQ tab from the Equalizer lands in its own profiles, and the page is
// shown; the tab is made after the Equalizer, so each call looks it up.
equalizer::OtherTabs App::equalizerOtherTabs() {
    equalizer::OtherTabs other;
    other.sendMeasurement = [this](std::shared_ptr<Measurement> measurement) {
        const bool taken = systemEqTab && systemEqTab->fileImports().importMeasurement(std::move(measurement));
        if (taken && tabBar) tabBar->selectById("system_eq", "system_eq");
        return taken;
    };
    other.profileChoices = [this] {
        std::vector<equalizer::SendProfileChoice> choices;
        if (!systemEqTab) return choices;
        const std::vector<Profile>& profiles = systemEqTab->library().profiles();
        for (const auto& [id, name] : systemEqTab->presetList().targetProfileChoices()) {
            const auto profile =
                std::find_if(profiles.begin(), profiles.end(), [&id](const Profile& p) { return p.id == id; });
            choices.push_back({id, name, profile != profiles.end() && !profile->measurementId.empty()});
        }
        return choices;
    };
    other.sendPreset = [this](const std::string& profileId, const Preset& preset, const std::string& name,
                              std::shared_ptr<Measurement> measurement) {
        // The Equalizer's own status line says whether the preset went.
        const bool stored = systemEqTab && systemEqTab->storeIncomingPreset(profileId, preset, name, measurement);
        if (stored && tabBar) tabBar->selectById("system_eq", "system_eq");
        return stored;
    };
    // A channel correction made on the Equalizer goes into the chosen profile; the page is shown.
    other.sendCorrection = [this](const std::string& profileId, const ChannelCorrection& correction) {
        const bool stored = systemEqTab && systemEqTab->addChannelCorrectionToProfile(profileId, correction);
        if (stored && tabBar) tabBar->selectById("system_eq", "system_eq");
        return stored;
    };
    // Profiles and presets dragged from System EQ, and library entries from the Measurements tab.
    other.dropResolvers.dragMeasurement = [this](const DragDrop::DragItem& item) {
        return systemEqTab ? systemEqTab->profileMeasurements().measurementForProfileDrag(item) : nullptr;
    };
    other.dropResolvers.dragPreset = [this](const DragDrop::DragItem& item, std::shared_ptr<Measurement>& measurement,
                                            Preset& preset) {
        return systemEqTab && systemEqTab->resolvePresetDrag(item, measurement, preset);
    };
    other.dropResolvers.measurementDrop = [this](const DragDrop::DragItem& item,
                                                 std::function<void(std::shared_ptr<Measurement>)> receive) {
        return installIndexedMeasurement(item, std::move(receive));
    };
    return other;
}

bool App::installIndexedMeasurement(const DragDrop::DragItem& item,
                                    std::function<void(std::shared_ptr<Measurement>)> receive) {
    return measurementsTab && measurementsTab->installIndexedMeasurement(item, std::move(receive), true);
}

void App::createEqualizerTab() {
    EqualizerTab::Environment environment;
    environment.clock = uiClockSeconds;
    environment.interfaceScale = effectiveUiScale();
    environment.requestFrameAfter = requestTabFrameAfter;
    environment.wake = wakeFrameLoop;
    equalizerTab = std::make_shared<EqualizerTab>(std::move(environment), equalizerOtherTabs());
    // Sources and reveals open through the shell's openings, so a failure reaches the status line.
    equalizerTab->frameUi().openers = equalizer::sourceOpenersThrough(shellDesktopOpenings());
    equalizerTab->importSummaryCallback = [this](std::size_t imported, std::size_t offered) {
        const DropToast toast = equalizerImportBatchToast(imported, offered);
        showTransientStatus(static_cast<ToastKind>(toast.kind), toast.text, toast.progress);
    };
    equalizerTab->statusCallback = [this](const std::string& text) { showTransientStatus(ToastKind::Problem, text); };
}

}  // namespace zemb
