#include "native_ui/window_placement.hpp"

#include <SDL.h>

#include <algorithm>
#include <limits>

namespace native_ui {

namespace {

ScreenRect fromSdl(const SDL_Rect& r) { return {r.x, r.y, r.x + r.w, r.y + r.h}; }

// The name of the display that holds most of the rectangle, else the nearest one.
std::string monitorNameNearestRect(const ScreenRect& rect) {
    const std::vector<DisplayMonitor> monitors = enumerateMonitors();
    const DisplayMonitor* best = nullptr;
    std::int64_t bestArea = 0;
    for (const DisplayMonitor& m : monitors) {
        const std::int64_t area = overlapArea(rect, m.monitorRect);
        if (area > bestArea) {
            bestArea = area;
            best = &m;
        }
    }
    if (best == nullptr) {
        std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
        const std::int64_t cx = (std::int64_t{rect.left} + rect.right) / 2;
        const std::int64_t cy = (std::int64_t{rect.top} + rect.bottom) / 2;
        for (const DisplayMonitor& m : monitors) {
            const std::int64_t dx =
                std::max<std::int64_t>({m.monitorRect.left - cx, 0, cx - (m.monitorRect.right - 1)});
            const std::int64_t dy =
                std::max<std::int64_t>({m.monitorRect.top - cy, 0, cy - (m.monitorRect.bottom - 1)});
            if (dx * dx + dy * dy < bestDistance) {
                bestDistance = dx * dx + dy * dy;
                best = &m;
            }
        }
    }
    return best != nullptr ? best->name : std::string();
}

std::string monitorNameOfWindow(SDL_Window* window) {
    const int index = SDL_GetWindowDisplayIndex(window);
    if (index < 0) {
        return {};
    }
    const char* name = SDL_GetDisplayName(index);
    return name != nullptr ? std::string(name) : std::string();
}

}  // namespace

std::vector<DisplayMonitor> enumerateMonitors() {
    std::vector<DisplayMonitor> monitors;
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
        SDL_Rect bounds{};
        SDL_Rect usable{};
        if (SDL_GetDisplayBounds(i, &bounds) != 0) {
            continue;  // a monitor that cannot be queried is left out
        }
        if (SDL_GetDisplayUsableBounds(i, &usable) != 0) {
            usable = bounds;
        }
        const char* name = SDL_GetDisplayName(i);
        // SDL lists the primary display first.
        monitors.push_back({name != nullptr ? name : "", fromSdl(bounds), fromSdl(usable), i == 0});
    }
    return monitors;
}

std::int64_t overlapArea(const ScreenRect& a, const ScreenRect& b) {
    const std::int64_t w = std::int64_t{std::min(a.right, b.right)} - std::int64_t{std::max(a.left, b.left)};
    const std::int64_t h = std::int64_t{std::min(a.bottom, b.bottom)} - std::int64_t{std::max(a.top, b.top)};
    if (w <= 0 || h <= 0) {
        return 0;
    }
    return w * h;
}

ScreenRect fitRectToArea(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                         const ScreenRect& area) {
    const std::int32_t areaW = std::max(area.right - area.left, 1);
    const std::int32_t areaH = std::max(area.bottom - area.top, 1);
    const std::int32_t w = std::clamp(width, 1, areaW);
    const std::int32_t h = std::clamp(height, 1, areaH);
    const std::int32_t px = x > area.right - w ? area.right - w : std::max(x, area.left);
    const std::int32_t py = y > area.bottom - h ? area.bottom - h : std::max(y, area.top);
    return {px, py, px + w, py + h};
}

PlacementPlan initialPlacement(const std::optional<SavedWindowPlacement>& saved,
                               std::span<const DisplayMonitor> monitors, std::int32_t defaultWidth,
                               std::int32_t defaultHeight) {
    PlacementPlan plan;
    if (monitors.empty()) {
        plan.rect = saved ? saved->rect : ScreenRect{0, 0, defaultWidth, defaultHeight};
        plan.maximized = saved ? saved->maximized : true;
        plan.maximizedArea = plan.rect;
        return plan;
    }

    const DisplayMonitor* chosen = nullptr;
    if (saved && !saved->monitor.empty()) {
        for (const DisplayMonitor& m : monitors) {
            if (m.name == saved->monitor) chosen = &m;  // the last one with that name
        }
    }
    if (saved && chosen == nullptr) {
        std::int64_t best = 0;
        for (const DisplayMonitor& m : monitors) {
            const std::int64_t area = overlapArea(m.workRect, saved->rect);
            if (area > best) {  // among equal areas the first wins
                best = area;
                chosen = &m;
            }
        }
    }
    if (chosen == nullptr) {
        for (const DisplayMonitor& m : monitors) {
            if (m.primary) chosen = &m;
        }
    }
    if (chosen == nullptr) {
        chosen = &monitors.front();
    }

    const ScreenRect area = chosen->workRect.empty() ? chosen->monitorRect : chosen->workRect;
    plan.maximizedArea = area;
    if (saved) {
        plan.rect = fitRectToArea(saved->rect.left, saved->rect.top, saved->rect.width(), saved->rect.height(), area);
        plan.maximized = saved->maximized;
    } else {
        const std::int32_t w = std::min(defaultWidth, area.width());
        const std::int32_t h = std::min(defaultHeight, area.height());
        const std::int32_t x = area.left + (area.width() - w) / 2;
        const std::int32_t y = area.top + (area.height() - h) / 2;
        plan.rect = fitRectToArea(x, y, w, h, area);
        plan.maximized = true;
    }
    return plan;
}

bool restoreWindowPlacement(SDL_Window* window, const PlacementPlan& plan) {
    if (window == nullptr || plan.rect.empty()) {
        return false;
    }
    if ((SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0) {
        SDL_RestoreWindow(window);
    }
    SDL_SetWindowSize(window, plan.rect.width(), plan.rect.height());
    SDL_SetWindowPosition(window, plan.rect.left, plan.rect.top);
    if (plan.maximized && !plan.maximizedArea.empty()) {
        // The window manager keeps the restored rectangle set above for un-maximising.
        SDL_MaximizeWindow(window);
    }
    return true;
}

void WindowPlacement::noteWindowEvent(std::uint8_t event) {
    switch (event) {
        case SDL_WINDOWEVENT_MINIMIZED: minimized_ = true; break;
        case SDL_WINDOWEVENT_MAXIMIZED:
            minimized_ = false;
            restoreToMaximized_ = true;
            break;
        case SDL_WINDOWEVENT_RESTORED:
            // Back from the task bar the window returns to the state it was minimised from; only
            // a restore of a window on screen leaves the maximised state.
            if (minimized_) {
                minimized_ = false;
            } else {
                restoreToMaximized_ = false;
            }
            break;
        default: break;
    }
}

namespace {

// Minimised by its events or its flags; a window the desktop hid while minimising counts too (SDL
// may report such a window restored but hidden).
bool minimizedNow(SDL_Window* window, bool minimizedByEvents) {
    return minimizedByEvents || (SDL_GetWindowFlags(window) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0;
}

}  // namespace

void WindowPlacement::capture(SDL_Window* window) {
    if (window == nullptr || minimizedNow(window, minimized_)) {
        return;
    }
    if ((SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0) {
        restoreToMaximized_ = true;
        maximizedMonitor_ = monitorNameOfWindow(window);
        return;
    }
    restoreToMaximized_ = false;
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(window, &x, &y);
    SDL_GetWindowSize(window, &w, &h);
    if (w > 0 && h > 0) {
        normalRect_ = ScreenRect{x, y, x + w, y + h};
    }
}

std::optional<SavedWindowPlacement> WindowPlacement::snapshot(SDL_Window* window) const {
    if (window == nullptr || !normalRect_) {
        return std::nullopt;
    }
    SavedWindowPlacement saved;
    saved.rect = *normalRect_;
    const bool minimized = minimizedNow(window, minimized_);
    const bool zoomed = (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
    saved.maximized = zoomed || (minimized && restoreToMaximized_);
    if (saved.maximized && minimized) {
        saved.monitor = !maximizedMonitor_.empty() ? maximizedMonitor_ : monitorNameNearestRect(saved.rect);
    } else if (saved.maximized) {
        saved.monitor = monitorNameOfWindow(window);
    } else {
        saved.monitor = monitorNameNearestRect(saved.rect);
    }
    return saved;
}

}  // namespace native_ui
