#include "dsp/vibrolan/vibrolan_record.hpp"

#include <cmath>

namespace zemb {

bool VibrolanSettings::isValid() const {
    if (differenceHz < 1 || differenceHz > 20) return false;
    if (!std::isfinite(carrierHz)) return false;
    if (mode == 0) {
        if (!(carrierHz >= 20000.0)) return false;
        if (followAudio && !(carrierHz > 20020.0)) return false;
    } else if (!followAudio) {
        return false;
    }
    if (!std::isfinite(levelDb) || levelDb < -80.0 || levelDb > -30.0) return false;
    return mode <= 2 && pulseDepthPercent <= 100 && isolate <= 1 && harmonicMask <= 7 && thresholdHz >= 100 &&
           thresholdHz <= 2000 && modulationDepthPercent <= 100 && bassLowHz >= 100 && bassLowHz < bassHighHz &&
           bassHighHz <= 20000;
}

VibrolanRuntimeRecord idleVibrolanRecord() { return VibrolanRuntimeRecord{}; }

SidebandPreparationStatus prepareVibrolanRecord(const VibrolanSettings& settings, double rate,
                                                VibrolanRuntimeRecord& out) {
    if (!settings.isValid()) return 4;
    VibrolanRuntimeRecord r{};
    r.settings = settings;
    if (settings.mode == 2) {
        BandModulatorBlock block;
        if (!prepareBandModulator(rate, settings.bassLowHz / 100.0, settings.bassHighHz / 100.0, block)) return 1;
        r.setModeBlock(block);
        r.follower = block.band;
        r.rampFrames = block.rampFrames;
    } else if (settings.mode == 1) {
        PulseTrackerBlock block;
        if (!preparePulseTracker(rate, block, r.follower)) return 1;
        r.setModeBlock(block);
        r.rampFrames = block.rampFrames;
    } else {
        SidebandToneRequest request;
        request.sampleRate = rate;
        request.carrierHz = settings.carrierHz;
        request.referenceAmplitude = std::pow(10.0, settings.levelDb / 20.0);
        request.referencePhase = 0.0;
        // With followAudio the carrier alone is shaped by the bass; otherwise a second tone beats with it.
        if (!settings.followAudio) request.sidebands[settings.differenceHz - 1].amplitude = request.referenceAmplitude;
        request.peakBudget = 0.1;
        request.rampSeconds = 0.005;
        request.startEnabled = false;
        request.forceActive = settings.followAudio != 0;
        request.lowCarrierRange = false;
        SidebandToneBank bank;
        if (const SidebandPreparationStatus status = prepareSidebandTones(request, bank); status != 0) return status;
        r.setModeBlock(bank);
        r.rampFrames = static_cast<std::uint32_t>(std::ceil(0.005 * rate));
        r.follower = designBassFollower(rate, 20.0, 1.0);
        if (settings.followAudio && !r.follower.valid) return 1;
    }
    r.kind = VibrolanRuntimeRecord::kPreparedKind;
    out = r;
    return 0;
}

namespace {
// Byte offsets of the mode blocks' sample rate and prepared flag, relative to the mode block.
double readDouble(const VibrolanRuntimeRecord& r, std::size_t offset) {
    double v;
    std::memcpy(&v, r.modeBlock.data() + offset, sizeof v);
    return v;
}
std::uint8_t modePreparedByte(const VibrolanRuntimeRecord& r) {
    switch (r.settings.mode) {
        case 0: return r.modeBlock[offsetof(SidebandToneBank, prepared)];
        case 1: return r.modeBlock[offsetof(PulseTrackerBlock, valid)];
        case 2: return r.modeBlock[offsetof(BandModulatorBlock, valid)];
        default: return 0;
    }
}
}  // namespace

bool isUsableVibrolanRecord(const VibrolanRuntimeRecord& r) {
    return r.kind == VibrolanRuntimeRecord::kPreparedKind && r.settings.isValid() && modePreparedByte(r) != 0 &&
           (!r.settings.followAudio || r.follower.valid != 0);
}

double recordSampleRate(const VibrolanRuntimeRecord& r) {
    if (r.kind != VibrolanRuntimeRecord::kPreparedKind) return 0.0;
    switch (r.settings.mode) {
        case 0: return readDouble(r, offsetof(SidebandToneBank, sampleRate));
        case 1: return readDouble(r, offsetof(PulseTrackerBlock, sampleRate));
        case 2: return readDouble(r, offsetof(BandModulatorBlock, sampleRate));
        default: return 0.0;
    }
}

namespace {
class Fnv1a64 {
public:
    // Each value contributes 8 little-endian bytes after widening to 64 bits.
    void add(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            hash_ ^= (v >> (8 * i)) & 0xFFu;
            hash_ *= 0x100000001b3ull;
        }
    }
    void addBits(double v) { add(std::bit_cast<std::uint64_t>(v)); }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ull;
};
}  // namespace

std::uint64_t vibrolanSettingsHash(const VibrolanRuntimeRecord& r, bool allowed) {
    if (!isUsableVibrolanRecord(r)) return 0;
    const VibrolanSettings& s = r.settings;
    Fnv1a64 h;
    h.add(r.kind);
    h.add(allowed ? 1 : 0);
    h.add(s.enabled);
    h.add(s.followAudio);
    h.add(s.isolate);
    h.add(s.mode);
    if (s.mode == 1) {
        h.add(s.pulseDepthPercent);
        h.add(s.thresholdHz);
        h.add(s.harmonicMask);
    }
    if (s.mode == 2) {
        h.add(s.modulationDepthPercent);
        h.add(s.bassLowHz);
        h.add(s.bassHighHz);
    }
    if (!s.followAudio) h.add(s.differenceHz);
    h.addBits(recordSampleRate(r));
    if (s.mode == 0) {
        h.addBits(s.carrierHz);
        h.addBits(s.levelDb);
    }
    return h.value();
}

bool rederiveVibrolanRecord(const VibrolanRuntimeRecord& published, double streamRate, VibrolanRuntimeRecord& out) {
    out = idleVibrolanRecord();
    if (published.kind != VibrolanRuntimeRecord::kPreparedKind || !(std::isfinite(streamRate) && streamRate > 0.0))
        return false;
    VibrolanRuntimeRecord prepared;
    if (prepareVibrolanRecord(published.settings, streamRate, prepared) != 0) return false;
    out = prepared;
    return true;
}

}  // namespace zemb
