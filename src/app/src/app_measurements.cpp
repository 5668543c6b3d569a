// The Measurements tab in the App: its construction, the reports it hands to the status line,
// and the per-frame calls of the update and render passes.
#include "app.hpp"

#include <cstdint>
#include <exception>

#include "frame_wake_scheduler.hpp"
#include "logging/logger.hpp"
#include "measurement_import.hpp"
#include "native_ui/native_window.hpp"
#include "native_ui/web_view/web_view_panel.hpp"
#include "platform/file_manager.hpp"
#include "shell_utilities.hpp"
#include "sources/source_registry_store.hpp"
#include "storage/section_folders.hpp"
#include "storage/storage_locations.hpp"
#include "tab_bar.hpp"
#include "tabs/measurements/frame/web_view_surface.hpp"
#include "tabs/measurements/intake/measurement_intake.hpp"
#include "tabs/measurements/measurements_tab.hpp"

namespace zemb {

namespace {

// Creates the Measurements tab, connects it to the App and turns its import and install reports
// into status messages. createMeasurementsTab fills an environment with folders, wake callbacks,
// shell openings and the web view and builds the tab from it; the other methods that use the tab
// return early while it is null. A batch of files travels from the tab's handler to
// queueMeasurementFileBatch, which keeps its state in measurementImport. While that state is in
// progress, updateMeasurementsTab drains the intake and shows how far it got, then the summary.
constexpr const char* kMeasurementsTabId = "measurements";

// The detail area's web page on the desktop's browser panel.
class DesktopWebView final : public WebViewSurface {
public:
    bool attach(void* parentWindow, const std::filesystem::path& userDataFolder) override {
        // The pointer is a window handle in disguise, not the address of an object. These casts
        // undo the ones made for setNativeWindow in createMeasurementsTab, so the two places must
        // change together.
        return panel_.attach(static_cast<native_ui::WindowHandle>(reinterpret_cast<std::uintptr_t>(parentWindow)),
                             userDataFolder);
    }
    void detach() override { panel_.detach(); }
    bool isReady() const override { return panel_.isReady(); }
    void navigate(const std::string& address) override { panel_.navigate(address); }
    void setBounds(int x, int y, int width, int height) override { panel_.setBounds(x, y, width, height); }
    void setVisible(bool visible) override { panel_.setVisible(visible); }
    std::string statusText() const override { return panel_.statusText(); }

private:
    native_ui::WebViewPanel panel_;
};

// The kind also decides how long a message stays: drawTransientStatus keeps Progress until
// something replaces it, while Notice and Problem fade out by themselves.
ToastKind toastKindOf(std::int32_t feedbackKind) {
    switch (feedbackKind) {
        case MeasurementsTab::InstallFeedback::kProgress: return ToastKind::Progress;
        case MeasurementsTab::InstallFeedback::kFailed: return ToastKind::Problem;
        default: return ToastKind::Notice;  // done, and any kind not known yet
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
    // Zero or a negative delay means the next frame, not a timer that has already run out.
    environment.requestFrameAfter = [](double seconds) {
        if (seconds <= 0.0)
            FrameWakeScheduler::instance().requestFrame();
        else
            FrameWakeScheduler::instance().requestFrameAfter(seconds);
    };
    // An opening is reported on the tab's status line when its answer comes.
    auto openings = makeShellOpenings([] { FrameWakeScheduler::instance().wake(); });
    // Both callbacks hold the same shared openings object by value, so it lives as long as either
    // of them and outlasts this method.
    environment.openWithShell = [openings](const std::string& utf8) { return openings->open(utf8); };
    environment.takeOpenAnswers = [openings] { return openings->takeAnswers(); };
    environment.webView = std::make_shared<DesktopWebView>();
    try {
        // The environment is moved from here on and must not be read again below.
        measurementsTab = std::make_shared<MeasurementsTab>(std::move(environment));
    } catch (const std::exception& e) {
        // Without its library folder the page stays empty; the rest of the program works.
        logging::write(LogLevel::Error, "Measurements",
                       std::string("The Measurements tab could not start: ") + e.what());
        return;
    }
    // The revision is noted before the first update, so the stored number dates from before that
    // update's work.
    seenRegistryRevision = SourceRegistryStore::instance().revision();
    measurementsTab->update();
    // The handlers capture this, so the App has to outlive every call the tab makes to them.
    measurementsTab->setMeasurementFileBatchHandler(
        [this](const std::vector<DragDrop::DragItem>& items) { queueMeasurementFileBatch(items); });
    measurementsTab->setInstallFeedbackHandler([this](const MeasurementsTab::InstallFeedback& feedback) {
        showTransientStatus(toastKindOf(feedback.kind), feedback.message, feedback.progress);
    });
    // Without a window the tab simply gets no native handle; the rest of its setup stands.
    if (window != nullptr) {
        const auto handle = native_ui::nativeWindowHandle(window);
        measurementsTab->setNativeWindow(reinterpret_cast<void*>(static_cast<std::uintptr_t>(handle)));
    }
}

// An active page is not enough: while the tab bar slides, the page is drawn but told it is not
// current.
void App::drawMeasurementsPage(float width, float height, bool pageActive) {
    if (!measurementsTab) return;
    measurementsTab->render(width, height, pageActive && measurementsPageCurrent());
}

bool App::measurementsPageCurrent() const {
    return tabBar && tabBar->activeTabId() == kMeasurementsTabId && !tabBar->isSliding();
}

void App::queueMeasurementFileBatch(const std::vector<DragDrop::DragItem>& items) {
    if (items.empty() || !measurementsTab) return;
    // One batch at a time: a second one is turned away with a message and its files are not
    // queued. An empty batch or an absent tab is passed over silently.
    if (measurementImport.inProgress) {
        showTransientStatus(ToastKind::Problem, "A measurement import is already in progress.");
        return;
    }
    std::vector<std::filesystem::path> paths;
    // The state is stored before the files are submitted, because the progress callback below
    // works on this member and not on a copy. The call also fills paths, which is then moved into
    // the intake.
    measurementImport = startMeasurementImport(items, paths);
    showTransientStatus(ToastKind::Progress, "Importing measurements 0/" + std::to_string(measurementImport.total),
                        0.0f);
    measurementsTab->submitMeasurementFiles(std::move(paths), [this](const DragDrop::IntakeProgress& progress) {
        completeMeasurementImport(measurementImport, progress, measurementsTab->intakeRejections());
    });
    FrameWakeScheduler::instance().wake();
}

// Every frame while a batch runs: take over what the intake read, then show its progress or,
// once it ended, the summary.
void App::updateMeasurementImportStatus() {
    if (!measurementImport.inProgress || !measurementsTab) return;
    const DragDrop::IntakeProgress progress = measurementsTab->fileIntake().drain();
    if (progress.active) {
        showTransientStatus(ToastKind::Progress, measurementImportProgressText(measurementImport, progress),
                            measurementImportFraction(measurementImport, progress));
        return;
    }
    // Clearing the flag makes the summary appear once and lets queueMeasurementFileBatch accept
    // the next batch.
    measurementImport.inProgress = false;
    // A single rejected file is enough to report the whole batch as a problem.
    showTransientStatus(measurementImport.rejected > 0 ? ToastKind::Problem : ToastKind::Notice,
                        measurementImportSummary(measurementImport), 1.0f);
}

void App::updateMeasurementsTab() {
    if (!measurementsTab) return;
    measurementsTab->pumpDownloads();
    updateMeasurementImportStatus();
}

}  // namespace zemb
