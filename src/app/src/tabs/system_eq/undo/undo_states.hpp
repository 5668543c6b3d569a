#pragma once
// The System EQ tab's undo snapshots and how they compare: content decides whether anything
// changed, context (which profile and preset) whether an edit belongs to the step being gathered.
#include <string>
#include <vector>

#include "system_eq_presets/profile.hpp"
#include "system_eq_presets/system_eq_config.hpp"

namespace zemb::system_eq {

// The band and correction state one "EQ change" step restores.
struct EqUndoState {
    std::string profileId;
    std::string presetId;
    Preset preset;
    std::vector<ChannelCorrection> corrections;
};
// The effects one "Processing change" step restores.
struct ProcessingUndoState {
    ConvolutionSettings convolution;
    AdditionalProcessingSettings additionalProcessing;
    CrossfeedSettings crossfeed;
    bool swapChannels = false;
};

bool sameEqUndoContent(const EqUndoState& a, const EqUndoState& b);
bool sameEqUndoContext(const EqUndoState& a, const EqUndoState& b);
bool sameProcessingUndoContent(const ProcessingUndoState& a, const ProcessingUndoState& b);

}  // namespace zemb::system_eq
