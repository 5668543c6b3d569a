#pragma once
// What the graph overlays while the pointer is on an effect tile, and where the test signal's
// regions and the resonances found lie: pure computations on the tab's frequency grid.
#include <cstdint>
#include <vector>

#include "audio_backend/audio_backend.hpp"
#include "audio_services/resonance_analyzer.hpp"
#include "system_eq_presets/convolution_settings.hpp"
#include "system_eq_presets/filter_cascade.hpp"

namespace zemb::system_eq {

// The convolution's band limit as the graph previews it: an entry pointed at in the open Type or
// Slope list (0 or more) stands in for the configured one.
ConvolutionBandLimit convolutionOverlayLimit(const ConvolutionSettings& settings, std::int32_t hoveredType,
                                             std::int32_t hoveredSlope);
// The wet (filtered) and dry levels of the convolution over the grid, dB -80..0.
struct ConvolutionOverlayCurves {
    std::vector<float> wetDb, dryDb;
};
void convolutionOverlayCurves(const ConvolutionSettings& settings, std::int32_t hoveredType, std::int32_t hoveredSlope,
                              const std::vector<float>& grid, ConvolutionOverlayCurves& out);

// The rate the crossfeed curves are drawn at: the endpoint's, 48000 Hz when it is not known.
double crossfeedOverlayRate(const EndpointDeviceFormat& format);

// A resonance's band on the frequency axis (half its measured width each side, 0.2 % of the
// frequency when not measured) and its fill alpha (16 at confidence 0.25 or less, 88 at 0.70 or more).
struct FrequencySpan {
    float lowHz = 0.0f, highHz = 0.0f;
};
FrequencySpan resonanceSpan(const ResonanceResult& result);
std::uint32_t resonanceFillAlpha(float confidence);

}  // namespace zemb::system_eq
