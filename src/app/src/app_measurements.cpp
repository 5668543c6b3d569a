// The Measurements tab in the App: its construction, the reports it hands to the status line,
// and the per-frame calls of the update and render passes.
#include "app.hpp"

#include <cstdint>
#include <exception>

#include "frame_wake_scheduler.hpp"
#include "logging/logger.hpp"
#include "native_ui/native_window.hpp"
#include "shell_utilities.hpp"
#include "sources/source_registry_store.hpp"
#include "storage/section_folders.hpp"
#include "storage/storage_locations.hpp"
#include "tab_bar.hpp"
#include "tabs/measurements/measurements_tab.hpp"

namespace zemb {

namespace {

constexpr const char* kMeasurementsTabId = "measurements";

ToastKind toastKindOf(std::int32_t feedbackKind) {
    switch (feedbackKind) {
        case MeasurementsTab::InstallFeedback::kFailed: return ToastKind::Problem;
        case MeasurementsTab::InstallFeedback::kDone: return ToastKind::Notice;
        default: return ToastKind::Progress;
    }
}

}  // namespace

void App::createMeasurementsTab() {
    const storage::StorageLocations& locations = storage::currentLocations();
    MeasurementsTab::Environment environment;
    environment.measurementsFolder = storage::sectionPath(locations, storage::StorageSection::Measurements);
    environment.generalFolder = storage::generalFolder(locations, storage::StorageSection::Measurements);
    environment.runtimeRoot = locations.runtimeRoot;
    environment.wake = [] { FrameWakeScheduler::instance().wake(); };
    environment.requestFrameAfter = [](double seconds) {
        if (seconds <= 0.0)
            FrameWakeScheduler::instance().requestFrame();
        else
            FrameWakeScheduler::instance().requestFrameAfter(seconds);
    };
    environment.openWithShell = [](const std::string& utf8) { return shellOpenUtf8(utf8); };
    try {
        measurementsTab = std::make_shared<MeasurementsTab>(std::move(environment));
    } catch (const std::exception& e) {
        // Without its library folder the page stays empty; the rest of the program works.
        logging::write(LogLevel::Error, "Measurements",
                       std::string("The Measurements tab could not start: ") + e.what());
        return;
    }
    seenRegistryRevision = SourceRegistryStore::instance().revision();
    measurementsTab->update();
    measurementsTab->setInstallFeedbackHandler([this](const MeasurementsTab::InstallFeedback& feedback) {
        showTransientStatus(toastKindOf(feedback.kind), feedback.message, feedback.progress);
    });
    if (window != nullptr) {
        const auto handle = native_ui::nativeWindowHandle(window);
        measurementsTab->setNativeWindow(reinterpret_cast<void*>(static_cast<std::uintptr_t>(handle)));
    }
}

void App::drawMeasurementsPage(float width, float height, bool pageActive) {
    if (!measurementsTab) return;
    measurementsTab->render(width, height, pageActive && measurementsPageCurrent());
}

bool App::measurementsPageCurrent() const {
    return tabBar && tabBar->activeTabId() == kMeasurementsTabId && !tabBar->isSliding();
}

void App::updateMeasurementsTab() {
    if (!measurementsTab) return;
    measurementsTab->pumpDownloads();
    const std::uint64_t revision = SourceRegistryStore::instance().revision();
    if (revision == seenRegistryRevision) return;
    seenRegistryRevision = revision;
    measurementsTab->update();
}

}  // namespace zemb
