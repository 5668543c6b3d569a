#pragma once
// Where the main window opens: the placement record kept in the application settings, the
// tracker that follows the window while the program runs, the choice of the first rectangle
// against the monitors present, and its application to the still hidden window.
//
// Rectangles are virtual-screen pixels with exclusive right and bottom edges.
// UI thread only; nothing is locked.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct SDL_Window;

namespace native_ui {

struct ScreenRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;

    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
    bool empty() const { return width() <= 0 || height() <= 0; }
    bool operator==(const ScreenRect&) const = default;
};

// One display monitor as the system reports it.
struct DisplayMonitor {
    std::string name;        // device name, UTF-8
    ScreenRect monitorRect;  // the whole monitor
    ScreenRect workRect;     // the monitor without task bar and docked bars
    bool primary = false;
};

// What the application settings keep between runs.
struct SavedWindowPlacement {
    ScreenRect rect;  // restored (never maximised) rectangle
    bool maximized = false;
    std::string monitor;  // monitor the window was maximised on, or nearest to `rect`
    bool operator==(const SavedWindowPlacement&) const = default;
};

// The rectangle to open with, and whether and where to maximise.
struct PlacementPlan {
    ScreenRect rect;
    bool maximized = false;
    ScreenRect maximizedArea;
};

// --- monitors ---
std::vector<DisplayMonitor> enumerateMonitors();
// Area of the intersection of two rectangles; 0 when they do not overlap.
std::int64_t overlapArea(const ScreenRect& a, const ScreenRect& b);
// A rectangle of the given size (clamped to the area) moved inside the area.
ScreenRect fitRectToArea(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                         const ScreenRect& area);

// --- start-up ---
// The first placement: the saved one pulled onto a present monitor, or a centred default that
// opens maximised on the primary monitor.
PlacementPlan initialPlacement(const std::optional<SavedWindowPlacement>& saved,
                               std::span<const DisplayMonitor> monitors, std::int32_t defaultWidth,
                               std::int32_t defaultHeight);
// Applies the plan to the hidden window; false (and nothing changed) for a null window or an
// empty rectangle.
bool restoreWindowPlacement(SDL_Window* window, const PlacementPlan& plan);

// The running tracker of the main window's placement; owned by the App.
class WindowPlacement {
public:
    // Records the window's current restored rectangle, or the monitor of a maximised window.
    void capture(SDL_Window* window);
    // Follows the window's own minimise, maximise and restore events (an SDL window event code).
    // The window's flags cannot tell that a minimised window was maximised: SDL drops the
    // maximised flag while the window is minimised.
    void noteWindowEvent(std::uint8_t event);
    void setRect(const ScreenRect& rect) { normalRect_ = rect; }
    // The placement to save at shutdown; nothing before any rectangle was known.
    std::optional<SavedWindowPlacement> snapshot(SDL_Window* window) const;

    const std::optional<ScreenRect>& normalRect() const { return normalRect_; }  // read by tests

private:
    std::optional<ScreenRect> normalRect_;
    std::string maximizedMonitor_;
    bool minimized_ = false;           // from the events: on the task bar
    bool restoreToMaximized_ = false;  // maximised when last seen, or when minimised
};

}  // namespace native_ui
