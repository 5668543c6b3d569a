#include "dsp/vibrolan/bass_follower.hpp"

#include <algorithm>
#include <cmath>

#include "dsp/vibrolan/butterworth.hpp"

namespace zemb {

BassFollowerConfig emptyBassFollowerConfig() {
    BassFollowerConfig c{};
    for (auto& s : c.sections) s = BiquadCoefficients{1.0, 0.0, 0.0, 0.0, 0.0};
    return c;
}

double sectionPoleRadius(const BiquadCoefficients& c) {
    const double d = c.a1 * c.a1 - 4.0 * c.a2;
    if (d >= 0.0) {
        const double r = std::sqrt(d);
        return std::max(std::fabs((-c.a1 - r) / 2.0), std::fabs((r - c.a1) / 2.0));
    }
    return std::sqrt(c.a2);
}

bool isStableSection(const BiquadCoefficients& c) {
    const bool finite =
        std::isfinite(c.b0) && std::isfinite(c.b1) && std::isfinite(c.b2) && std::isfinite(c.a1) && std::isfinite(c.a2);
    return finite && 1.0 + c.a1 + c.a2 > 0.0 && 1.0 - c.a1 + c.a2 > 0.0 && 1.0 - c.a2 > 0.0;
}

BassFollowerConfig designBassFollower(double rate, double lowPassHz, double highPassHz) {
    const BassFollowerConfig empty = emptyBassFollowerConfig();
    if (!std::isfinite(rate) || !std::isfinite(lowPassHz) || !std::isfinite(highPassHz) || highPassHz <= 0.0 ||
        lowPassHz < highPassHz || rate <= 2.0 * lowPassHz)
        return empty;
    // 0.55 s, computed so that whole rates give whole frames (0.55 x 48000 rounds above 26400).
    const double hold = std::ceil(rate * 55.0 / 100.0);
    if (hold > 4294967295.0) return empty;

    BassFollowerConfig c = empty;
    c.sections[0] = designBandBiquad({EQFilterType::HighPass, float(highPassHz), 0.0f, 0.70710677f, true}, rate);
    for (int i = 0; i < 4; ++i)
        c.sections[1 + i] =
            designBandBiquad({EQFilterType::LowPass, float(lowPassHz), 0.0f, kButterworthEighthQ[i], true}, rate);
    double slowest = 0.0;
    for (const auto& s : c.sections) {
        const double r = sectionPoleRadius(s);
        if (!isStableSection(s) || !std::isfinite(r) || r >= 1.0) return empty;
        slowest = std::max(slowest, r);
    }
    c.holdFrames = static_cast<std::uint32_t>(hold);
    c.smoothingFrames = static_cast<std::uint32_t>(std::max(1.0, std::ceil(0.005 * rate)));
    // Time for the slowest pole to decay by 1e-48.
    const double settle = std::min(4294967295.0, std::ceil(4.0 * std::log(1e-12) / std::log(slowest)));
    if (!(std::isfinite(settle) && settle > 0.0)) return empty;
    c.settleFrames = static_cast<std::uint32_t>(settle);
    c.valid = 1;
    return c;
}

void BassFollower::load(const BassFollowerConfig& config) {
    config_ = config;
    releaseFactor_ = 1.0 - 1.0 / std::max<double>(1.0, config.holdFrames);
    presenceStep_ = 0.1 / std::max<double>(1.0, config.smoothingFrames);
    reset();
}

void BassFollower::reset() {
    channels_.fill(Channel{});
    settleCountdown_ = 0;
}

namespace {
// A level that rises toward 1 while its hold runs and falls toward 0 after, by a fixed step.
void followHold(double a, double threshold, std::uint32_t holdFrames, std::uint32_t& hold, double& level, double step) {
    if (a > threshold)
        hold = holdFrames;
    else if (hold > 0)
        --hold;
    level = hold > 0 ? std::min(1.0, level + step) : std::max(0.0, level - step);
}
}  // namespace

BassFollowerOutput BassFollower::process(std::uint32_t ch, float x) {
    if (ch >= kMaxChannels) return {};
    Channel& s = channels_[ch];
    double v = std::isfinite(x) ? std::clamp(double(x), -1.0, 1.0) : 0.0;
    if (v != 0.0) settleCountdown_ = config_.settleFrames;
    for (int i = 0; i < 5; ++i) v = runSection(config_.sections[i], s.sections[i], v);
    const double u = std::clamp(v, -1.0, 1.0);
    const double a = std::fabs(u);
    peak_ = std::max(peak_, float(a));

    followHold(a, 1e-6, config_.holdFrames, s.gateHold, s.gateLevel,
               1.0 / std::max<double>(1.0, config_.smoothingFrames));
    followHold(a, 0.001, config_.holdFrames, s.presenceHold, s.presence, presenceStep_);

    if (a >= s.envelope) {
        s.envelope = a;
        s.envelopeHold = config_.holdFrames;
    } else {
        if (s.envelopeHold > 0) --s.envelopeHold;
        if (s.envelopeHold == 0) s.envelope *= releaseFactor_;
    }
    if (s.envelope < 1e-30) s.envelope = 0.0;

    return {(u + 1.0) * s.gateLevel, s.presence, std::clamp(u / std::max(s.envelope, 0.001), -1.0, 1.0), s.envelope};
}

bool BassFollower::anyActive(bool usePresence) const {
    if (settleCountdown_ > 0) return true;
    for (const auto& c : channels_)
        if ((usePresence ? c.presence : c.gateLevel) > 0.0) return true;
    return false;
}

}  // namespace zemb
