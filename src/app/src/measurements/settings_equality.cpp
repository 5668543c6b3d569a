/*
 * Compares settings records field by field, with the list and record overloads built on the
 * single-band one, so a change of tolerance reaches them all.
 */
#include "measurements/settings_equality.hpp"

#include <cmath>

namespace zemb {

// Two equal infinities also compare as different, because their difference is NaN.
bool nearlyEqual(float a, float b, float tolerance) { return std::fabs(a - b) <= tolerance; }

bool settingsEqual(const EQBand& a, const EQBand& b) {
    return a.type == b.type && a.enabled == b.enabled && nearlyEqual(a.freqHz, b.freqHz, kSettingsTolerance) &&
           nearlyEqual(a.gainDb, b.gainDb, kSettingsTolerance) && nearlyEqual(a.q, b.q, kSettingsTolerance);
}

bool settingsEqual(std::span<const EQBand> a, std::span<const EQBand> b) {
    // This check must come first, since the loop indexes b by the length of a.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!settingsEqual(a[i], b[i])) return false;
    return true;
}

// Channels are compared side by side, so swapping different left and right lists counts as a
// change.
bool settingsEqual(const ChannelCorrection& a, const ChannelCorrection& b) {
    return a.name == b.name &&
           settingsEqual(std::span<const EQBand>(a.leftBands), std::span<const EQBand>(b.leftBands)) &&
           settingsEqual(std::span<const EQBand>(a.rightBands), std::span<const EQBand>(b.rightBands)) &&
           nearlyEqual(a.preamp, b.preamp, kSettingsTolerance);
}

}  // namespace zemb
