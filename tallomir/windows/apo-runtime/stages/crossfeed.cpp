// Crossfeed: design of the crossover sections, the three-band split of mid and side, and the
// crossfaded processor.
//
//   1. Design (crossfeedConfigure, isUsableCrossfeedRuntime)
//   2. Filtering (biquadStepDouble, crossfeedBand)
//   3. The processor
//   4. From a runtime payload
#include "tallomir/windows/apo-runtime/stages/crossfeed.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tallomir::windows {

namespace {

constexpr std::uint32_t kMinRate = 8000;
constexpr std::uint32_t kMaxRate = 768000;

bool validSettings(float amount, float lowHz, float highHz) {
    // NaN and infinities are refused, and the two frequencies may not be equal. The end values 20
    // and 20000 are allowed; crossfeedConfigure takes them as a crossover that is switched off.
    return std::isfinite(amount) && amount >= 0.0f && amount <= 1.0f && std::isfinite(lowHz) && lowHz >= 20.0f &&
           std::isfinite(highHz) && highHz <= 20000.0f && lowHz < highHz;
}

bool validRate(std::uint32_t rate) { return rate >= kMinRate && rate <= kMaxRate; }

// Bilinear Butterworth pair (Q = 1/sqrt 2) at `hz`; the largest pole radius is kept in `radius`.
void designPair(double hz, double rate, RuntimeDoubleSection& lowpass, RuntimeDoubleSection& highpass,
                double& radius) {
    // The tangent corrects the frequency warping of the bilinear transform and needs `hz` below
    // half the rate. At 12000 Hz and a rate of 48000, k is 1, n about 0.2929, a1 is 0 and a2 about
    // 0.1716, a pole radius of about 0.414.
    const double k = std::tan(std::numbers::pi * hz / rate);
    const double k2 = k * k;
    const double n = 1.0 / (1.0 + std::numbers::sqrt2 * k + k2);
    const double a1 = 2.0 * (k2 - 1.0) * n;
    const double a2 = (1.0 - std::numbers::sqrt2 * k + k2) * n;
    lowpass = {k2 * n, 2.0 * k2 * n, k2 * n, a1, a2};
    highpass = {n, -2.0 * n, n, a1, a2};
    // The poles of this design are a complex pair, so a2 is their squared radius. Keeping the
    // maximum over both crossovers lets the slowest decay decide the tail.
    radius = std::max(radius, std::sqrt(a2));
}

bool stableSection(const RuntimeDoubleSection& s) {
    const bool finite = std::isfinite(s.b0) && std::isfinite(s.b1) && std::isfinite(s.b2) && std::isfinite(s.a1) &&
                        std::isfinite(s.a2);
    // These inequalities hold exactly when both poles lie inside the unit circle. A section of
    // zeros passes too, so an unused section does not make a record unusable.
    return finite && std::fabs(s.a2) < 1.0 && 1.0 + s.a1 + s.a2 > 0.0 && 1.0 - s.a1 + s.a2 > 0.0;
}

// Whether two records ask for the same crossfeed (the processor's duplicate test).
bool sameSetting(const CrossfeedRuntime& a, const CrossfeedRuntime& b) {
    // The coefficients are left out of the comparison, since crossfeedConfigure derives them from
    // the values compared here.
    return a.ready == b.ready && a.sampleRate == b.sampleRate && a.amount == b.amount && a.lowHz == b.lowHz &&
           a.highHz == b.highHz;
}

// Twice through one section, each pass with its own state.
double twice(const RuntimeDoubleSection& s, std::array<double, 2>& first, std::array<double, 2>& second, double x) {
    // Two Butterworth passes make a fourth-order Linkwitz-Riley slope, whose lowpass and highpass
    // add up to an all-pass. The second pass filters a different signal, so sharing one state
    // would corrupt both.
    return biquadStepDouble(s, second, biquadStepDouble(s, first, x));
}

std::uint32_t saturatingSum(std::uint32_t a, std::uint32_t b) {
    return b > std::numeric_limits<std::uint32_t>::max() - a ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

}  // namespace

// ============================================================================================
// 1. Design
// ============================================================================================

CrossfeedRuntime crossfeedConfigure(float amount, float lowHz, float highHz, std::uint32_t sampleRate) {
    CrossfeedRuntime record{};
    if (!validSettings(amount, lowHz, highHz) || !validRate(sampleRate)) return record;
    record.active = 1;
    record.sampleRate = sampleRate;
    record.amount = amount;
    record.lowHz = lowHz;
    record.highHz = highHz;

    const double rate = sampleRate;
    double radius = 0.0;
    // An amount of 0 needs no sections, yet the record still becomes ready: it is a valid request
    // for unchanged sound that the processor can fade to.
    if (amount == 0.0f) {
        record.lowBypass = record.highBypass = 1;
    } else {
        record.lowBypass = lowHz <= 20.0f ? 1 : 0;
        record.highBypass = (highHz >= 20000.0f || highHz >= 0.495 * rate) ? 1 : 0;
        // At a rate of 8000 the limit is 3960 Hz: a high frequency of 5000 is merely bypassed, but
        // a low frequency of 4000 returns here with ready unset, which isUsableCrossfeedRuntime
        // refuses.
        if (record.lowBypass == 0 && !(lowHz < 0.495 * rate)) return record;  // not ready
        if (record.lowBypass == 0)
            designPair(lowHz, rate, record.sections[kCrossfeedLowLowpass], record.sections[kCrossfeedLowHighpass],
                       radius);
        if (record.highBypass == 0)
            designPair(highHz, rate, record.sections[kCrossfeedHighLowpass], record.sections[kCrossfeedHighHighpass],
                       radius);
    }
    if (radius > 0.0 && radius < 1.0) {
        // The logarithms give the samples after which radius^n has fallen to 1e-12, and eight
        // times that is kept. A radius of 0.99 gives about 2749.3 samples and a tail of 21995. The
        // surrounding test keeps out a radius of 0, when nothing was designed, and of 1, whose
        // logarithm would divide by zero; the clamp below avoids an undefined conversion.
        const double tail = std::ceil(8.0 * std::log(1e-12) / std::log(radius));
        record.tailSamples = tail >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(tail);
    }
    record.ready = 1;
    return record;
}

bool isUsableCrossfeedRuntime(const CrossfeedRuntime& r) {
    if (r.active != 1 || r.ready == 0 || !validSettings(r.amount, r.lowHz, r.highHz) || !validRate(r.sampleRate))
        return false;
    if (r.lowBypass > 1 || r.highBypass > 1) return false;
    // Sections of a bypassed crossover are tested as well, so one unstable section refuses the
    // whole record.
    return std::all_of(r.sections.begin(), r.sections.end(), stableSection);
}

// ============================================================================================
// 2. Filtering
// ============================================================================================

double biquadStepDouble(const RuntimeDoubleSection& s, std::array<double, 2>& state, double x) {
    // The output uses only the state left by earlier samples, and s1 needs the old state[1], so
    // both states are written after everything is computed.
    const double y = s.b0 * x + state[0];
    double s1 = s.b1 * x - s.a1 * y + state[1];
    double s2 = s.b2 * x - s.a2 * y;
    // In silence the states decay towards denormal numbers, which are slow on many processors;
    // cutting them to 0 prevents that.
    state[0] = std::fabs(s1) < 1e-30 ? 0.0 : s1;
    state[1] = std::fabs(s2) < 1e-30 ? 0.0 : s2;
    return y;
}

double crossfeedBand(CrossfeedHistory& h, double x, const CrossfeedRuntime& r, double amount) {
    auto& st = h.states;
    double low = 0.0;
    double rest = x;
    if (r.lowBypass == 0) {
        low = twice(r.sections[kCrossfeedLowLowpass], st[0], st[1], x);
        rest = twice(r.sections[kCrossfeedLowHighpass], st[2], st[3], x);
    }
    // With the low crossover bypassed, low is 0 and the whole input continues as `rest`; with the
    // high one bypassed too, x comes out scaled by 1 - amount.
    double band = rest;
    double high = 0.0;
    if (r.highBypass == 0) {
        // The low band through the high crossover's all-pass stays in phase with the others.
        low = twice(r.sections[kCrossfeedHighLowpass], st[4], st[5], low) +
              twice(r.sections[kCrossfeedHighHighpass], st[6], st[7], low);
        band = twice(r.sections[kCrossfeedHighLowpass], st[8], st[9], rest);
        high = twice(r.sections[kCrossfeedHighHighpass], st[10], st[11], rest);
    }
    // Only the middle band is weakened. With amount 0 the three bands add up to the input with its
    // phase turned but its level kept.
    return (1.0 - amount) * band + low + high;
}

// ============================================================================================
// 3. The processor
// ============================================================================================

void CrossfeedProcessor::reset() { *this = CrossfeedProcessor(); }

void CrossfeedProcessor::applySettings(const CrossfeedRuntime& record, std::uint32_t frames) {
    if (!isUsableCrossfeedRuntime(record)) return;
    // Asking for what is already the target also cancels a waiting record: if B is fading in with
    // C waiting, asking for B again drops C.
    if (sameSetting(record, current_.record)) {
        waiting_ = false;
        return;
    }
    // A running fade is never interrupted. There is one waiting place, so of several records
    // arriving during a fade only the newest is played.
    if (remaining_ > 0) {
        waitingRecord_ = record;
        waitingLength_ = frames;
        waiting_ = true;
        return;
    }
    const CrossfeedRuntime& old = current_.record;
    // Filter states fit only the rate and frequencies they were built with, and at amount 0 they
    // are not advanced and go stale. A change between two non-zero amounts keeps them, so old and
    // new run on in step. This must be decided before current_.record changes, because `old`
    // refers to it.
    const bool restart = record.sampleRate != old.sampleRate || record.lowHz != old.lowHz ||
                         record.highHz != old.highHz || !(old.amount > 0.0f) || !(record.amount > 0.0f);
    previous_ = current_;
    if (restart) {
        current_.mid = CrossfeedHistory{};
        current_.side = CrossfeedHistory{};
    }
    current_.record = record;
    // With 0 frames nothing remains to fade, and the new record plays alone from the next frame.
    length_ = remaining_ = frames;
}

std::pair<float, float> CrossfeedProcessor::processFrame(CrossfeedInstance& instance, float left, float right) {
    const CrossfeedRuntime& r = instance.record;
    if (r.ready == 0 || r.amount == 0.0f) return {left, right};
    // Halving here makes the plain sum and difference restore the channels: 0.8 and 0.2 give mid
    // 0.5 and side 0.3, and back 0.8 and 0.2.
    const double mid = (static_cast<double>(left) + right) / 2.0;
    const double side = (static_cast<double>(left) - right) / 2.0;
    // Mid runs through the same crossovers with amount 0, although nothing is taken from it, so
    // that it gets the same phase shift as side; otherwise m + s and m - s would not recombine
    // properly.
    const double m = crossfeedBand(instance.mid, mid, r, 0.0);
    const double s = crossfeedBand(instance.side, side, r, r.amount);
    return {static_cast<float>(m + s), static_cast<float>(m - s)};
}

void CrossfeedProcessor::processBlock(float* interleaved, std::uint32_t frames, std::uint32_t channels) {
    if (interleaved == nullptr || channels != 2) return;
    const bool passes = current_.record.ready == 0 || current_.record.amount == 0.0f;
    // A fade towards amount 0 still has to run, so the early return also requires that no fade
    // remains.
    if (passes && remaining_ == 0) return;
    for (std::uint32_t i = 0; i < frames; ++i) {
        float* frame = interleaved + 2 * static_cast<std::size_t>(i);
        auto [l, r] = processFrame(current_, frame[0], frame[1]);
        if (remaining_ > 0) {
            const auto [lp, rp] = processFrame(previous_, frame[0], frame[1]);
            // With length 4, remaining_ runs from 4 to 1 and t takes the values 0.25, 0.5, 0.75
            // and 1.
            const float t = static_cast<float>(length_ - remaining_ + 1) / static_cast<float>(length_);
            l = lp + (l - lp) * t;
            r = rp + (r - rp) * t;
            // The waiting record can start only once remaining_ is 0, or applySettings would put
            // it back in the waiting place. It affects the next frame, as l and r are already
            // computed.
            if (--remaining_ == 0 && waiting_) {
                waiting_ = false;
                applySettings(waitingRecord_, waitingLength_);
            }
        }
        frame[0] = l;
        frame[1] = r;
    }
}

std::uint32_t CrossfeedProcessor::tailFrames() const {
    auto tailOf = [](const CrossfeedRuntime& r) { return r.amount > 0.0f ? r.tailSamples : 0u; };
    std::uint32_t tail = tailOf(current_.record);
    if (remaining_ > 0) tail = std::max(tail, tailOf(previous_.record));
    if (waiting_) tail = std::max(tail, tailOf(waitingRecord_));
    // A waiting fade begins after the running one, so both lengths count. With tails of 1000, 400
    // and 600 for current, previous and waiting, a waiting length of 200 and 100 frames remaining,
    // the result is 1300.
    if (waiting_) tail = saturatingSum(tail, waitingLength_);
    return saturatingSum(tail, remaining_);
}

// ============================================================================================
// 4. From a runtime payload
// ============================================================================================

CrossfeedRuntime crossfeedRuntimeForState(const RuntimeControlBlock& payload, std::uint32_t sampleRate,
                                          std::uint32_t channels) {
    // This amount 0 record is the fallback. It is ready at any rate validRate accepts, because the
    // frequency limits are not checked at amount 0.
    CrossfeedRuntime used = crossfeedConfigure(0.0f, 20.0f, 500.0f, sampleRate);
    CrossfeedRuntime record = payload.crossfeed;
    if (record.active == 1 && record.ready != 0) {
        // Coefficients hold for one rate only, so they are designed again for another. If the low
        // frequency does not fit the new rate, the result is not ready and the fallback stays.
        if (record.sampleRate != sampleRate)
            record = crossfeedConfigure(record.amount, record.lowHz, record.highHz, sampleRate);
        if (record.ready != 0) used = record;
    }
    // Only the amount is cleared, so applySettings sees a normal change of settings and fades to
    // the dry signal instead of cutting over, given a fade length above 0.
    if (payload.enabled == 0 || channels != 2) used.amount = 0.0f;
    return used;
}

void applyCrossfeedFromPayload(CrossfeedProcessor& processor, const RuntimeControlBlock& payload,
                               std::uint32_t sampleRate, std::uint32_t channels, std::uint32_t frames) {
    processor.applySettings(crossfeedRuntimeForState(payload, sampleRate, channels), frames);
}

}  // namespace tallomir::windows
