#pragma once
// What the crossfeed does to each frequency, for the System EQ graph: the level of the path that
// feeds one channel into the other, and of the path that stays in its own channel. Pure and
// allocation-free once the outputs have room.

#include <span>
#include <vector>

#include "system_eq_presets/effect_settings.hpp"

namespace zemb {

struct CrossfeedResponseLevels {
    std::vector<float> crossDb;   // the path into the other channel, -80..0 dB
    std::vector<float> directDb;  // the path that stays, -80..0 dB
};

// Levels over `frequencies` at `sampleRate` (48000 Hz when 0). The crossfeed's band is a low stage
// at lowHz (left out at 20 Hz or below) and a high stage at highHz (left out at 20 kHz or at
// 0.495 of the rate and above), each a pair of second-order Butterworth crossovers run twice.
// The cross path is the band itself; the direct path is what remains once `amount` of the band
// has moved across. Invalid settings, a rate outside 8000..768000 Hz, and frequencies that are
// not finite, negative or at or above half the rate give cross -80 dB and direct 0 dB.
void crossfeedResponse(const CrossfeedSettings& settings, float amount, double sampleRate,
                       std::span<const float> frequencies, CrossfeedResponseLevels& levels);

}  // namespace zemb
