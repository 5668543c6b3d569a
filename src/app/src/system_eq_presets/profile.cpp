#include "system_eq_presets/profile.hpp"

namespace zemb {

const ChannelCorrection* Profile::activeChannelCorrection() const {
    if (activeCorrectionIndex < 0 || static_cast<std::size_t>(activeCorrectionIndex) >= channelCorrections.size())
        return nullptr;
    return &channelCorrections[static_cast<std::size_t>(activeCorrectionIndex)];
}

std::int32_t Profile::totalBandCount() const {
    std::int32_t total = 0;
    for (const Preset& preset : presets) total += static_cast<std::int32_t>(preset.bands.size());
    return total;
}

}  // namespace zemb
