// The hum canceller's units and the stage that configures and runs them.
#include "tallomir/windows/apo-runtime/stages/hum_canceller.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tallomir::windows {

namespace {

// Samples between two length corrections of the phasor, whose repeated float rotation slowly
// drifts away from length 1. The member renormalizeLeft_ starts with the same number.
constexpr std::uint32_t kRenormalizePeriod = 1024;

// One-pole coefficient for a time constant: 0.001 s at 48000 Hz is 48 samples, giving 1 -
// exp(-1/48), about 0.0206. A product below one sample counts as one.
float smoothingCoefficient(double rate, double seconds) {
    return static_cast<float>(std::clamp(1.0 - std::exp(-1.0 / std::fmax(rate * seconds, 1.0)), 1e-6, 1.0));
}

// The cache compares bit patterns, so a NaN setting does not force a reconfiguration per block.
bool sameBits(const HumSettings& a, const HumSettings& b) { return std::memcmp(&a, &b, sizeof(HumSettings)) == 0; }

}  // namespace

// The values are matched by position, so their order has to follow the fields of HumSettings.
HumSettings humSettingsFromPayload(const RuntimeControlBlock& payload) {
    return {payload.humRemovalEnabled, payload.humMainsHz, payload.humHarmonics, payload.humAdaptMs,
            payload.humSettleSeconds};
}

// ---- One unit ------------------------------------------------------------------------------

void HumCanceller::reset() { *this = HumCanceller(); }

bool HumCanceller::configure(std::uint32_t sampleRate, const HumSettings& settings) {
    // Resetting before the checks means that a rejected setting leaves the unit inactive, and
    // process() then hands samples through.
    reset();
    sampleRate_ = sampleRate;
    const double rate = sampleRate;
    const double f0 = settings.frequencyHz;
    const double nyquist = rate / 2.0;
    if (sampleRate == 0 || !std::isfinite(f0) || f0 < 40.0 || f0 > 70.0 || f0 >= nyquist) return false;

    const std::uint32_t requested = std::clamp<std::uint32_t>(settings.harmonics, 1, kMaxHumHarmonics);
    const double fitting = std::max(std::floor(nyquist / f0), 1.0);
    std::uint32_t harmonics = static_cast<std::uint32_t>(std::min<double>(fitting, requested));
    // When Nyquist is an exact multiple of the fundamental, the top harmonic would sit right on it
    // and is dropped: at 2000 Hz and 50 Hz, 1000 / 50 fits 20, and 20 x 50 reaches 1000, so 19
    // remain.
    if (harmonics * f0 >= nyquist) --harmonics;
    if (harmonics == 0) return false;
    harmonics_ = harmonics;

    const double w = 2.0 * std::numbers::pi * f0 / rate;
    rotateCos_ = static_cast<float>(std::cos(w));
    rotateSin_ = static_cast<float>(std::sin(w));

    const double adaptFrames = std::fmax(std::fmax(static_cast<double>(settings.adaptMs), 1.0) * 0.001 * rate, 1.0);
    // 180 ms at 48000 Hz is 8640 frames, so the step is 2 / 8640, about 0.00023. The upper bound
    // keeps the update stable: the unit phasors have a summed power equal to the harmonic count,
    // so one update corrects at most the whole error.
    step_ = static_cast<float>(std::clamp(2.0 / adaptFrames, 1e-9, 1.0 / harmonics));
    const double settle = settings.settleSeconds <= 0.1f ? 0.1 : static_cast<double>(settings.settleSeconds);
    // The leak per sample is the inverse of the settle time in frames: 15 s at 48000 Hz gives 1 /
    // 720000. The bound of 0.001 limits the decay at low rates.
    const double leakRate = std::clamp(1.0 / std::fmax(rate * settle, 1.0), 0.0, 0.001);
    leak_ = static_cast<float>(1.0 - leakRate);

    fastAttack_ = smoothingCoefficient(rate, 0.001);
    fastRelease_ = smoothingCoefficient(rate, 0.03);
    slowCoefficient_ = smoothingCoefficient(rate, 0.05);

    // Eight windows of 1.25 s give the noise floor a memory of about ten seconds. Both counters
    // need at least 1, because process() decrements before or while it compares.
    windowLength_ = windowLeft_ = std::max<std::uint32_t>(static_cast<std::uint32_t>(1.25 * rate), 1);
    warmupLength_ = warmupLeft_ = std::max<std::uint32_t>(static_cast<std::uint32_t>(0.25 * rate), 1);
    active_ = true;
    return true;
}

float HumCanceller::process(float x) {
    if (!active_) return x;

    // The fundamental's phasor turns by one sample; its length is restored now and then.
    const float re = phaseRe_ * rotateCos_ - phaseIm_ * rotateSin_;
    const float im = phaseIm_ * rotateCos_ + phaseRe_ * rotateSin_;
    // Both new parts are computed from the old pair before either is stored. The turn also comes
    // before the test for a non-finite sample, so the phase keeps time across a sample that is
    // passed through.
    phaseRe_ = re;
    phaseIm_ = im;
    if (--renormalizeLeft_ == 0) {
        renormalizeLeft_ = kRenormalizePeriod;
        const float length = std::sqrt(phaseRe_ * phaseRe_ + phaseIm_ * phaseIm_);
        if (std::isfinite(length) && length > 1e-6f) {
            phaseRe_ /= length;
            phaseIm_ /= length;
        } else {
            phaseRe_ = 1.0f;
            phaseIm_ = 0.0f;
        }
    }

    // A non-finite sample would spoil the weights and the noise statistics for good: it passes
    // as it came and the fit carries on with the next one.
    if (!std::isfinite(x)) return x;

    // The harmonics' phasors, powers of the fundamental's, kept for the update below.
    float powerRe[kMaxHumHarmonics];
    float powerIm[kMaxHumHarmonics];
    float estimate = 0.0f;
    // Starting from the fundamental, each pass multiplies by it once more, so index k holds
    // harmonic k + 1 without further trigonometry.
    float pRe = phaseRe_, pIm = phaseIm_;
    for (std::uint32_t k = 0; k < harmonics_; ++k) {
        powerRe[k] = pRe;
        powerIm[k] = pIm;
        estimate += pRe * weightRe_[k] + pIm * weightIm_[k];
        const float nextRe = pRe * phaseRe_ - pIm * phaseIm_;
        pIm = pIm * phaseRe_ + pRe * phaseIm_;
        pRe = nextRe;
    }

    const float power = x * x;
    // Quick to rise (1 ms) and slower to fall (30 ms), so adaptation brakes at the onset of a loud
    // sound and stays braked through short gaps. The 50 ms average below feeds the noise floor
    // instead.
    fastPower_ += (power - fastPower_) * (power > fastPower_ ? fastAttack_ : fastRelease_);
    slowPower_ += (power - slowPower_) * slowCoefficient_;

    if (warmupLeft_ > 0) {
        // The slow average climbs from 0, so a minimum taken during the first quarter second would
        // be far too low. The search starts from the settled value instead. Until the first window
        // closes, 1.5 s after configuration, the floor stays at its initial 1.
        if (--warmupLeft_ == 0) runningMinimum_ = slowPower_;
    } else {
        runningMinimum_ = std::min(runningMinimum_, slowPower_);
        if (windowLeft_-- == 1) {
            windowLeft_ = windowLength_;
            // The floor is the least of the last eight window minima. It can drop as soon as a
            // window closes, but rises only once the older, lower minima have been overwritten.
            windowMinima_[windowIndex_] = runningMinimum_;
            windowIndex_ = (windowIndex_ + 1) % windowMinima_.size();
            runningMinimum_ = slowPower_;
            noiseFloor_ = *std::min_element(windowMinima_.begin(), windowMinima_.end());
        }
    }

    // Far above the noise floor (music, speech) the fit nearly stops instead of chasing the signal.
    const float ratio = std::min((2.0f * noiseFloor_ + 1e-12f) / (fastPower_ + 1e-12f), 1.0f);
    // Full speed holds while the fast power is at most twice the floor. With a floor of 0.001 and
    // a fast power of 0.02 the ratio is 0.1 and the adaptation 0.01.
    const float adapt = std::max(ratio * ratio, 1e-5f);
    const float error = x - estimate;
    const float delta = adapt * step_ * error;
    // The leak is slowed by the same factor as the step, so the fitted hum is held through loud
    // passages instead of fading away.
    const float retain = 1.0f - (1.0f - leak_) * adapt;
    for (std::uint32_t k = 0; k < harmonics_; ++k) {
        weightRe_[k] = delta * powerRe[k] + retain * weightRe_[k];
        weightIm_[k] = retain * weightIm_[k] + delta * powerIm[k];
    }
    // The fit's error is also the output, so reducing the error is what removes the hum.
    return std::isfinite(error) ? error : x;
}

float HumCanceller::weightEnergy() const {
    float energy = 0.0f;
    for (std::uint32_t k = 0; k < harmonics_; ++k) energy += weightRe_[k] * weightRe_[k] + weightIm_[k] * weightIm_[k];
    // A pair (a, b) describes a sinusoid of mean power (a² + b²) / 2, which makes the sum
    // comparable with the noise floor, itself a mean square.
    return 0.5f * energy;
}

void HumCanceller::limitWeights() {
    const float energy = weightEnergy();
    const float limit = 2.0f * noiseFloor_;
    // The negated comparisons also catch NaN, which leaves the weights untouched.
    if (!(energy > limit) || !std::isfinite(energy) || !(energy > 0.0f)) return;
    // Energy grows with the square of the weights, hence the root: energy 0.008 against a limit of
    // 0.002 gives a scale of 0.5.
    const float scale = std::sqrt(limit / energy);
    for (std::uint32_t k = 0; k < harmonics_; ++k) {
        weightRe_[k] *= scale;
        weightIm_[k] *= scale;
    }
}

// ---- The stage -----------------------------------------------------------------------------

void HumCancellerBank::reset() {
    for (auto& unit : units_) unit.reset();
    cachedSettings_ = HumSettings{};
    cachedRate_ = 0;
    cachedChannels_ = 0;
    configured_ = false;
}

void HumCancellerBank::run(const HumSettings& settings, std::uint32_t sampleRate, float* interleaved,
                           std::uint32_t frames, std::uint32_t channels) {
    // Returning before the cache is touched keeps the units' state while disabled; enabling again
    // with the same settings, rate and channel count resumes from the old fit.
    if (interleaved == nullptr || settings.enabled == 0) return;
    const std::uint32_t used = std::min(channels, kHumUnits);
    if (!configured_ || !sameBits(settings, cachedSettings_) || sampleRate != cachedRate_ ||
        channels != cachedChannels_) {
        bool all = true;
        // configure() stands left of && so that the remaining units are still configured after one
        // has failed.
        for (std::uint32_t c = 0; c < used; ++c) all = units_[c].configure(sampleRate, settings) && all;
        cachedSettings_ = settings;
        cachedRate_ = sampleRate;
        cachedChannels_ = channels;
        configured_ = all;
    }
    if (!configured_) return;

    for (std::uint32_t i = 0; i < frames; ++i) {
        // The stride is the full channel count, not `used`, so channels beyond the last unit are
        // stepped over.
        float* frame = interleaved + static_cast<std::size_t>(i) * channels;
        for (std::uint32_t c = 0; c < used; ++c) frame[c] = units_[c].process(frame[c]);
    }
    for (std::uint32_t c = 0; c < used; ++c)
        if (units_[c].active()) units_[c].limitWeights();
}

}  // namespace tallomir::windows
