#include "graph/capture_curves.hpp"

#include "graph/graph_smoothing.hpp"

#include <algorithm>

namespace zemb {

namespace {

std::span<const float> flattening(const GraphCaptureSource& source, const GraphCaptureCurve& curve, bool flatten) {
    if (!flatten) return {};
    if (curve.compensation) return *curve.compensation;
    return source.compensation;
}

}  // namespace

void shiftBoundsWithCurve(std::vector<float>& lower, std::vector<float>& upper, std::span<const float> levels,
                          std::span<const float> unnormalised) {
    if (unnormalised.empty() || unnormalised.size() != levels.size()) return;
    const std::size_t n = std::min({lower.size(), upper.size(), levels.size()});
    for (std::size_t i = 0; i < n; ++i) {
        const float shift = levels[i] - unnormalised[i];
        lower[i] += shift;
        upper[i] += shift;
    }
}

void prepareCaptureCurves(const GraphCaptureSource& source, const GraphCaptureSettings& settings,
                          const GraphPlotRect& plot, const GraphViewport& viewport, GraphCapturePrepared& prepared) {
    prepared.curves.clear();
    prepared.parentLevels.clear();
    const GraphCaptureCurve* parent = nullptr;
    int parentCount = 0;
    std::vector<const GraphCaptureCurve*> included;

    for (const GraphCaptureCurve& curve : source.curves) {
        if (!settings.eqParent.empty() && curve.id == settings.eqParent && !curve.target) {
            parent = &curve;
            ++parentCount;
        }
        const bool selected =
            std::find(settings.selected.begin(), settings.selected.end(), curve.id) != settings.selected.end();
        if (!selected || (curve.target && !settings.targets)) continue;

        DisplayTransforms t;
        t.reference = flattening(source, curve, settings.flatten);
        t.smoothing = std::max(clampSmoothingIndex(curve.smoothing), clampSmoothingIndex(settings.smoothing));
        t.normalize = settings.normalize.enabled;
        t.normalizeHz = settings.normalize.hz;
        t.offsetDb = curve.offsetDb;
        t.tiltDbPerOctave = curve.tiltDbPerOctave;
        const TransformedCurve& r =
            prepared.curveCaches[curve.id].transform(source.frequencies, curve.frequencies, curve.levels, t);

        GraphCaptureCurve shown = curve;
        shown.levels = r.levels;
        if (r.onDisplayGrid) shown.frequencies = source.frequencies;
        if (!curve.lowerBound.empty() && curve.lowerBound.size() == curve.upperBound.size()) {
            DisplayTransforms plain = t;
            plain.normalize = false;
            TransformedCurve lower =
                applyDisplayTransforms(source.frequencies, curve.frequencies, curve.lowerBound, plain);
            TransformedCurve upper =
                applyDisplayTransforms(source.frequencies, curve.frequencies, curve.upperBound, plain);
            const TransformedCurve own =
                applyDisplayTransforms(source.frequencies, curve.frequencies, curve.levels, plain);
            shiftBoundsWithCurve(lower.levels, upper.levels, r.levels, own.levels);
            shown.lowerBound = std::move(lower.levels);
            shown.upperBound = std::move(upper.levels);
        }
        prepared.curves.push_back(std::move(shown));
    }

    const bool wanted =
        settings.eq && !source.bands.empty() && parentCount <= 1 && (settings.eqParent.empty() || parent != nullptr);
    if (!wanted) return;

    std::vector<float> parentLevels;
    if (parent) {
        DisplayTransforms t;
        std::vector<float> zeros;
        t.reference = flattening(source, *parent, settings.flatten);
        if (t.reference.empty()) {
            zeros.assign(source.frequencies.size(), 0.0f);
            t.reference = zeros;
        }
        t.offsetDb = parent->offsetDb;
        t.tiltDbPerOctave = parent->tiltDbPerOctave;
        parentLevels = prepared.curveCaches[kCaptureResultParentKey]
                           .transform(source.frequencies, parent->frequencies, parent->levels, t)
                           .levels;
    }
    computeEqResultCurve(prepared.eqResult, source.frequencies, source.bands, plot, viewport, -1, -1);
    prepared.parentLevels = std::move(parentLevels);

    GraphCaptureCurve result;
    result.id = kCaptureResultId;
    result.name = parent ? parent->name + " + " + source.eqLabel : source.eqLabel;
    result.frequencies = prepared.eqResult.resultFrequencies;
    result.levels = applyEqResultToCurve(prepared.eqResult, prepared.parentLevels, settings.smoothing);
    result.color = 0xFFFFFFFFu;
    result.visible = true;
    prepared.curves.push_back(std::move(result));
}

}  // namespace zemb
