#include "graph/band_curves.hpp"

#include "dsp/biquad_design.hpp"
#include "graph/eq_result_curve.hpp"
#include "ui/scene2d.hpp"
#include "ui/theme.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

namespace {

bool sameShape(const EQBand& a, const EQBand& b) {
    return a.type == b.type && a.freqHz == b.freqHz && a.gainDb == b.gainDb && a.q == b.q;
}

bool drawable(const GraphPlotRect& plot, const GraphViewport& view) {
    return plot.width > 0.0f && plot.height > 0.0f && view.minHz > 0.0f && view.minHz < view.maxHz &&
           view.minDb < view.maxDb;
}

}  // namespace

std::pair<float, float> bandFrequencySpan(const EQBand& band) {
    const float h = std::clamp(1.5f / std::max(band.q, 0.001f), 0.15f, 1.5f);
    return {band.freqHz * std::exp2(-h), band.freqHz * std::exp2(h)};
}

bool BandCurveCache::bandCurvePoints(const GraphPlotRect& plot, const GraphViewport& view,
                                     std::span<const EQBand> bands, std::size_t i, const BandOverlayStyle& style) {
    pixelX.clear();
    pixelY.clear();
    if (!drawable(plot, view) || i >= bands.size()) return false;
    curves.resize(bands.size());
    const EQBand& band = bands[i];
    if (!isUsableBand(band)) return false;
    const auto [lo, hi] = bandFrequencySpan(band);
    if (!(hi >= view.minHz && view.maxHz >= lo)) return false;
    const float base = style.baseLevel(band.freqHz);
    if (!std::isfinite(base)) return false;

    BandCurve& c = curves[i];
    const float span = view.maxDb - view.minDb;
    if (!(c.valid && sameShape(c.band, band) && c.plotWidth == plot.width && c.plotHeight == plot.height &&
          c.minHz == view.minHz && c.maxHz == view.maxHz && c.levelSpanDb == span)) {
        c.band = band;
        c.plotWidth = plot.width;
        c.plotHeight = plot.height;
        c.minHz = view.minHz;
        c.maxHz = view.maxHz;
        c.levelSpanDb = span;
        c.pointsX.clear();
        c.pointsY.clear();
        const BiquadCoefficients q = designBandBiquad(band, 48000.0);
        const float logMin = std::log10(view.minHz);
        const float pxPerDecade = plot.width / (std::log10(view.maxHz) - logMin);
        auto xOf = [&](float f) {
            return plot.width * std::log10(f / view.minHz) / std::log10(view.maxHz / view.minHz);
        };
        const std::function<float(float)> y = [&](float x) {
            const double f = std::pow(10.0, static_cast<double>(x / pxPerDecade + logMin));
            const double db = 20.0 * std::log10(std::max(1e-30, biquadMagnitude(q, f, 48000.0)));
            return static_cast<float>(-db * plot.height / span);
        };
        const float xLo = xOf(std::max(view.minHz, lo));
        const float xHi = xOf(std::min(view.maxHz, hi));
        const float xm = std::clamp(xOf(band.freqHz), xLo, std::max(xLo, xHi));
        appendPolylinePoint(xLo, y(xLo), c.pointsX, c.pointsY);
        if (xm > xLo) refineCurveSegment(xLo, y(xLo), xm, y(xm), y, c.pointsX, c.pointsY, 0);
        if (xHi > xm) refineCurveSegment(xm, y(xm), xHi, y(xHi), y, c.pointsX, c.pointsY, 0);
        c.valid = true;
    }
    const float yBase = plot.y + plot.height * (base - view.maxDb) / (view.minDb - view.maxDb);
    const float margin = std::max(2.0f * plot.height, 64.0f);
    for (std::size_t j = 0; j < c.pointsX.size(); ++j) {
        pixelX.push_back(plot.x + c.pointsX[j]);
        pixelY.push_back(std::clamp(yBase + c.pointsY[j], plot.y - margin, plot.y + plot.height + margin));
    }
    return true;
}

void BandCurveCache::drawBandResponseCurves(Scene2D& scene, const Theme& theme, const GraphPlotRect& plot,
                                            const GraphViewport& view, std::span<const EQBand> bands,
                                            const BandOverlayStyle& style, bool highlighted) {
    if (!style.showBandCurves || !drawable(plot, view)) return;
    curves.resize(bands.size());
    for (std::size_t i = 0; i < bands.size(); ++i) {
        if (!bandCurvePoints(plot, view, bands, i, style)) continue;
        const float opacity = style.shownOpacity(static_cast<std::int32_t>(i), bands[i]);
        const std::uint32_t colour = highlighted ? Theme::accentTextColor(theme) : style.bandColor(bands[i].freqHz);
        const std::uint32_t alpha = alphaByte(opacity * std::clamp(theme.bandCurveOpacity, 0.0f, 1.0f));
        scene.thickPolyline(pixelX, pixelY, withAlpha(colour, alpha),
                            std::round(std::clamp(theme.bandCurveThickness, 1.0f, 8.0f)),
                            std::clamp(theme.bandCurveFade, 0.0f, 1.0f));
    }
}

}  // namespace zemb
