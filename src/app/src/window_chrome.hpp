#pragma once
// Geometry of the borderless main window's own chrome: header (title bar and menu row), status
// bar, window buttons and resize edges. One function computes it for both the render pass and
// the platform hit test, so what the user sees as caption, buttons and edges is exactly what
// the window manager treats so. All values are physical pixels of the client area.

namespace zemb {

struct ChromeRect {
    float x = 0, y = 0, width = 0, height = 0;
    bool contains(float px, float py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// Top-left corner of the menu a menu-row button opens: right under the row and aligned with the
// button, so the row's labels stay readable while the menu is open.
struct ChromePoint {
    float x = 0, y = 0;
};
inline ChromePoint menuAnchorBelow(const ChromeRect& button) { return {button.x, button.y + button.height}; }

// Measured text widths of the three menu-row labels (0 = not measured yet), and of the Tools
// entry, which is 0 while the program lists no tools: the row then has no Tools entry at all.
struct MenuLabelWidths {
    float settings = 0;
    float updates = 0;
    float feedback = 0;
    float tools = 0;
};

// Hit-test zones, in the order of the platform's results.
enum class ChromeZone : int {
    Client = 0,
    Caption = 1,
    ResizeTopLeft = 2,
    ResizeTop = 3,
    ResizeTopRight = 4,
    ResizeLeft = 5,
    ResizeRight = 6,
    ResizeBottomLeft = 7,
    ResizeBottom = 8,
    ResizeBottomRight = 9,
};

struct WindowChrome {
    float border = 1;
    float edge = 6;
    float width = 1, height = 1;
    ChromeRect titleBar, menuBar, statusBar, titleText;
    ChromeRect settingsButton, updatesButton, feedbackButton;
    ChromeRect toolsButton;  // after "Give feedback"; empty when the row has no Tools entry
    ChromeRect minimizeButton, maximizeButton, closeButton;
    float bodyTop = 0, bodyBottom = 0;

    // The chrome of a window of width x height pixels at interface scale `scale`.
    // borderWidth <= 0 picks the border from the scale; origin offsets every rectangle.
    static WindowChrome layout(float width, float height, float scale, float statusBarHeight, float borderWidth,
                               float originX, float originY, const MenuLabelWidths& labels);

    // The zone under (x, y) in client pixels (origin 0).
    ChromeZone hitTest(float x, float y, bool maximized, bool overInteractiveUi) const;
};

}  // namespace zemb
