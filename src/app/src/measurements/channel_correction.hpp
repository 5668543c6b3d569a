#pragma once
// A channel correction: the band lists that make the left and right channels of a headphone
// match, with a preamp that keeps them below 0 dB. Fitted in autoeq/channel_correction_fit.
#include "dsp/eq_band.hpp"

#include <string>
#include <vector>

namespace zemb {

// A pair of band lists that makes the two channels of a headphone match.
struct ChannelCorrection {
    std::string name;
    float preamp = 0.0f;
    std::vector<EQBand> leftBands;
    std::vector<EQBand> rightBands;
};

}  // namespace zemb
