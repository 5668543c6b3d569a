#include "graph/graph_capture_validation.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

namespace zemb {

namespace {

bool within(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

bool fail(std::string& message, const char* text) {
    message = text;
    return false;
}

}  // namespace

bool validateGraphCaptureSettings(const GraphCaptureSettings& s, std::string& message) {
    // The extents are checked before the product, which would overflow for huge values read from the file.
    const bool extentOk = s.width > 0 && s.height > 0 && s.width <= 16384 && s.height <= 16384;
    if (!extentOk || static_cast<std::int64_t>(s.width) * s.height * 4 > 268435456)
        return fail(message, "Image must fit the 256 MiB RGBA image budget and 16384-pixel renderer extent.");
    const GraphViewport& v = s.viewport.viewport;
    const bool viewportOk = std::isfinite(v.minHz) && std::isfinite(v.maxHz) && std::isfinite(v.minDb) &&
                            std::isfinite(v.maxDb) && v.minHz >= 1.0f && v.minHz < v.maxHz && v.maxHz <= 100000.0f &&
                            v.minDb < v.maxDb && v.minDb >= -200.0f && v.maxDb <= 200.0f;
    if (!viewportOk)
        return fail(message,
                    "Enter increasing, finite frequency and level bounds (1\u2013100000 Hz, \u2212200\u2013200 dB).");
    const bool presentationOk = within(s.padding, 0.0f, 200.0f) && within(s.textScale, 0.5f, 3.0f) &&
                                within(s.lineScale, 0.25f, 4.0f) && static_cast<std::uint32_t>(s.background) <= 2 &&
                                within(s.normalize.hz, 1.0f, 100000.0f);
    if (!presentationOk)
        return fail(message, "Invalid padding, text/line size, background or normalization frequency.");
    for (const GraphCaptureHighlight& h : s.highlights)
        if (!(std::isfinite(h.minHz) && std::isfinite(h.maxHz) && h.minHz >= 1.0f && h.minHz < h.maxHz &&
              h.maxHz <= 100000.0f && within(h.opacity, 0.0f, 1.0f)))
            return fail(message, "Highlighted regions need increasing Hz bounds and opacity from 0 to 1.");
    message.clear();
    return true;
}

bool validateCaptureSelection(const GraphCaptureSource& source, std::string& message) {
    std::set<std::string_view> seen;
    for (const GraphCaptureCurve& curve : source.curves)
        if (curve.id.empty() || !seen.insert(curve.id).second)
            return fail(message,
                        "Measurements need distinct identities for screenshot selection; duplicate or "
                        "anonymous rows cannot be substituted.");
    message.clear();
    return true;
}

bool GraphCaptureSource::hasCompensation() const {
    if (!compensation.empty()) return true;
    return std::any_of(curves.begin(), curves.end(),
                       [](const GraphCaptureCurve& c) { return c.compensation && !c.compensation->empty(); });
}

}  // namespace zemb
