#include "dsp/vibrolan/vibrolan_processor.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

void VibrolanProcessor::initialize() {
    current_ = pending_ = idleVibrolanRecord();
    generatorA_ = SidebandToneGenerator{};
    generatorB_ = SidebandToneGenerator{};
    crossfadeLeft_ = crossfadeLength_ = 0;
    generatorsEnabled_ = followA_ = followB_ = false;
    follower_.load(BassFollowerConfig{});
    pulse_.initialize();
    band_.initialize();
    dryGain_ = dryTarget_ = 1.0;
    dryStep_ = 0.0;
    dryLeft_ = 0;
    dryRampLength_ = 1;
    effectPeak_ = bassPeak_ = 0.0f;
    reportedDryGain_ = 1.0f;
    settingsHash_ = 0;
    sampleRate_ = 0.0;
}

// --- Adoption ----------------------------------------------------------------------------------

void VibrolanProcessor::applySettings(const VibrolanRuntimeRecord& record, bool allowed) {
    const bool usable = isUsableVibrolanRecord(record);
    const VibrolanSettings& s = record.settings;
    if (usable && sampleRate_ != 0.0 && recordSampleRate(record) != sampleRate_) initialize();
    if (usable) sampleRate_ = recordSampleRate(record);

    const bool on = allowed && usable && s.enabled;
    generatorsEnabled_ = on && s.mode == 0;

    if (usable && s.mode == 2) band_.load(record.modeBlockAs<BandModulatorBlock>());
    if (usable && s.mode == 1) pulse_.load(record.modeBlockAs<PulseTrackerBlock>(), record.follower);

    if (usable) {
        if (s.mode == 2)
            band_.setEnabled(on, s.modulationDepthPercent / 100.0);
        else
            band_.fadeOut();
        pulse_.configure(on && s.mode == 1, s.thresholdHz / 100.0, s.harmonicMask, s.pulseDepthPercent / 100.0);
        const std::uint32_t length = record.follower.valid ? record.follower.smoothingFrames : record.rampFrames;
        dryRampLength_ = std::max<std::uint32_t>(1, length);
    } else {
        pulse_.fadeOut();
        band_.fadeOut();
    }

    settingsHash_ = vibrolanSettingsHash(record, allowed);

    const double newTarget = on && s.isolate != 0 ? 0.0 : 1.0;
    if (newTarget != dryTarget_) {
        dryTarget_ = newTarget;
        dryLeft_ = dryRampLength_;
        dryStep_ = (dryTarget_ - dryGain_) / dryRampLength_;
    }

    if (usable && s.mode == 0) pending_ = record;

    if (!current_.modeBlockAs<SidebandToneBank>().prepared && usable && s.mode == 0) {
        current_ = record;
        generatorA_.load(record.modeBlockAs<SidebandToneBank>());
        followA_ = s.followAudio != 0;
        follower_.load(record.follower);
    }

    generatorA_.setEnabled(generatorsEnabled_);
    generatorB_.setEnabled(generatorsEnabled_);

    if (!generatorA_.isActive() && !generatorB_.isActive()) {
        if (crossfadeLeft_ > 0) endCrossfade();
        follower_.reset();
    }
    if (crossfadeLeft_ == 0) advancePendingGenerator();
}

void VibrolanProcessor::endCrossfade() {
    generatorA_ = generatorB_;
    followA_ = followB_;
    crossfadeLeft_ = 0;
}

bool VibrolanProcessor::sameGeneratorConfig(const VibrolanRuntimeRecord& a, const VibrolanRuntimeRecord& b) {
    const VibrolanSettings& x = a.settings;
    const VibrolanSettings& y = b.settings;
    return a.modeBlockAs<SidebandToneBank>().sampleRate == b.modeBlockAs<SidebandToneBank>().sampleRate &&
           x.followAudio == y.followAudio && (x.followAudio || x.differenceHz == y.differenceHz) && x.mode == y.mode &&
           x.carrierHz == y.carrierHz && x.levelDb == y.levelDb;
}

void VibrolanProcessor::advancePendingGenerator() {
    if (!isUsableVibrolanRecord(pending_) || sameGeneratorConfig(current_, pending_)) return;
    const SidebandToneBank bank = pending_.modeBlockAs<SidebandToneBank>();
    if (generatorA_.isActive()) {
        generatorB_.load(bank);
        followB_ = pending_.settings.followAudio != 0;
        generatorB_.setEnabled(generatorsEnabled_);
        crossfadeLength_ = std::max({1u, current_.rampFrames, pending_.rampFrames});
        current_ = pending_;
        crossfadeLeft_ = crossfadeLength_;
    } else {
        current_ = pending_;
        generatorA_.load(bank);
        followA_ = current_.settings.followAudio != 0;
        generatorA_.setEnabled(generatorsEnabled_);
    }
}

void VibrolanProcessor::reset() {
    crossfadeLeft_ = crossfadeLength_ = 0;
    current_ = pending_;
    if (isUsableVibrolanRecord(current_)) generatorA_.load(current_.modeBlockAs<SidebandToneBank>());
    generatorA_.setEnabled(generatorsEnabled_);
    generatorB_ = SidebandToneGenerator{};
    followA_ = current_.settings.followAudio != 0;
    follower_.load(current_.follower);
    pulse_.clear();
    band_.clear();
    dryGain_ = dryTarget_;
    dryLeft_ = 0;
    dryStep_ = 0.0;
    effectPeak_ = bassPeak_ = 0.0f;
    reportedDryGain_ = float(dryGain_);
}

bool VibrolanProcessor::isActive() const {
    if (dryLeft_ > 0 || pulse_.isActive() || band_.isActive()) return true;
    if (generatorA_.isActive() && (!followA_ || followerAudible())) return true;
    return crossfadeLeft_ > 0 && generatorB_.isActive() && (!followB_ || followerAudible());
}

// --- Rendering (real-time) ---------------------------------------------------------------------

bool VibrolanProcessor::followerNeeded() const {
    return ((generatorA_.isActive() || generatorB_.isActive()) && followA_) || (crossfadeLeft_ > 0 && followB_);
}

void VibrolanProcessor::render(float* samples, std::uint32_t frames, std::uint32_t channels) {
    effectPeak_ = bassPeak_ = 0.0f;
    reportedDryGain_ = float(dryGain_);
    follower_.clearPeak();
    pulse_.clearPeak();
    band_.clearPeaks();
    if (samples == nullptr || channels < 1 || channels > kMaxChannels) return;

    const bool crossfadeSounds = crossfadeLeft_ > 0 && generatorB_.isActive();
    const bool pulseSilent = !pulse_.prepared() || (pulse_.level() == 0.0 && pulse_.targetLevel() == 0.0);
    const bool bandSilent = !band_.currentValid() || (band_.level() == 0.0 && band_.targetLevel() == 0.0);
    if (!generatorA_.isActive() && !crossfadeSounds && pulseSilent && bandSilent && dryLeft_ == 0 && dryGain_ == 1.0)
        return;

    for (std::uint32_t f = 0; f < frames; ++f) {
        if (dryLeft_ > 0) {
            dryGain_ += dryStep_;
            if (--dryLeft_ == 0) dryGain_ = dryTarget_;
        }
        const double g = dryGain_;
        float sA = 0.0f, sB = 0.0f;
        generatorA_.render(&sA, 1);
        const bool crossfading = crossfadeLeft_ > 0;
        float w = 0.0f;
        if (crossfading) {
            w = 1.0f - float(crossfadeLeft_) / float(crossfadeLength_);
            generatorB_.render(&sB, 1);
        }
        const bool useFollower =
            (generatorA_.isActive() && followA_) || (crossfading && generatorB_.isActive() && followB_);

        float* frame = samples + std::size_t(f) * channels;
        for (std::uint32_t ch = 0; ch < channels; ++ch) {
            const float x = frame[ch];
            const BassFollowerOutput F = useFollower ? follower_.process(ch, x) : BassFollowerOutput{};
            const float tA = float(followA_ ? F.modulation : 1.0) * sA;
            const float tB = float(followB_ ? F.modulation : 1.0) * sB;
            const auto [p0, p1] = pulse_.process(ch, x);
            const float tone = crossfading ? tA + (tB - tA) * w : tA;
            const float wet = float(p0 + (1.0 - g) * p1) + tone;
            const auto [m0, m1] = band_.process(ch, x);
            // The band modulation never pushes the sum beyond full scale, only pulls it back.
            const double D = double(x) * g + wet;
            const double part = std::clamp((1.0 - g) * m0 + m1, std::min(-1.0 - D, 0.0), std::max(1.0 - D, 0.0));
            const float e = float(part) + wet;
            effectPeak_ = std::max(effectPeak_, std::fabs(e));
            float out = g == 0.0 ? 0.0f : (g == 1.0 ? x : float(g * x));
            if (e != 0.0f) out += e;
            frame[ch] = out;
        }
        follower_.tick();
        pulse_.tick();
        band_.tick();
        if (crossfadeLeft_ > 0 && --crossfadeLeft_ == 0) {
            endCrossfade();
            advancePendingGenerator();
        }
    }

    bassPeak_ = std::max({follower_.peak(), pulse_.peak(), band_.peak()});
    reportedDryGain_ = float(dryGain_);
    if (!followerNeeded()) follower_.reset();
}

}  // namespace zemb
