/*
 * Turns effect settings and resonance results into values the graph can draw. The convolution
 * curves take their limit from convolutionOverlayLimit, so a hovered list entry shows in them
 * without changing the settings. Nothing is kept between calls.
 */
#include "tabs/system_eq/curves/effect_overlays.hpp"

#include <algorithm>
#include <cmath>

namespace zemb::system_eq {

ConvolutionBandLimit convolutionOverlayLimit(const ConvolutionSettings& settings, std::int32_t hoveredType,
                                             std::int32_t hoveredSlope) {
    ConvolutionBandLimit limit;
    limit.highPassHz = settings.highPassHz;
    limit.lowPassHz = settings.lowPassHz;
    limit.characteristic = hoveredType >= 0 ? hoveredType : settings.type;
    limit.slopeIndex = hoveredSlope >= 0 ? hoveredSlope : settings.slopeIndex;
    limit.crossover = settings.crossover;
    return limit;
}

void convolutionOverlayCurves(const ConvolutionSettings& settings, std::int32_t hoveredType, std::int32_t hoveredSlope,
                              const std::vector<float>& grid, ConvolutionOverlayCurves& out) {
    // A wet share that is not finite counts as fully wet, since clamping would let NaN through.
    const float wet = std::isfinite(settings.wet) ? std::clamp(settings.wet, 0.0f, 1.0f) : 1.0f;
    convolutionBandLimitCurves(convolutionOverlayLimit(settings, hoveredType, hoveredSlope), wet, grid, out.wetDb,
                               out.dryDb);
}

double crossfeedOverlayRate(const EndpointDeviceFormat& format) {
    return format.valid && format.sampleRate != 0 ? static_cast<double>(format.sampleRate) : 48000.0;
}

FrequencySpan resonanceSpan(const ResonanceResult& result) {
    // At 1000 Hz without a measured width, half is 2 Hz and the span runs from 998 to 1002 Hz.
    const float half = result.widthHz > 0.0f ? result.widthHz / 2.0f : result.frequencyHz * 0.002f;
    return {result.frequencyHz - half, result.frequencyHz + half};
}

std::uint32_t resonanceFillAlpha(float confidence) {
    const float c = std::isfinite(confidence) ? confidence : 0.0f;
    // Linear between the two ends: confidence 0.475 is halfway and gives 16 + 36 = 52.
    return static_cast<std::uint32_t>(std::lround(16.0f + 72.0f * std::clamp((c - 0.25f) / 0.45f, 0.0f, 1.0f)));
}

}  // namespace zemb::system_eq
