// The floating "CHANNEL CORRECTION" dialog the Equalizer and System EQ tabs open to create a
// left/right correction from two measurements. It edits the tab's settings record and reports when
// the user asks to generate; the generation belongs to the tab.
#pragma once

#include <cstdint>
#include <string_view>

#include "ui/theme.hpp"

namespace zemb::widgets {

struct ChannelCorrectionDialogState {
    bool open = false;
    char name[128] = {};
    int32_t leftBands = 8;
    int32_t rightBands = 8;
    bool optimizedPreamp = true;
    float preamp = 0;
    bool swapChannels = false;
    bool oneSideAsReference = false;
    bool rightIsReference = false;

    bool leftIsReferenceSide() const { return oneSideAsReference && !rightIsReference; }
    bool rightIsReferenceSide() const { return oneSideAsReference && rightIsReference; }
};

// 0 nothing (or not open), 1 Generate clicked while open, 2 closed in this frame.
int32_t drawChannelCorrectionDialog(const Theme& theme, const char* id, ChannelCorrectionDialogState& state,
                                    std::string_view leftName, std::string_view rightName);

}  // namespace zemb::widgets
