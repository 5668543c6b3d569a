#include "dsp/vibrolan/band_modulator.hpp"

#include <algorithm>
#include <cmath>

#include "dsp/vibrolan/butterworth.hpp"
#include "dsp/vibrolan/level_ramp.hpp"

namespace zemb {

bool prepareBandModulator(double rate, double low, double high, BandModulatorBlock& out) {
    if (!std::isfinite(rate) || rate < 8000.0 || !std::isfinite(low) || !std::isfinite(high) || low < 1.0 ||
        high > 200.0 || !(low < high))
        return false;
    BandModulatorBlock b{};
    b.sampleRate = rate;
    b.bassLowHz = low;
    b.bassHighHz = high;
    b.crossoverHz = std::max(high, 80.0);
    b.band = designBassFollower(rate, high, low);
    // Designed only for the time the crossover's filters need to settle.
    const BassFollowerConfig crossover = designBassFollower(rate, b.crossoverHz, b.crossoverHz);
    if (!b.band.valid || !crossover.valid) return false;
    for (int i = 0; i < 4; ++i)
        b.highPass[i] =
            designBandBiquad({EQFilterType::HighPass, float(b.crossoverHz), 0.0f, kButterworthEighthQ[i], true}, rate);
    b.settleFrames = crossover.settleFrames;
    b.rampFrames = static_cast<std::uint32_t>(std::max(1.0, std::ceil(0.05 * rate)));
    b.valid = 1;
    out = b;
    return true;
}

// --- Slots ------------------------------------------------------------------------------------

void BandModulator::Slot::loadBlock(const BandModulatorBlock& b) {
    block = b;
    follower.load(b.band);
    resetStates();
}

void BandModulator::Slot::resetStates() {
    follower.reset();
    for (auto& ch : highPassStates)
        for (auto& s : ch) s[0] = s[1] = 0.0;
    settleCountdown = 0;
}

std::pair<double, double> BandModulator::Slot::process(std::uint32_t ch, float x, double depth) {
    const BassFollowerOutput f = follower.process(ch, x);
    const double c = std::isfinite(x) ? double(x) : 0.0;
    if (c != 0.0) settleCountdown = block.settleFrames;
    double t = c;
    for (int i = 0; i < 4; ++i) t = runSection(block.highPass[i], highPassStates[ch][i], t);
    const double e = f.envelope / 0.1;
    const double A = std::min(e, 1.0);
    const double m = std::clamp(e * f.normalisedBand, -A, A);
    // Removes from the high band a share that follows the bass waveform: none at its negative peaks.
    return {t, -((A + m) * f.presence * depth * 0.5) * t};
}

bool BandModulator::Slot::busy() const { return settleCountdown > 0 || follower.anyActive(true); }

// --- Modulator ---------------------------------------------------------------------------------

void BandModulator::initialize() {
    for (auto& s : slots_) s.loadBlock(BandModulatorBlock{});
    pending_ = BandModulatorBlock{};
    current_ = 0;
    crossfadeLeft_ = crossfadeLength_ = 0;
    level_ = targetLevel_ = 0.0;
    depth_ = targetDepth_ = 0.3;
}

void BandModulator::load(const BandModulatorBlock& block) {
    if (!block.valid) return;
    if (currentValid() && slots_[current_].block.sampleRate == block.sampleRate) {
        pending_ = block;
        considerPending();
        return;
    }
    initialize();
    pending_ = block;
    slots_[current_].loadBlock(block);
}

void BandModulator::considerPending() {
    const BandModulatorBlock& cur = slots_[current_].block;
    if (!pending_.valid || crossfadeLeft_ > 0 ||
        (pending_.bassLowHz == cur.bassLowHz && pending_.bassHighHz == cur.bassHighHz))
        return;
    if (silent()) {
        slots_[current_].loadBlock(pending_);
        return;
    }
    slots_[current_ ^ 1u].loadBlock(pending_);
    crossfadeLeft_ = crossfadeLength_ = std::max<std::uint32_t>(1, pending_.rampFrames);
}

void BandModulator::setEnabled(bool on, double depth) {
    depth = std::isfinite(depth) ? std::clamp(depth, 0.0, 1.0) : 0.0;
    if (silent()) depth_ = depth;
    targetDepth_ = depth;
    targetLevel_ = on && currentValid() ? 1.0 : 0.0;
}

std::pair<double, double> BandModulator::process(std::uint32_t ch, float x) {
    if (!currentValid() || silent() || ch >= kMaxChannels) return {0.0, 0.0};
    auto [a, b] = slots_[current_].process(ch, x, depth_);
    if (crossfadeLeft_ > 0) {
        const auto [a1, b1] = slots_[current_ ^ 1u].process(ch, x, depth_);
        const double f = 1.0 - double(crossfadeLeft_) / double(crossfadeLength_);
        a += (a1 - a) * f;
        b += (b1 - b) * f;
    }
    return {level_ * a, level_ * b};
}

void BandModulator::tick() {
    if (!currentValid() || silent()) return;
    const double levelBefore = level_;
    const double r = 1.0 / std::max<double>(1.0, slots_[current_].block.rampFrames);
    level_ = moveToward(level_, targetLevel_, r);
    depth_ = moveToward(depth_, targetDepth_, r);
    for (std::uint32_t i = 0; i < (crossfadeLeft_ > 0 ? 2u : 1u); ++i) {
        Slot& s = slots_[current_ ^ i];
        s.follower.tick();
        if (s.settleCountdown > 0) --s.settleCountdown;
    }
    if (crossfadeLeft_ > 0 && --crossfadeLeft_ == 0) {
        current_ ^= 1u;
        considerPending();
    }
    if (levelBefore != 0.0 && level_ == 0.0 && targetLevel_ == 0.0) clear();
}

void BandModulator::clear() {
    if (pending_.valid)
        slots_[current_].loadBlock(pending_);
    else
        slots_[current_].resetStates();
    slots_[current_ ^ 1u].resetStates();
    crossfadeLeft_ = crossfadeLength_ = 0;
    level_ = 0.0;
    depth_ = targetDepth_;
}

bool BandModulator::isActive() const {
    if (level_ != targetLevel_) return true;
    if (!(level_ > 0.0)) return false;
    return slots_[current_].busy() || (crossfadeLeft_ > 0 && slots_[current_ ^ 1u].busy());
}

float BandModulator::peak() const {
    const float p = slots_[current_].follower.peak();
    return crossfadeLeft_ > 0 ? std::max(p, slots_[current_ ^ 1u].follower.peak()) : p;
}

void BandModulator::clearPeaks() {
    for (auto& s : slots_) s.follower.clearPeak();
}

}  // namespace zemb
