// The System EQ tab in the App: its construction on the shared audio backend, the frame-wake
// hooks, and what it takes from and hands to the other tabs.
#include "app.hpp"

#include "audio_backend/backend_factory.hpp"
#include "audio_backend/endpoint_runtime_service.hpp"
#include "tab_frame_hooks.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "tabs/measurements/measurements_tab.hpp"
#include "tabs/system_eq/endpoint/endpoint_reports.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/equalizer/autoeq/autoeq_state.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"

namespace zemb {

void App::createSystemEqTab() {
    SystemEQTab::Environment environment;
    environment.clock = uiClockSeconds;
    environment.interfaceScale = effectiveUiScale();
    environment.requestFrameAfter = requestTabFrameAfter;
    environment.wake = wakeFrameLoop;
    // The tab names its output endpoint; the service follows it with the prepared audio.
    auto endpointChanged = [service = endpointRuntimeService](const std::string& endpointId) {
        service->setEndpoint(endpointId);
    };
    systemEqTab = std::make_shared<SystemEQTab>(audioBackend, std::move(endpointChanged), std::move(environment));
    systemEqTab->setRuntimeSmoothing(themeSettings.systemEqRuntimeTransitionEnabled,
                                     static_cast<float>(themeSettings.systemEqRuntimeTransitionMs));
    // Imports, drops and AutoEQ batches report as toasts: progress, done, failed.
    systemEqTab->hooks().importFeedbackHandler = [this](const SystemEQTab::ImportFeedback& feedback) {
        const ToastKind kind = feedback.kind == 0   ? ToastKind::Progress
                               : feedback.kind == 2 ? ToastKind::Problem
                                                    : ToastKind::Notice;  // 1, and any kind not known yet
        showTransientStatus(kind, feedback.text, feedback.progress);
    };
    // The output bar lists the spatial stage's latency while the extension renders.
    systemEqTab->hooks().renderModeProvider = [this] { return extensions::v1::spatialRendererName(extensionHost.get()); };
    // A library entry of the Measurements tab dropped on a profile or the presets is installed first.
    systemEqTab->hooks().measurementInstaller = [this](const DragDrop::DragItem& item,
                                                       std::function<void(std::shared_ptr<Measurement>)> receive) {
        return installIndexedMeasurement(item, std::move(receive));
    };
    // An artifact of the endpoint runtime turning active changes the latency the page lists. The
    // service runs the callback on its own thread and never keeps the tab alive.
    if (endpointRuntimeService)
        endpointRuntimeService->setActivationCallback([tab = std::weak_ptr<SystemEQTab>(systemEqTab)] {
            if (const auto shown = tab.lock()) shown->endpointReports().requestLatencyReportRefresh();
        });
    if (!equalizerTab) return;
    // AutoEQ on the System EQ tab fits with the Equalizer's settings.
    systemEqTab->hooks().autoEQSettingsProvider = [this] {
        return equalizerTab ? equalizerTab->autoEQState().autoEQSettings() : AutoEQSettings{};
    };
    // Measurements dragged from the Equalizer's list onto a System EQ profile.
    systemEqTab->hooks().measurementDropResolver = [this](const DragDrop::DragItem& item) {
        return equalizerTab ? equalizerTab->measurementForDragItem(item) : nullptr;
    };
    // An Equalizer folder row dropped on the page carries a left/right pair for a channel correction.
    systemEqTab->hooks().measurementPairResolver = [this](const DragDrop::DragItem& item, std::shared_ptr<Measurement>& left,
                                                  std::shared_ptr<Measurement>& right) {
        return equalizerTab && equalizerTab->resolveMeasurementDrag(item, left, right);
    };
    // The average of a pair dropped on a profile is kept in the measurement library.
    systemEqTab->hooks().generatedMeasurementSaver = [this](const Measurement& measurement, std::string_view name) {
        return measurementsTab ? measurementsTab->saveMeasurementToLibrary(measurement, name, true)
                               : std::optional<std::filesystem::path>();
    };
    // A System EQ preset handed to the Equalizer (the preset editor, or a row dropped there)
    // arrives with its profile's measurement.
    systemEqTab->hooks().presetToEqualizer = [this](std::shared_ptr<Measurement> measurement, const Preset& preset) {
        if (!equalizerTab || !equalizerTab->loadSystemEqPreset(std::move(measurement), preset)) return;
        if (tabBar) tabBar->selectById("equalizer", "equalizer");
    };
    // A System EQ White Line arrives as a generated measurement.
    systemEqTab->hooks().curveToEqualizer = [this](const ResponseCurve& curve) {
        if (!equalizerTab || !equalizerTab->importResponseCurve(curve, false)) return;
        if (tabBar) tabBar->selectById("equalizer", "equalizer");
    };
}

void App::drawSystemEqPage(float width, float height, bool active) {
    if (!systemEqTab) return;
    systemEqTab->setActive(active);
    systemEqTab->updateRuntime();
    systemEqPageDrawn = true;
    systemEqTab->render(width, height);
}

}  // namespace zemb
