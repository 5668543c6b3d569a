#include "system_eq_presets/profile.hpp"

#include <algorithm>

namespace zemb {

namespace {

template <typename T>
T* pickAt(std::vector<T>& items, std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return nullptr;
    return &items[static_cast<std::size_t>(index)];
}

}  // namespace

Preset* Profile::activePreset() { return pickAt(presets, activePresetIndex); }
const Preset* Profile::activePreset() const { return const_cast<Profile*>(this)->activePreset(); }
ChannelCorrection* Profile::activeChannelCorrection() { return pickAt(channelCorrections, activeCorrectionIndex); }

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

void resizeEqBands(Preset& preset, int count) {
    preset.bands.resize(static_cast<std::size_t>(std::clamp(count, 0, 64)));
}

}  // namespace zemb
