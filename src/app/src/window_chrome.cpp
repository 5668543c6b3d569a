/*
 * Turns a window size, interface scale and measured label widths into pixel rectangles for the
 * chrome, and names the zone under a point. layout works from the window's top-left corner and
 * shifts the finished rectangles by the origin as its last step. hitTest reads those rectangles
 * along with the unshifted width and height, so it needs a result laid out with origin 0.
 */
#include "window_chrome.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

namespace {

float roundAway(float v) { return std::round(v); }

// Adds 12 scaled pixels on both sides of the text: 50.4 measured at scale 1.5 gives 50 + 2 * 18 =
// 86. Until a width is measured the fallback stands for the whole button, so 78 becomes 117.
float labelWidth(float measured, float s, float fallback) {
    if (measured > 0.0f) {
        return roundAway(measured) + 2.0f * roundAway(s * 12.0f);
    }
    return roundAway(s * fallback);
}

void offset(ChromeRect& r, float ox, float oy) {
    r.x += ox;
    r.y += oy;
}

}  // namespace

WindowChrome WindowChrome::layout(float width, float height, float scale, float statusBarHeight, float borderWidth,
                                  float originX, float originY, const MenuLabelWidths& labels) {
    const float s = std::max(scale, 0.5f);
    WindowChrome c;
    // A given border is held to 1..4 pixels, while one taken from the scale has just the lower
    // limit.
    c.border = borderWidth > 0.0f ? std::clamp(roundAway(borderWidth), 1.0f, 4.0f) : std::max(roundAway(s), 1.0f);
    const float b = c.border;
    c.edge = roundAway(6.0f * s);
    c.width = std::max(width, 1.0f);
    c.height = std::max(height, 1.0f);

    const float titleH = roundAway(34.0f * s);
    const float menuH = roundAway(24.0f * s);
    const float inner = std::max(width - 2.0f * b, 0.0f);
    c.titleBar = {b, b, inner, titleH};
    c.menuBar = {b, b + titleH, inner, menuH};
    const float headerBottom = c.menuBar.y + c.menuBar.height;

    // The bottom stays at or below the header, so a very short window gets an empty body instead
    // of a negative one.
    const float bottom = std::max(height - b, headerBottom);
    const float statusH = std::max(roundAway(statusBarHeight), 0.0f);
    // The status bar gives way to the header. At scale 1, border 1 and height 70, the header ends
    // at 59 and the bottom is 69, so a 22 pixel bar starts at 59 and keeps 10.
    c.statusBar = {b, std::max(bottom - statusH, headerBottom), inner, std::min(bottom - headerBottom, statusH)};
    c.bodyTop = headerBottom;
    c.bodyBottom = statusH > 0.0f ? c.statusBar.y : bottom;

    c.titleText = {b + roundAway(8.0f * s), b, roundAway(136.0f * s), titleH};
    c.settingsButton = {b, c.menuBar.y, labelWidth(labels.settings, s, 78.0f), menuH};
    c.updatesButton = {c.settingsButton.x + c.settingsButton.width, c.menuBar.y, labelWidth(labels.updates, s, 150.0f),
                       menuH};
    c.feedbackButton = {c.updatesButton.x + c.updatesButton.width, c.menuBar.y, labelWidth(labels.feedback, s, 110.0f),
                        menuH};
    // A zero-size rectangle contains no point, so hitTest needs no special case for a missing
    // entry.
    c.toolsButton = {c.feedbackButton.x + c.feedbackButton.width, c.menuBar.y,
                     labels.tools > 0.0f ? labelWidth(labels.tools, s, 0.0f) : 0.0f, labels.tools > 0.0f ? menuH : 0.0f};
    const float buttonW = roundAway(46.0f * s);
    c.closeButton = {width - b - buttonW, b, buttonW, titleH};
    c.maximizeButton = {c.closeButton.x - buttonW, b, buttonW, titleH};
    c.minimizeButton = {c.closeButton.x - 2.0f * buttonW, b, buttonW, titleH};

    for (ChromeRect* r : {&c.titleBar, &c.menuBar, &c.statusBar, &c.titleText, &c.settingsButton, &c.updatesButton,
                          &c.feedbackButton, &c.toolsButton, &c.minimizeButton, &c.maximizeButton, &c.closeButton}) {
        offset(*r, originX, originY);
    }
    // These two are bare y values, which the loop over rectangles does not reach.
    c.bodyTop += originY;
    c.bodyBottom += originY;
    return c;
}

ChromeZone WindowChrome::hitTest(float x, float y, bool maximized, bool overInteractiveUi) const {
    // Edges come first, so they win over buttons that touch them; a maximised window skips them.
    // Corners precede sides because a corner point satisfies both side tests.
    if (!maximized) {
        const float e = edge;
        const bool left = x < e;
        const bool right = x >= width - e;
        const bool top = y < e;
        const bool bottomEdge = y >= height - e;
        if (top && left) return ChromeZone::ResizeTopLeft;
        if (top && right) return ChromeZone::ResizeTopRight;
        if (bottomEdge && left) return ChromeZone::ResizeBottomLeft;
        if (bottomEdge && right) return ChromeZone::ResizeBottomRight;
        if (top) return ChromeZone::ResizeTop;
        if (bottomEdge) return ChromeZone::ResizeBottom;
        if (left) return ChromeZone::ResizeLeft;
        if (right) return ChromeZone::ResizeRight;
    }
    if (overInteractiveUi) {
        return ChromeZone::Client;
    }
    // The buttons lie inside the title bar and menu row, so testing those first would turn clicks
    // into window drags.
    for (const ChromeRect* r :
         {&settingsButton, &updatesButton, &feedbackButton, &toolsButton, &minimizeButton, &maximizeButton, &closeButton}) {
        if (r->contains(x, y)) return ChromeZone::Client;
    }
    if (titleBar.contains(x, y)) {
        return ChromeZone::Caption;
    }
    // A maximised window has its border above the title bar at the screen edge: it drags too.
    if (maximized && x >= titleBar.x && x < titleBar.x + titleBar.width && y >= 0.0f &&
        y < titleBar.y + titleBar.height) {
        return ChromeZone::Caption;
    }
    if (menuBar.contains(x, y)) {
        return ChromeZone::Caption;
    }
    return ChromeZone::Client;
}

}  // namespace zemb
