// The App's input paths: each polled event goes to the UI's platform backend (handleEvent) and
// then to the App's own reaction (dispatchEvent); the platform's hit test of the borderless
// window; and the event watch that keeps painting while the window is resized.
#include "app.hpp"

#include "frame_wake_scheduler.hpp"
#include "native_ui/drag_drop/os_drops.hpp"
#include "shell_utilities.hpp"
#include "ui/imgui_compat.hpp"
#include "ui/pointer_button_repair.hpp"
#include "widgets/containers.hpp"
#include "widgets/widget_style.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

namespace {

// Tooltip delays of the UI style: the pointer must rest, then the normal hover delay passes.
constexpr double kTooltipStationarySeconds = 0.15;
constexpr double kTooltipDelaySeconds = 0.30;

SDL_HitTestResult platformZone(ChromeZone zone) {
    switch (zone) {
        case ChromeZone::Caption: return SDL_HITTEST_DRAGGABLE;
        case ChromeZone::ResizeTopLeft: return SDL_HITTEST_RESIZE_TOPLEFT;
        case ChromeZone::ResizeTop: return SDL_HITTEST_RESIZE_TOP;
        case ChromeZone::ResizeTopRight: return SDL_HITTEST_RESIZE_TOPRIGHT;
        case ChromeZone::ResizeLeft: return SDL_HITTEST_RESIZE_LEFT;
        case ChromeZone::ResizeRight: return SDL_HITTEST_RESIZE_RIGHT;
        case ChromeZone::ResizeBottomLeft: return SDL_HITTEST_RESIZE_BOTTOMLEFT;
        case ChromeZone::ResizeBottom: return SDL_HITTEST_RESIZE_BOTTOM;
        case ChromeZone::ResizeBottomRight: return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
        default: return SDL_HITTEST_NORMAL;
    }
}

bool isWindowEvent(const SDL_Event& event, Uint8 which) {
    return event.type == SDL_WINDOWEVENT && event.window.event == which;
}

}  // namespace

// A tile header's height, which follows the body font. The hit test can run before the UI context
// exists or after it is gone; the status bar then has no height.
float statusBarHeight() { return ImGui::GetCurrentContext() != nullptr ? widgets::tileHeaderHeight() : 0.0f; }

void App::handleEvent(SDL_Event& event) {
    const float scale = windowPixelDensity();
    if (!(scale == 1.0f)) {
        switch (event.type) {
            case SDL_MOUSEMOTION:
                event.motion.x = static_cast<Sint32>(std::lround(event.motion.x * scale));
                event.motion.y = static_cast<Sint32>(std::lround(event.motion.y * scale));
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                event.button.x = static_cast<Sint32>(std::lround(event.button.x * scale));
                event.button.y = static_cast<Sint32>(std::lround(event.button.y * scale));
                break;
            default: break;
        }
    }
    if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP) {
        pointerButtonRepair().noteButtonEvent();
    }
    if (imguiContextCreated) {
        imgui_compat::processEvent(event);
    }
}

void App::dispatchEvent(const SDL_Event& event) {
    if (event.type == SDL_MOUSEMOTION) {
        sawPointerMotion = true;
    } else {
        sawOtherInput = true;
    }
    switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
        case SDL_TEXTINPUT:
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEWHEEL:
        case SDL_DROPFILE:
        case SDL_DROPTEXT:
        case SDL_DROPBEGIN: interactionSeen = true; break;
        default: break;
    }
    if (event.type == SDL_MOUSEWHEEL) {
        // The graphs read whether the wheel is a touchpad's and whether Ctrl zooms.
        widgets::recordWheelEvent(event);
    }

    switch (event.type) {
        case SDL_QUIT: running = false; break;
        case SDL_WINDOWEVENT:
            if (window != nullptr && event.window.windowID == SDL_GetWindowID(window)) {
                windowPlacement.noteWindowEvent(event.window.event);
            }
            switch (event.window.event) {
                case SDL_WINDOWEVENT_HIDDEN:
                case SDL_WINDOWEVENT_MINIMIZED:
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    DragDrop::clearOsDragHover();
                    loopDeadline.clear();
                    break;
                case SDL_WINDOWEVENT_LEAVE: loopDeadline.clear(); break;
                case SDL_WINDOWEVENT_RESIZED:
                case SDL_WINDOWEVENT_SIZE_CHANGED: syncWindowFrame(); break;
                case SDL_WINDOWEVENT_DISPLAY_CHANGED:
                    applyTheme();
                    syncWindowFrame();
                    windowIcons.apply(windowPixelDensity());
                    break;
                // The desktop's close request for the main window ends the run like the close button.
                case SDL_WINDOWEVENT_CLOSE: running = false; break;
                default: break;
            }
            break;
        case SDL_MOUSEMOTION:
            // Keep waking until a delayed tooltip can appear while the pointer rests.
            loopDeadline.after(secondsNow(), std::max(kTooltipStationarySeconds + kTooltipDelaySeconds, 0.1));
            break;
        case SDL_DROPBEGIN:
            dropInProgress = true;
            droppedFiles.clear();
            droppedTexts.clear();
            DragDrop::markOsDragActive();
            break;
        case SDL_DROPFILE:
            if (event.drop.file != nullptr) {
                droppedFiles.emplace_back(event.drop.file);
                SDL_free(event.drop.file);
                updateOsDropPoint();
            }
            break;
        case SDL_DROPTEXT:
            if (event.drop.file != nullptr) {
                droppedTexts.emplace_back(event.drop.file);
                SDL_free(event.drop.file);
                updateOsDropPoint();
            }
            break;
        case SDL_DROPCOMPLETE: finishOsDrop(); break;
        default: break;
    }
}

void App::syncWindowFrame() {
    if (window == nullptr) {
        return;
    }
    windowPlacement.capture(window);
    if ((SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0) {
        return;
    }
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window, &w, &h);
    if (w > 0 && h > 0 && (w != windowWidth || h != windowHeight)) {
        windowWidth = w;
        windowHeight = h;
        uiRenderer.resize(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    }
}

SDL_HitTestResult App::windowHitTest(SDL_Window* window, const SDL_Point* point, void* data) {
    const App* app = static_cast<const App*>(data);
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window, &w, &h);
    const float scale = std::max(interfaceScale(), 0.5f);
    float density = app != nullptr ? app->windowPixelDensity() : 1.0f;
    const WindowChrome chrome =
        WindowChrome::layout(static_cast<float>(w), static_cast<float>(h), scale, statusBarHeight(), 0.0f, 0.0f, 0.0f,
                             app != nullptr ? app->menuLabelWidths : MenuLabelWidths{});
    bool overInteractiveUi = false;
    if (ImGui::GetCurrentContext() != nullptr) {
        // A pop-out window over the title bar takes its own clicks; it does not move the window.
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        const ImVec2 at(viewport->Pos.x + static_cast<float>(point->x) * density,
                        viewport->Pos.y + static_cast<float>(point->y) * density);
        // The UI library's one viewport holds every window.
        overInteractiveUi = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) || widgets::isOverPopout(at, 0);
    }
    const bool maximized = (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
    return platformZone(chrome.hitTest(static_cast<float>(point->x) * density, static_cast<float>(point->y) * density,
                                       maximized, overInteractiveUi));
}

int App::eventWatch(void* userdata, SDL_Event* event) {
    App* app = static_cast<App*>(userdata);
    if (app == nullptr || !app->resizeRedrawEnabled || app->window == nullptr ||
        !(isWindowEvent(*event, SDL_WINDOWEVENT_EXPOSED) || isWindowEvent(*event, SDL_WINDOWEVENT_RESIZED))) {
        return 1;
    }
    if (event->window.windowID != SDL_GetWindowID(app->window)) {
        return 1;
    }
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(app->window, &w, &h);
    if (w == app->windowWidth && h == app->windowHeight) {
        return 1;
    }
    const std::uint64_t t = SDL_GetTicks64();
    const float dt = std::min(0.1f, static_cast<float>(t - app->lastPassTicks) / 1000.0f);
    app->lastPassTicks = t;
    app->stepFrame(dt);
    return 1;
}

}  // namespace zemb
