// App::shutdown: the orderly end of a windowed run once the frame loop has returned. The services
// that own threads stop first; settings are saved while the objects they describe still exist;
// then extensions, tabs, renderer, UI context and window are released, and the run is recorded as
// a normal exit.
#include "app.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/measurements/measurements_tab.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"

#include "diagnostics/perf_trace.hpp"
#include "diagnostics/session_marker.hpp"
#include "logging/logger.hpp"
#include "ui/imgui_compat.hpp"
#include "native_ui/drag_drop/drag_out.hpp"
#include "native_ui/drag_drop/os_drops.hpp"
#include "native_ui/file_dialogs.hpp"
#include "native_ui/message_box.hpp"
#include "native_ui/popup_menu.hpp"
#include "widgets/graph_screenshot_window.hpp"

namespace zemb {

namespace {
constexpr const char* kEqualizerNotSavedAtExit =
    "The Equalizer's latest changes could not be saved. The log file tells why.";
}  // namespace

void App::shutdown() {
    PerfTrace::mark("shutdown begin");
    hangWatchdog.reset();  // the loop has ended; nothing more to watch
    // A menu still open answers now, while the views its continuation calls still exist.
    native_ui::menuService().finish(0);
    DragDrop::setOsDropHandler(nullptr);
    DragDrop::setOsDragOut(nullptr);
    // No other thread may call into the shell while it is released: the update worker first, then
    // the sampling thread.
    updateService.reset();
    if (resourceTelemetryService) {
        resourceTelemetryService->stop();
        resourceTelemetryService.reset();
    }
    // A pass still waiting ends at once; one that runs ends before its next file.
    runtimePruneThread.request_stop();
    if (runtimePruneThread.joinable()) runtimePruneThread.join();
    // From now on the event watch draws no frames during a resize.
    resizeRedrawEnabled = false;
    if (window != nullptr) {
        if (auto placement = windowPlacement.snapshot(window)) {
            appSettings.window = *placement;
        }
    }
    if (tabBar && !tabBar->activeTabId().empty()) {
        appSettings.lastTab = std::string(tabBar->activeTabId());
    }
    saveAppSettings();
    SDL_DelEventWatch(&App::eventWatch, this);
    themeSettings.saveThemeSettings();
    PerfTrace::mark("settings saved");

    // Extension modules are closed before the tabs and services they draw into go; the head-pose
    // hub they were offered outlives them.
    pendingExtensionHost.reset();
    extensionHost.reset();
    headPoseHub.reset();
    headPoseTransport.reset();
    PerfTrace::mark("extensions released");

    // A chooser still open is closed and its thread ends before what it reports to goes.
    themeFileDialog.close();
    // The last changes are saved while the window still stands, so a failure can be shown.
    if (equalizerTab && !equalizerTab->saveBeforeExit()) {
        native_ui::showSimpleMessageBox(native_ui::MessageBoxKind::Error, "Zembroline", kEqualizerNotSavedAtExit);
    }
    systemEqTab.reset();  // waits for its publication and endpoint task, writes its profile and layout
    endpointRuntimeService.reset();  // waits for its prepared-audio tasks
    audioBackend.reset();
    PerfTrace::mark("system eq released");
    equalizerTab.reset();
    PerfTrace::mark("equalizer released");
    if (measurementsTab) measurementsTab->finishLibrarySave();
    measurementsTab.reset();  // waits for its background work
    PerfTrace::mark("measurements released");
    tabBar.reset();
    PerfTrace::mark("tabs released");
    widgets::shutdownGraphScreenshot(graphScreenshotHost());
    uiRenderer.shutdown();
    PerfTrace::mark("renderer released");
    if (imguiContextCreated) {
        ImGui::DestroyContext();
        imguiContextCreated = false;
    }
    if (window != nullptr) {
        windowIcons.detach();
        SDL_DestroyWindow(window);
        window = nullptr;
    }
    SDL_Quit();
    PerfTrace::mark("window closed");
    logging::write(LogLevel::Info, "exit", "Exited normally.");
    if (sessionMarker) {
        sessionMarker->remove();
    }
}

}  // namespace zemb
