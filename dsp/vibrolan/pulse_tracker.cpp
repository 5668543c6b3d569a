#include "dsp/vibrolan/pulse_tracker.hpp"

#include <algorithm>
#include <cmath>

#include "dsp/vibrolan/butterworth.hpp"
#include "dsp/vibrolan/level_ramp.hpp"
#include "dsp/math_constants.hpp"

namespace zemb {

namespace {

// Plain complex products: the library's operator* calls out to recover infinities, which finite
// oscillators and filter states never need, and it dominates the per-frame synthesis.
std::complex<double> mul(std::complex<double> a, std::complex<double> b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
double realOfProduct(std::complex<double> a, std::complex<double> b) {
    return a.real() * b.real() - a.imag() * b.imag();
}
}  // namespace

// --- Preparation -------------------------------------------------------------------------------

bool preparePulseTracker(double rate, PulseTrackerBlock& out, BassFollowerConfig& outFilter) {
    if (!std::isfinite(rate) || rate < 1024.0 || std::ceil(0.05 * rate) > 4294967295.0) return false;
    BassFollowerConfig filter = emptyBassFollowerConfig();
    for (int i = 0; i < 4; ++i) {
        filter.sections[i] =
            designBandBiquad({EQFilterType::LowPass, 200.0f, 0.0f, kButterworthEighthQ[i], true}, rate);
        if (!isStableSection(filter.sections[i])) return false;
    }
    filter.holdFrames = 0;
    filter.smoothingFrames = static_cast<std::uint32_t>(std::max(1.0, std::ceil(0.005 * rate)));
    filter.settleFrames = 0;
    filter.valid = 1;

    PulseTrackerBlock b{};
    b.decimation = static_cast<std::uint32_t>(std::floor(rate / 1024.0));
    const double decimatedRate = rate / b.decimation;
    for (int k = 0; k < 4; ++k) b.smoothing[k] = float(1.0 - std::exp(-kTwoPi * 0.35 * double(1 << k) / decimatedRate));
    b.rampFrames = static_cast<std::uint32_t>(std::ceil(0.05 * rate));
    for (std::uint32_t h = 1; h <= 20; ++h) {
        auto& f = b.fundamentals[h - 1];
        f.cosStep = float(std::cos(kTwoPi * h / rate));
        f.sinStep = float(std::sin(kTwoPi * h / rate));
        for (int k = 0; k < 4; ++k) {
            std::complex<double> response(1.0, 0.0);
            for (int i = 0; i < 4; ++i) {
                const BiquadResponse r = biquadComplexResponse(filter.sections[i], double(h << k), rate);
                response *= std::complex<double>(r.real, r.imag);
            }
            const std::complex<double> reciprocal = 1.0 / response;
            if (!std::isfinite(reciprocal.real()) || !std::isfinite(reciprocal.imag()) || std::abs(reciprocal) > 2.0)
                return false;
            f.reciprocal[k][0] = float(reciprocal.real());
            f.reciprocal[k][1] = float(reciprocal.imag());
        }
    }
    b.sampleRate = rate;
    b.valid = 1;
    out = b;
    outFilter = filter;
    return true;
}

// --- Lifecycle ---------------------------------------------------------------------------------

void PulseTracker::initialize() {
    block_ = PulseTrackerBlock{};
    inputFilter_ = emptyBassFollowerConfig();
    targetLevel_ = 0.0;
    harmonicMask_ = 7;
    depth_ = targetDepth_ = 0.8;
    thresholdHz_ = 17.0;
    clear();
}

void PulseTracker::load(const PulseTrackerBlock& block, const BassFollowerConfig& inputFilter) {
    // The block depends on the rate alone.
    if (block_.valid && block_.sampleRate == block.sampleRate) return;
    block_ = block;
    inputFilter_ = inputFilter;
    clear();
}

void PulseTracker::configure(bool on, double thresholdHz, std::uint32_t harmonicMask, double depth) {
    targetLevel_ = on && block_.valid ? 1.0 : 0.0;
    thresholdHz_ = thresholdHz;
    harmonicMask_ = harmonicMask;
    targetDepth_ = depth;
}

void PulseTracker::clearHistories() {
    for (auto& c : channels_) c = Channel{};
}

void PulseTracker::clear() {
    clearHistories();
    oscillators_.fill(Complex(1.0, 0.0));
    for (auto& p : powers_) p.fill(Complex(1.0, 0.0));
    frameCounter_ = 0;
    renormaliseCounter_ = 0;
    peak_ = 0.0f;
    level_ = 0.0;
}

bool PulseTracker::isActive() const {
    if (level_ != targetLevel_) return true;
    if (level_ == 0.0) return false;
    for (const auto& c : channels_)
        if (c.outputCount > 0) return true;
    return false;
}

// --- Real-time processing ----------------------------------------------------------------------

PulseTracker::Complex PulseTracker::compensate(const Demodulator& d, std::uint32_t h, std::uint32_t k) const {
    // Second-order inverse of the four smoothing stages at the measured frequency offset.
    const double alpha = block_.smoothing[k];
    const double decimatedRate = block_.sampleRate / block_.decimation;
    const double w = kTwoPi * d.deviationHz / decimatedRate;
    const double e = (1.0 - alpha) * w / alpha;
    const double a = ((1.0 - alpha) * w * w / 2.0 + alpha) / alpha;
    const Complex c1(a, e);
    const Complex c2 = mul(c1, c1);
    const Complex c = mul(c2, c2);
    if (std::norm(c) > 10000.0) return {};
    const auto& r = block_.fundamentals[h - 1].reciprocal[k];
    return mul(mul(d.stages[3], c), Complex(r[0], r[1]));
}

std::pair<double, double> PulseTracker::process(std::uint32_t ch, float x) {
    if (!block_.valid || (level_ == 0.0 && targetLevel_ == 0.0) || ch >= kMaxChannels) return {0.0, 0.0};
    Channel& s = channels_[ch];
    double y = std::isfinite(x) ? std::clamp(double(x), -1.0, 1.0) : 0.0;
    for (int i = 0; i < 4; ++i) y = runSection(inputFilter_.sections[i], s.sections[i], y);
    if (frameCounter_ == 0) analyse(ch, s, y);

    // Synthesis: interpolated between the last two analysis frames.
    const double t = double(frameCounter_) / double(std::max<std::uint32_t>(1, block_.decimation));
    double p0 = 0.0, p1 = 0.0;
    for (std::uint32_t i = 0; i < s.outputCount; ++i) {
        const std::uint32_t h = s.outputs[i];
        const Fundamental& f = s.fundamentals[h];
        const auto& P = powers_[h];
        const Complex U = f.previousPhasor + (f.phasor - f.previousPhasor) * t;
        const double c = std::clamp(realOfProduct(U, P[0]), -1.0, 1.0);
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) {
            const Complex A = f.previousAmplitude[k] + (f.amplitude[k] - f.previousAmplitude[k]) * t;
            sum += realOfProduct(A, P[k + 1]);
        }
        p0 += sum * depth_ * c;
        p1 += sum;
    }
    return {p0 * level_, p1 * level_};
}

void PulseTracker::analyse(std::uint32_t ch, Channel& s, double y) {
    const double D = std::max<std::uint32_t>(1, block_.decimation);
    const double decimatedRate = block_.sampleRate / D;
    const double weightStep = D / std::max<double>(1.0, block_.rampFrames);

    // Warm-up: the input filter settles before its output enters the ring.
    const std::uint32_t warmUpFrames = static_cast<std::uint32_t>(std::ceil(0.05 * block_.sampleRate / D));
    if (s.warmUp == 0) {
        s.warmUp = 1;
        s.fitSlot = (17 * ch) % 60;
    } else if (s.warmUp <= warmUpFrames) {
        ++s.warmUp;
    } else {
        s.ring.samples[s.ring.writeIndex] = y;
        s.ring.writeIndex = (s.ring.writeIndex + 1) % PulseRing::kSize;
        s.ring.count = std::min(s.ring.count + 1, PulseRing::kSize);
    }
    s.groupCount = 0;

    Complex compensated[kFundamentals][4];
    for (std::uint32_t h = 1; h <= kFundamentals; ++h) {
        Fundamental& f = s.fundamentals[h - 1];
        for (std::uint32_t k = 0; k < 4; ++k) {
            Demodulator& d = f.demodulators[k];
            const Complex P = powers_[h - 1][k];
            Complex in(y * P.real(), -y * P.imag());
            const double alpha = block_.smoothing[k];
            for (auto& stage : d.stages) {
                stage += alpha * (in - stage);
                in = stage;
            }
            const Complex z = d.stages[3];
            const double n = std::norm(z);
            const double dev = n > 1e-16 ? mul(z, std::conj(d.previous)).imag() / n * decimatedRate / kTwoPi : 0.0;
            d.deviationHz += 0.02 * (dev - d.deviationHz);
            d.previous = z;
            compensated[h - 1][k] = compensate(d, h, k);
        }

        const double u = h + f.demodulators[0].deviationHz;
        const Complex A0 = compensated[h - 1][0];
        const double a = 2.0 * std::abs(A0);
        const double I =
            (a > 0.001 && u >= 0.998 && u <= thresholdHz_ + 0.002) ? std::max(1.0 - std::fabs(u - h), 0.0) : 0.0;
        f.fundamentalWeight = moveToward(f.fundamentalWeight, I, weightStep);
        if (I > 0.0) peak_ = std::max(peak_, float(a));

        for (std::uint32_t k = 1; k <= 3; ++k) {
            const double factor = double(1u << k);
            const double N = factor * h + f.demodulators[k].deviationHz;
            auto& confirmed = f.confirmed[k - 1];
            auto& countdown = f.countdown[k - 1];
            auto& weight = f.harmonicWeight[k - 1];
            if (I > 0.0 && (harmonicMask_ & (1u << (k - 1))) && 2.0 * std::abs(compensated[h - 1][k]) > 1e-4 &&
                std::fabs(N - factor * u) <= 0.05 * factor) {
                if (3 * (h - 1) + (k - 1) == s.fitSlot) {
                    if (targetLevel_ == 0.0 || (confirmed && countdown > 0)) {
                        if (countdown > 0) --countdown;
                    } else {
                        confirmed = fitsHarmonicPulse(s.ring, decimatedRate, u, N, thresholdHz_, factor) ? 1 : 0;
                        countdown = confirmed ? 2 : 0;
                    }
                }
                weight = confirmed ? std::min(1.0, weight + weightStep) : std::max(0.0, weight - weightStep);
            } else {
                confirmed = 0;
                countdown = 0;
                weight = std::max(0.0, weight - weightStep);
            }
            // A component that several fundamentals see (4 Hz as 2 x 2 and as 4 x 1) sounds once.
            if (weight > 0.0 && f.fundamentalWeight > 0.0) {
                std::uint32_t g = 0;
                while (g < s.groupCount && std::fabs(s.groups[g].hz - N) > 0.2) ++g;
                if (g == s.groupCount) s.groups[s.groupCount++] = {N, 0.0};
                f.group[k - 1] = static_cast<std::uint8_t>(g);
                s.groups[g].weight += f.fundamentalWeight * weight;
            }
        }
    }
    s.fitSlot = (s.fitSlot + 1) % 60;

    s.outputCount = 0;
    for (std::uint32_t h = 0; h < kFundamentals; ++h) {
        Fundamental& f = s.fundamentals[h];
        f.previousPhasor = f.phasor;
        bool listed = false;
        for (int k = 0; k < 3; ++k) {
            f.previousAmplitude[k] = f.amplitude[k];
            f.amplitude[k] = {};
            listed = listed || f.harmonicWeight[k] != 0.0 || f.previousAmplitude[k] != Complex{};
        }
        if (listed) s.outputs[s.outputCount++] = static_cast<std::uint8_t>(h);
        const Complex A0 = compensated[h][0];
        const double magnitude = std::abs(A0);
        f.phasor = magnitude > 5e-4 ? A0 / magnitude : Complex{};
        for (int k = 0; k < 3; ++k) {
            if (f.harmonicWeight[k] == 0.0 || f.fundamentalWeight == 0.0) continue;
            const double groupWeight = std::max(s.groups[f.group[k]].weight, 1.0);
            f.amplitude[k] = compensated[h][k + 1] * 2.0 * f.harmonicWeight[k] * f.fundamentalWeight / groupWeight;
        }
    }
}

void PulseTracker::tick() {
    if (!block_.valid || (level_ == 0.0 && targetLevel_ == 0.0)) return;
    const double levelBefore = level_;
    const double r = 1.0 / std::max<double>(1.0, block_.rampFrames);
    level_ = moveToward(level_, targetLevel_, r);
    depth_ = moveToward(depth_, targetDepth_, r);

    for (std::uint32_t h = 0; h < kFundamentals; ++h)
        oscillators_[h] = mul(oscillators_[h], Complex(block_.fundamentals[h].cosStep, block_.fundamentals[h].sinStep));
    if (++renormaliseCounter_ == 1024) {
        renormaliseCounter_ = 0;
        for (auto& o : oscillators_) o /= std::abs(o);
    }
    for (std::uint32_t h = 0; h < kFundamentals; ++h) {
        auto& p = powers_[h];
        p[0] = oscillators_[h];
        for (int k = 1; k < 4; ++k) p[k] = mul(p[k - 1], p[k - 1]);
    }
    frameCounter_ = (frameCounter_ + 1) % std::max<std::uint32_t>(1, block_.decimation);
    if (levelBefore != 0.0 && level_ == 0.0 && targetLevel_ == 0.0) clearHistories();
}

}  // namespace zemb
