#include "tabs/system_eq/state/preset_content.hpp"

#include <cmath>

namespace zemb {

namespace {

bool within(float a, float b) { return std::fabs(a - b) <= kPresetValueTolerance; }

}  // namespace

bool samePresetContent(const Preset& a, const Preset& b) {
    if (a.id != b.id || a.name != b.name) return false;
    if (a.indicatorColorA != b.indicatorColorA || a.indicatorColorB != b.indicatorColorB) return false;
    if (!within(a.preamp, b.preamp) || a.bands.size() != b.bands.size()) return false;
    for (std::size_t i = 0; i < a.bands.size(); ++i) {
        const EQBand& x = a.bands[i];
        const EQBand& y = b.bands[i];
        if (x.type != y.type || x.enabled != y.enabled) return false;
        if (!within(x.freqHz, y.freqHz) || !within(x.gainDb, y.gainDb) || !within(x.q, y.q)) return false;
    }
    return true;
}

std::string presetKey(std::string_view profileId, std::string_view presetId) {
    std::string key;
    key.reserve(profileId.size() + presetId.size() + 1);
    key.append(profileId).append(":").append(presetId);
    return key;
}

}  // namespace zemb
