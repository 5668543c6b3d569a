// The App's side of drag and drop: the desktop's drops routed to the tab under them, the drop
// point, and the per-frame drag steps (drag-out to the desktop, the end of an in-app drag).
#include "app.hpp"

#include "frame_wake_scheduler.hpp"
#include "native_ui/drag_drop/drag_out.hpp"
#include "native_ui/drag_drop/os_drops.hpp"
#include "native_ui/xdnd_drag_out.hpp"
#include "os_drop_routing.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"
#include "tabs/measurements/measurements_tab.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "storage/json_files.hpp"
#include "ui/imgui_compat.hpp"

#include <cstring>

namespace zemb {

void App::installDragDrop() {
    DragDrop::setOsDragOut(native_ui::makeDesktopDragOut(window));
    DragDrop::setOsDropHandler([this](const std::vector<DragDrop::DragItem>& items) { dispatchOsDrop(items); });
}

void App::dispatchOsDrop(const std::vector<DragDrop::DragItem>& items) {
    OsDropTargets targets;
    targets.wake = [] { FrameWakeScheduler::instance().wake(); };
    // The tabs add their drop entry points here as they arrive.
    if (measurementsTab) {
        targets.addSourceLinkAt = [this](const DragDrop::DragItem& item, float x, float y) {
            return measurementsTab->addSourceLinkAt(x, y, item);
        };
        targets.importCalibrationAt = [this](const DragDrop::DragItem& item, float x, float y) {
            return measurementsTab->importCalibrationAt(x, y, item);
        };
        targets.measurementsAcceptsDropAt = [this](float x, float y) { return measurementsTab->acceptsDropAt(x, y); };
        targets.queueMeasurementFileBatch = [this](const OsDropTargets::Items& dropped) {
            queueMeasurementFileBatch(dropped);
        };
    }
    if (equalizerTab) {
        targets.equalizerImportOsFilesAt = [this](const OsDropTargets::Items& dropped, float x, float y) {
            return equalizerTab->importOsFilesAt(dropped, x, y);
        };
    }
    if (systemEqTab) {
        targets.systemEqImportOsFilesAt = [this](const OsDropTargets::Items& dropped, float x, float y) {
            return systemEqTab->importOsFilesAt(dropped, x, y);
        };
    }
    if (inputCorrectionTab) {
        targets.inputCorrectionDrop = [this](const OsDropTargets::Items& dropped, float x, float y) {
            std::vector<std::string> files;
            for (const DragDrop::DragItem& item : dropped)
                if (!item.isText) files.push_back(item.value);
            const InputCorrectionTab::SoundboardDropResult result = inputCorrectionTab->acceptSoundboardDrop(files, x, y);
            return InputCorrectionDropResult{result.handled, result.hint};
        };
    }
    if (immediateUiDropZones) {
        targets.immediateUiHitTest = [this](const OsDropTargets::Items& dropped, float x, float y,
                                            const std::string& tab) {
            return immediateUiDropZones->immediateUiHitTest(dropped, x, y, tab);
        };
    }
    const std::string activeTab = tabBar ? std::string(tabBar->activeTabId()) : std::string();
    if (const auto toast = routeOsDrop(items, DragDrop::osDragHover(), activeTab, targets)) {
        showTransientStatus(static_cast<ToastKind>(toast->kind), toast->text, toast->progress);
    }
}

// The windowing library reports no position while a desktop drag hovers, so the drop point is
// the pointer when the drop completes where the desktop tells it (X11), else the window centre.
void App::updateOsDropPoint() {
    const ImGuiViewport* viewport = ImGui::GetCurrentContext() != nullptr ? ImGui::GetMainViewport() : nullptr;
    const float originX = viewport != nullptr ? viewport->Pos.x : 0.0f;
    const float originY = viewport != nullptr ? viewport->Pos.y : 0.0f;
    const char* driver = SDL_GetCurrentVideoDriver();
    float x = static_cast<float>(windowWidth) / 2.0f;
    float y = static_cast<float>(windowHeight) / 2.0f;
    if (window != nullptr && driver != nullptr && std::strcmp(driver, "x11") == 0) {
        int gx = 0, gy = 0, wx = 0, wy = 0;
        SDL_GetGlobalMouseState(&gx, &gy);
        SDL_GetWindowPosition(window, &wx, &wy);
        const float density = windowPixelDensity();
        x = static_cast<float>(gx - wx) * density;
        y = static_cast<float>(gy - wy) * density;
    }
    DragDrop::setOsDragHover(originX + x, originY + y);
}

void App::finishOsDrop() {
    if (!droppedFiles.empty()) {
        DragDrop::takeOsDrop(droppedFiles);
    }
    for (const std::string& text : droppedTexts) {
        DragDrop::takeOsDropText(text);
    }
    droppedFiles.clear();
    droppedTexts.clear();
    DragDrop::clearOsDragHover();
    dropInProgress = false;
}

void App::stepDragAndDrop() {
    const DragDrop::DragOutResult dragOut = DragDrop::dragOutCurrent();
    if (dragOut.preparing) {
        FrameWakeScheduler::instance().requestFrameAfter(0.016);
    }
    if (dragOut.started) {
        // A desktop drag over our own window makes drop events of its own; they are not drops.
        SDL_FlushEvents(SDL_DROPFILE, SDL_DROPCOMPLETE);
        droppedFiles.clear();
        droppedTexts.clear();
        DragDrop::clearOsDragHover();
        dropInProgress = false;
        FrameWakeScheduler::instance().requestFrame();
    }
    if (DragDrop::isDragging() && !ImGui::IsMouseDown(0)) {
        DragDrop::clearDrag();
    }
}

}  // namespace zemb
