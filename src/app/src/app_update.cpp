// The update pass: the first half of every drawn frame. It advances what needs a per-frame step
// and keeps the loop's picture of the foreground current.
#include "app.hpp"

#include "audio_backend/endpoint_runtime_service.hpp"
#include "diagnostics/process_resource_sampler.hpp"
#include "frame_wake_scheduler.hpp"
#include "widgets/update_window.hpp"
#include "graph/graph_display_json.hpp"
#include "platform/folders.hpp"
#include "storage/storage_locations.hpp"
#include "tabs/measurements/measurements_tab.hpp"
#include "sources/source_registry_store.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "shell_utilities.hpp"
#include "storage/kept_aside_documents.hpp"
#include "tabs/equalizer/reviewer/reviewer_list.hpp"

#include <cmath>
#include <limits>

namespace zemb {

void App::update(float dt) {
    foreground = isForegroundProcess();
    if (resourceTelemetryService) {
        resourceTelemetryOverlay.applySettings(resourceTelemetrySettings);
        resourceTelemetryOverlay.poll(secondsNow(), foreground, *resourceTelemetryService);
        const double due = resourceTelemetryOverlay.secondsUntilDue(secondsNow());
        if (std::isfinite(due)) {
            FrameWakeScheduler::instance().requestFrameAfter(due);
        }
    }
    pollApoMemoryTelemetry();
    showKeptAsideDocuments();
    showDesktopOpenFailures();
    // System EQ steps on every frame whichever page is shown, so a preset sent to it from another
    // page reaches the endpoint at once. While its page is drawn the page steps it, just before
    // drawing, as the page's own status changes (an APPLY finishing) expect.
    const bool pageStepsSystemEq = systemEqPageDrawn;
    systemEqPageDrawn = false;
    if (systemEqTab && !pageStepsSystemEq) systemEqTab->updateRuntime();
    updateMeasurementsTab();
    followSourceRegistry();
    // The Equalizer's target rows follow the published set and the registry on every frame.
    if (equalizerTab) equalizer::followTargetSources(*equalizerTab);
    if (tabBar) {
        tabBar->update(dt);
    }
    // After the tabs' steps: takes the prepared-audio tasks' results, never waits.
    if (endpointRuntimeService) endpointRuntimeService->poll();
    saveGraphDisplayWhenSettled();
}

// A document kept aside because it could not be read is told once, so an empty tab says why.
void App::showKeptAsideDocuments() {
    if (const auto kept = storage::takeKeptAsideDocuments(); !kept.empty())
        showTransientStatus(ToastKind::Problem, storage::keptAsideNotice(kept));
}

// A registry change (a source imported, a calibration trained) reaches the pages that show
// measurements through it, whichever page is drawn.
void App::followSourceRegistry() {
    const std::uint64_t revision = SourceRegistryStore::instance().revision();
    if (revision == seenRegistryRevision) return;
    seenRegistryRevision = revision;
    if (measurementsTab) measurementsTab->update();
    if (systemEqTab) systemEqTab->curves().refreshProfileMeasurement();
}

void App::saveGraphDisplayWhenSettled() {
    const std::string text = graphDisplaySettingsText(graphDisplaySettings());
    if (graphDisplaySave.shouldSave(text, secondsNow())) {
        themeSettings.saveThemeSettings();
        graphDisplaySave.recordSaved(text);
    }
    const double due = graphDisplaySave.secondsUntilDue(secondsNow());
    if (due >= 0.0) {
        FrameWakeScheduler::instance().requestFrameAfter(due);
    }
}

std::unique_ptr<updates::UpdateService> App::makeUpdateService() {
    if (!buildTrust.keyNotice.empty()) {
        SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Update keys: %s", buildTrust.keyNotice.c_str());
    }
    updates::UpdateServiceConfig config =
        buildUpdateServiceConfig(buildTrust, storage::currentLocations().runtimeRoot,
                                 platform::nonEmptyEnvironmentVariable("ZEMBROLINE_UPDATE_ORIGIN"),
                                 [] { wakeForUpdatePoll(); });
    if (measurementsTab) {
        measurementsTab->setTrustedKeys(std::vector<TrustedFeedKey>(buildTrust.keys), buildTrust.acceptDevelopmentKeys);
    }
    return std::make_unique<updates::SignedFeedUpdateService>(std::move(config));
}

void App::pollUpdates() {
    const UpdatePollOutcome outcome = pollUpdateService(updateService, startUpdateService, nextAutomaticUpdateCheck,
                                                        appSettings.automaticUpdates, secondsNow());
    updatePollDue = outcome.wakeAfterSeconds >= 0.0 ? secondsNow() + outcome.wakeAfterSeconds
                                                   : std::numeric_limits<double>::infinity();
    if (outcome.installerStarted) {
        // The installer replaces the program: end the loop as a normal close does.
        saveAppSettings();
        running = false;
    }
}

bool App::updatesViewChanged() const {
    if (updatesMenuOpen) return true;
    const updates::UpdateSnapshot now = updateService ? updateService->snapshot() : updates::UpdateSnapshot{};
    return widgets::drawUpdateBadge(now) != updateLabel || now.needsAttention() != updateSnapshot.needsAttention();
}

}  // namespace zemb
