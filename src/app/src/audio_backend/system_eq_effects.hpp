#pragma once
// The effect snapshot the System EQ tab passes with every output publication, copied from its
// configuration.
#include "system_eq_presets/convolution_settings.hpp"
#include "system_eq_presets/effect_settings.hpp"

namespace zemb {

struct SystemEqEffects {
    ConvolutionSettings convolution;
    AdditionalProcessingSettings additionalProcessing;
    CrossfeedSettings crossfeed;
    VibrolanSettings vibrolan;
    bool swapChannels = false;
};

}  // namespace zemb
