#include "graph/graph_view.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

namespace {

// A shift of d cut to [lo, hi]; a range already past hi moves back to it.
float cutShift(float d, float lo, float hi) { return d > hi ? hi : std::max(d, lo); }

bool inside(const GraphPlotRect& plot, float px, float py) {
    return plot.x <= px && px <= plot.x + plot.width && plot.y <= py && py <= plot.y + plot.height;
}

std::size_t buttonIndex(GraphMouseButton b) { return static_cast<std::size_t>(b); }

}  // namespace

GraphMouseButton graphMouseButton(std::int32_t code) {
    if (code == 0) return GraphMouseButton::Left;
    if (code == 2) return GraphMouseButton::Middle;
    return GraphMouseButton::Right;
}

bool graphModifiersHeld(std::int32_t mask, std::int32_t held) { return (mask & held & 7) == (mask & 7); }

bool graphWheelActive(const GraphWheelInput& wheel) { return wheel.vertical != 0.0f && !wheel.ctrl && !wheel.smooth; }

void GraphView::panFrequency(float amount) {
    const float d = std::log10(viewport.maxHz / viewport.minHz) * std::clamp(amount, -4.0f, 4.0f) * 0.1f;
    const float lo = std::log10(constraints.minHz / viewport.minHz);
    const float hi = std::log10(constraints.maxHz / viewport.maxHz);
    const float scale = std::pow(10.0f, cutShift(d, lo, hi));
    viewport.minHz *= scale;
    viewport.maxHz *= scale;
}

void GraphView::panLevels(float amount) {
    const float d = std::clamp(amount, -4.0f, 4.0f) * 0.1f * (viewport.maxDb - viewport.minDb);
    const float shift = cutShift(d, constraints.minDb - viewport.minDb, constraints.maxDb - viewport.maxDb);
    viewport.minDb += shift;
    viewport.maxDb += shift;
}

void GraphViewNavigator::resetViewport(GraphView& view) { view.viewport = kDefaultGraphViewport; }

void GraphViewNavigator::zoomAround(GraphView& view, const GraphPlotRect& plot, float px, float py, float fx,
                                    float fy) {
    GraphViewport& v = view.viewport;
    const float a = std::log10(v.minHz);
    const float b = std::log10(v.maxHz);
    const float tx = std::clamp((px - plot.x) / plot.width, 0.0f, 1.0f);
    const float anchorX = a + (b - a) * tx;
    const float loX = std::max(std::log10(view.constraints.minHz), anchorX - (anchorX - a) * fx);
    const float hiX = std::min(std::log10(view.constraints.maxHz), anchorX + (b - anchorX) * fx);
    if (hiX - loX >= std::log10(2.0f) * view.minSpanOctaves) {
        v.minHz = std::pow(10.0f, loX);
        v.maxHz = std::pow(10.0f, hiX);
    }
    const float ty = std::clamp((py - plot.y) / plot.height, 0.0f, 1.0f);
    const float anchorY = v.maxDb + (v.minDb - v.maxDb) * ty;
    const float loY = std::max(view.constraints.minDb, anchorY - (anchorY - v.minDb) * fy);
    const float hiY = std::min(view.constraints.maxDb, anchorY + (v.maxDb - anchorY) * fy);
    if (hiY - loY >= view.minSpanDb) {
        v.minDb = loY;
        v.maxDb = hiY;
    }
}

void GraphViewNavigator::applyZoomDrag(GraphView& view, float dx, float dy) const {
    GraphViewport& v = view.viewport;
    const float c = std::log10(zoomAnchorHz);
    const float kx = std::pow(2.0f, -dx / dragPixelsPerDoubling);
    const float loX = std::max(std::log10(view.constraints.minHz), c - (c - zoomStartLogMinHz) * kx);
    const float hiX = std::min(std::log10(view.constraints.maxHz), c + (zoomStartLogMaxHz - c) * kx);
    if (hiX - loX >= std::log10(2.0f) * view.minSpanOctaves) {
        v.minHz = std::pow(10.0f, loX);
        v.maxHz = std::pow(10.0f, hiX);
    }
    const float ky = std::pow(2.0f, dy / dragPixelsPerDoubling);
    const float loY = std::max(view.constraints.minDb, zoomAnchorDb - (zoomAnchorDb - zoomStartMinDb) * ky);
    const float hiY = std::min(view.constraints.maxDb, zoomAnchorDb + (zoomStartMaxDb - zoomAnchorDb) * ky);
    if (hiY - loY >= view.minSpanDb) {
        v.minDb = loY;
        v.maxDb = hiY;
    }
}

void GraphViewNavigator::clampView(GraphView& view) {
    GraphViewport& v = view.viewport;
    const GraphViewport& c = view.constraints;
    v.minHz = std::clamp(v.minHz, c.minHz, c.maxHz);
    v.maxHz = std::clamp(v.maxHz, c.minHz, c.maxHz);
    v.minDb = std::clamp(v.minDb, c.minDb, c.maxDb);
    v.maxDb = std::clamp(v.maxDb, c.minDb, c.maxDb);
    if (v.minHz >= v.maxHz) v.maxHz = v.minHz * 1.01f + 1.0f;
    if (v.minDb >= v.maxDb) v.maxDb = v.minDb + 1.0f;
}

bool GraphViewNavigator::handleInput(const GraphPointerFrame& frame, const GraphViewSettings& settings,
                                     const GraphPlotRect& plot, GraphView& view) {
    if (!frame.windowHovered) {
        return false;
    }
    const float px = frame.x;
    const float py = frame.y;
    const bool inPlot = inside(plot, px, py);
    const std::size_t panButton = buttonIndex(graphMouseButton(settings.pan.button));
    const std::size_t zoomButton = buttonIndex(graphMouseButton(settings.zoomDrag.button));
    bool changed = false;

    if (inPlot && !frame.down[panButton] && !frame.down[zoomButton]) {
        const GraphWheelInput& in = frame.wheel;
        const float w = settings.zoom.invertY && !in.smooth ? -in.vertical : in.vertical;
        float fx = 1.0f, fy = 1.0f, ax = 0.0f, ay = 0.0f;
        const float z = std::pow(1.0f - wheelStep, std::clamp(w, -4.0f, 4.0f));
        if (in.ctrl) {
            (in.shift ? fy : fx) = z;
        } else {
            ax = -in.horizontal;
            if (in.smooth) {
                ay = w;
            } else {
                fx = fy = z;
            }
        }
        if (settings.zoom.enabled && graphModifiersHeld(settings.zoom.mods, frame.modifiers) &&
            (fx != 1.0f || fy != 1.0f)) {
            zoomAround(view, plot, px, py, fx, fy);
            changed = true;
        }
        if (ax != 0.0f) {
            view.panFrequency(ax);
            changed = true;
        }
        if (ay != 0.0f) {
            view.panLevels(ay);
            changed = true;
        }
    }

    if (frame.clicked[panButton] && inPlot && graphModifiersHeld(settings.pan.mods, frame.modifiers)) {
        panActive = true;
        panAnchorX = px;
        panAnchorY = py;
        panStartViewport = view.viewport;
    }
    if (frame.released[panButton]) {
        panActive = false;
    }
    if (panActive && frame.down[panButton]) {
        const GraphViewport& s = panStartViewport;
        GraphViewport& v = view.viewport;
        const float d = std::log10(s.maxHz / s.minHz) * (-(px - panAnchorX) / plot.width);
        const float shift =
            cutShift(d, std::log10(view.constraints.minHz / s.minHz), std::log10(view.constraints.maxHz / s.maxHz));
        const float scale = std::pow(10.0f, shift);
        v.minHz = s.minHz * scale;
        v.maxHz = s.maxHz * scale;
        const float e = (s.maxDb - s.minDb) / plot.height * (py - panAnchorY);
        const float levelShift = cutShift(e, view.constraints.minDb - s.minDb, view.constraints.maxDb - s.maxDb);
        v.minDb = s.minDb + levelShift;
        v.maxDb = s.maxDb + levelShift;
        changed = true;
    }

    if (frame.clicked[zoomButton] && inPlot && graphModifiersHeld(settings.zoomDrag.mods, frame.modifiers)) {
        const GraphViewport& v = view.viewport;
        zoomDragActive = true;
        zoomAnchorX = px;
        zoomAnchorY = py;
        zoomAnchorHz = v.minHz * std::pow(v.maxHz / v.minHz, (px - plot.x) / plot.width);
        zoomAnchorDb = v.maxDb + (v.minDb - v.maxDb) * (py - plot.y) / plot.height;
        zoomStartLogMinHz = std::log10(v.minHz);
        zoomStartLogMaxHz = std::log10(v.maxHz);
        zoomStartMinDb = v.minDb;
        zoomStartMaxDb = v.maxDb;
    }
    if (frame.released[zoomButton]) {
        zoomDragActive = false;
    }
    if (zoomDragActive && frame.down[zoomButton]) {
        applyZoomDrag(view, px - zoomAnchorX, py - zoomAnchorY);
        changed = true;
    }
    return changed;
}

}  // namespace zemb
