#include "dsp/vibrolan/sideband_tones.hpp"

#include <cmath>

#include "dsp/math_constants.hpp"

namespace zemb {

namespace {
constexpr std::uint32_t kRenormalisePeriod = 4096;
}  // namespace

SidebandPreparationStatus prepareSidebandTones(const SidebandToneRequest& r, SidebandToneBank& out) {
    if (!std::isfinite(r.sampleRate) || r.sampleRate <= 0.0) return 1;
    if (!std::isfinite(r.carrierHz)) return 2;
    if (r.lowCarrierRange ? !(r.carrierHz >= 50.0 && r.carrierHz <= 160.0) : !(r.carrierHz >= 20000.0)) return 2;
    if (r.carrierHz + 1.0 == r.carrierHz) return 2;
    if (!(r.carrierHz + 20.0 < 0.5 * r.sampleRate)) return 3;
    if (!std::isfinite(r.referenceAmplitude) || r.referenceAmplitude < 0.0) return 4;
    if (!std::isfinite(r.peakBudget) || r.peakBudget < 0.0 || r.peakBudget > 1.0) return 4;
    if (!std::isfinite(r.referencePhase)) return 5;
    double sum = r.referenceAmplitude;
    bool active = r.forceActive;
    for (const auto& s : r.sidebands) {
        if (!std::isfinite(s.amplitude) || s.amplitude < 0.0) return 4;
        if (!std::isfinite(s.phase)) return 5;
        sum += s.amplitude;
        active = active || s.amplitude > 0.0;
    }
    if (active && r.referenceAmplitude == 0.0) return 4;
    if (!active) sum = 0.0;
    if (!std::isfinite(sum) || sum > r.peakBudget) return 7;
    const double rampFrames = std::ceil(r.rampSeconds * r.sampleRate);
    if (!std::isfinite(r.rampSeconds) || r.rampSeconds < 0.0 || !std::isfinite(rampFrames) || rampFrames > 4294967295.0)
        return 6;

    SidebandToneBank b{};
    const double base = std::fmod(r.referencePhase, kTwoPi);
    for (int k = 0; k <= 20; ++k) {
        const double phase = k == 0 ? base : std::fmod(r.sidebands[k - 1].phase, kTwoPi) + base;
        const double step = kTwoPi * (double(k) + r.carrierHz) / r.sampleRate;
        b.tones[k] = {std::cos(phase), std::sin(phase), std::cos(step), std::sin(step),
                      k == 0 ? r.referenceAmplitude : r.sidebands[k - 1].amplitude};
    }
    b.sampleRate = r.sampleRate;
    b.carrierHz = r.carrierHz;
    b.amplitudeSum = sum;
    b.rampFrames = static_cast<std::uint32_t>(rampFrames);
    b.prepared = 1;
    b.active = active ? 1 : 0;
    b.startEnabled = r.startEnabled ? 1 : 0;
    out = b;
    return 0;
}

std::string_view sidebandPreparationStatusText(SidebandPreparationStatus status) {
    switch (status) {
        case 0: return "Prepared";
        case 1: return "Sample rate must be finite and positive";
        case 2: return "Carrier must be finite and at least 20 kHz with resolvable 1 Hz offsets";
        case 3: return "Carrier plus all twenty offsets must be strictly below Nyquist";
        case 4: return "Amplitudes must be finite/nonnegative, budget within [0,1], and active tones need a reference";
        case 5: return "Phases must be finite";
        case 6: return "Ramp must be finite, nonnegative and fit a uint32 frame count";
        case 7: return "Sum of reference and sideband amplitudes exceeds the requested peak budget";
        default: return "Unknown preparation error";
    }
}

bool SidebandToneGenerator::load(const SidebandToneBank& bank) {
    if (!bank.prepared) return false;
    bank_ = bank;
    enabled_ = bank.startEnabled != 0;
    restart();
    return true;
}

void SidebandToneGenerator::restart() {
    running_ = bank_.tones;
    renormaliseCounter_ = 0;
    if (enabled_ && bank_.prepared && bank_.active) {
        if (bank_.rampFrames == 0) {
            gain_ = 1.0;
            rampLeft_ = 0;
            gainStep_ = 0.0;
        } else {
            gain_ = 0.0;
            rampLeft_ = bank_.rampFrames;
            gainStep_ = 1.0 / bank_.rampFrames;
        }
    } else {
        gain_ = gainStep_ = 0.0;
        rampLeft_ = 0;
    }
}

void SidebandToneGenerator::setEnabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    const double target = on && bank_.prepared && bank_.active ? 1.0 : 0.0;
    rampLeft_ = bank_.rampFrames;
    if (bank_.rampFrames > 0 && target != gain_) {
        gainStep_ = (target - gain_) / bank_.rampFrames;
    } else {
        gain_ = target;
        rampLeft_ = 0;
        gainStep_ = 0.0;
    }
}

void SidebandToneGenerator::render(float* out, std::uint32_t count) {
    if (out == nullptr || count == 0) return;
    std::uint32_t i = 0;
    if (bank_.prepared && bank_.active && (enabled_ || gain_ != 0.0)) {
        for (; i < count; ++i) {
            if (!enabled_ && gain_ == 0.0) break;
            double sum = 0.0;
            for (auto& t : running_) {
                if (t.amplitude == 0.0) continue;
                sum += t.amplitude * t.cosPhase;
                const double c = t.cosPhase * t.cosStep - t.sinPhase * t.sinStep;
                t.sinPhase = t.cosPhase * t.sinStep + t.sinPhase * t.cosStep;
                t.cosPhase = c;
            }
            out[i] = static_cast<float>(sum * gain_);
            if (rampLeft_ > 0) {
                gain_ += gainStep_;
                if (--rampLeft_ == 0) gain_ = enabled_ ? 1.0 : 0.0;
            }
            // Rounding would slowly change each tone's level; unit length is restored now and then.
            if (++renormaliseCounter_ == kRenormalisePeriod) {
                renormaliseCounter_ = 0;
                for (auto& t : running_) {
                    if (t.amplitude == 0.0) continue;
                    const double h = std::hypot(t.cosPhase, t.sinPhase);
                    t.cosPhase /= h;
                    t.sinPhase /= h;
                }
            }
        }
    }
    for (; i < count; ++i) out[i] = 0.0f;
}

}  // namespace zemb
