/*
 * Resamples interleaved float frames from one FIFO into another. resampleInto sizes the output,
 * passes raw pointers to the mono, stereo or multichannel routine that fits the channel count,
 * then commits what was produced and drops what was consumed. The read position is a whole-frame
 * count local to the call plus a fraction kept in the object, so the next block carries on
 * mid-frame. The short kernels compute weights for every output frame, while the sinc blends two
 * neighbouring rows of a table that setRateFactor selects or builds. A new object has zero
 * channels, so setChannelCount has to come before the first resampleInto.
 */
#include "dsp/pitch/interpolators.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <emmintrin.h>
#include <numbers>
#include <utility>

#include "dsp/pitch/sample_queue.hpp"
#include "dsp/pitch/sinc_wide.hpp"
#include "platform/cpu_features.hpp"

namespace zemb::soundtouch {

// ---------------------------------------------------------------------------------------------
// Base
// ---------------------------------------------------------------------------------------------

std::unique_ptr<TransposerBase> TransposerBase::create(InterpolationAlgorithm algorithm) {
    switch (algorithm) {
        case InterpolationAlgorithm::Linear: return std::make_unique<InterpolateLinearFloat>();
        case InterpolationAlgorithm::Cubic: return std::make_unique<InterpolateCubic>();
        case InterpolationAlgorithm::Shannon: return std::make_unique<InterpolateShannon>();
        case InterpolationAlgorithm::Sinc: return std::make_unique<InterpolateSinc>();
    }
    // Reached only for a value outside the four enumerators, for example one cast from an integer;
    // it gets the sinc interpolator rather than a null pointer.
    return std::make_unique<InterpolateSinc>();
}

// The lower bound keeps n / rate in resampleInto finite and the read position moving: a value of 0
// becomes 0.001, which is 1000 output frames per source frame.
void TransposerBase::setRateFactor(double value) { rate = std::clamp(value, 0.001, 1000.0); }

void TransposerBase::setChannelCount(std::int32_t count) {
    channels = count;
    // The fraction is discarded even when the count has not changed, so a call in the middle of a
    // stream moves the read position back to a whole frame.
    resetPhase();
}

std::uint32_t TransposerBase::resampleInto(FIFOSampleBuffer& destination, FIFOSampleBuffer& source) {
    std::uint32_t n = source.availableFrames();
    // About n / rate frames come out, and the 8 extra leave room for rounding and the carried
    // fraction: 1000 source frames at rate 0.5 reserve 2008.
    double demand = n / rate + 8.0;
    // Bounds the output of one call.
    if (demand > 10240000.0) {
        n = static_cast<std::uint32_t>(rate * 10240000.0);
        demand = n / rate + 8.0;
    }
    float* dst = destination.reserveBack(static_cast<std::uint32_t>(demand));
    const float* src = source.frontFrames();
    std::uint32_t produced = 0;
    if (channels == 1)
        produced = interpolateMono(dst, src, n);
    else if (channels == 2)
        produced = interpolateStereo(dst, src, n);
    else
        produced = interpolateMulti(dst, src, n);
    // The interpolator has overwritten n with the frames it consumed, so only those are dropped
    // below. The frames it kept back stay in the source and become the first taps of the next
    // call.
    destination.commitFrames(produced);
    source.dropFrames(n);
    return produced;
}

// ---------------------------------------------------------------------------------------------
// Short interpolators: weights of `Points` source frames per output frame
// ---------------------------------------------------------------------------------------------

// Runs one short interpolator over the source: an output frame while the consumed count stays
// below sourceFrames - Keep, advancing the double-precision position by the rate.
template <std::uint32_t Points, std::uint32_t Keep, std::int32_t Latency, void (*Weights)(float, float*),
          std::int32_t MaxChannels>
std::uint32_t ShortKernelInterpolator<Points, Keep, Latency, Weights, MaxChannels>::run(float* dst, const float* src,
                                                                                        std::uint32_t& sourceFrames,
                                                                                        std::int32_t channelCount) {
    // Reporting zero consumed makes resampleInto leave the source as it is, so input with too many
    // channels is neither resampled nor removed.
    if (channelCount > MaxChannels) {
        sourceFrames = 0;
        return 0;
    }
    const auto C = static_cast<std::uint32_t>(channelCount);
    std::uint32_t consumed = 0, produced = 0;
    float w[Points];
    // The first test guards the unsigned subtraction, which would wrap to a huge bound with 3
    // source frames and a Keep of 4. The second keeps the reads inside the input: with Points 4,
    // Keep 4 and 10 frames, the last start is frame 5 and the last frame read is 8.
    while (sourceFrames > Keep && consumed < sourceFrames - Keep) {
        Weights(static_cast<float>(fraction), w);
        const float* s = src + std::size_t(consumed) * C;
        float* out = dst + std::size_t(produced) * C;
        for (std::uint32_t c = 0; c < C; ++c) {
            float sum = 0.0f;
            for (std::uint32_t k = 0; k < Points; ++k) sum += s[k * C + c] * w[k];
            out[c] = sum;
        }
        ++produced;
        // At rate 1.5 from fraction 0, x is 1.5, so one frame is consumed and 0.5 remains; the
        // next x is 2.0, which consumes two and leaves 0. Below rate 1 a step can be 0, and the
        // same source frames are then weighted again at a later fraction.
        const double x = fraction + rate;
        const auto step = static_cast<std::uint32_t>(x);
        consumed += step;
        fraction = x - step;
    }
    sourceFrames = std::min(consumed, sourceFrames);
    return produced;
}

template <std::uint32_t P, std::uint32_t K, std::int32_t L, void (*W)(float, float*), std::int32_t M>
std::uint32_t ShortKernelInterpolator<P, K, L, W, M>::interpolateMono(float* dst, const float* src, std::uint32_t& n) {
    return run(dst, src, n, 1);
}

template <std::uint32_t P, std::uint32_t K, std::int32_t L, void (*W)(float, float*), std::int32_t M>
std::uint32_t ShortKernelInterpolator<P, K, L, W, M>::interpolateStereo(float* dst, const float* src,
                                                                        std::uint32_t& n) {
    return run(dst, src, n, 2);
}

template <std::uint32_t P, std::uint32_t K, std::int32_t L, void (*W)(float, float*), std::int32_t M>
std::uint32_t ShortKernelInterpolator<P, K, L, W, M>::interpolateMulti(float* dst, const float* src, std::uint32_t& n) {
    return run(dst, src, n, channels);
}

void linearWeights(float f, float* w) {
    // The two weights add up to 1, so a constant input keeps its level: f = 0.25 gives 0.75 and
    // 0.25.
    w[0] = 1.0f - f;
    w[1] = f;
}

void cubicWeights(float f, float* w) {
    const float f2 = f * f, f3 = f2 * f;
    // At f = 0 the weights are 0, 1, 0, 0, which returns the second point unchanged and is why
    // this kernel's latency is one frame. At f = 0.5 they are -0.0625, 0.5625, 0.5625, -0.0625,
    // again with a sum of 1.
    w[0] = -0.5f * f3 + f2 - 0.5f * f;
    w[1] = 1.5f * f3 - 2.5f * f2 + 1.0f;
    w[2] = -1.5f * f3 + 2.0f * f2 + 0.5f * f;
    w[3] = 0.5f * f3 - 0.5f * f2;
}

namespace {
// One fixed factor per tap: the window does not slide with the fraction, only the sinc in
// shannonWeights does.
constexpr double kShannonWindow[8] = {0.41778693317814, 0.64888025049173, 0.83508562409944, 0.93887857733412,
                                      0.93887857733412, 0.83508562409944, 0.64888025049173, 0.41778693317814};
}  // namespace

void shannonWeights(float f, float* w) {
    for (int k = 0; k < 8; ++k) {
        const double x = std::numbers::pi * (k - 3 - double(f));
        // x is exactly 0 when the position falls on a tap, such as k = 3 with f = 0, and the
        // quotient would then be 0 / 0; the limit there is 1.
        const double sinc = x == 0.0 ? 1.0 : std::sin(x) / x;
        w[k] = static_cast<float>(sinc * kShannonWindow[k]);
    }
}

// The member definitions are in this source file, so other files can link only against the
// argument sets instantiated here. A new short interpolator in the header needs a matching line.
template class ShortKernelInterpolator<2, 1, 0, linearWeights, 32>;
template class ShortKernelInterpolator<4, 4, 1, cubicWeights, 32>;
template class ShortKernelInterpolator<8, 8, 3, shannonWeights, 2>;

void InterpolateLinearInteger::setRateFactor(double value) {
    TransposerBase::setRateFactor(value);
    // Uses the clamped rate, not the argument. Rate 1.5 becomes 98304, and the smallest rate,
    // 0.001, rounds to 66, so the step is never 0 and the loop in runLinearInteger always
    // advances.
    rateStep = std::llround(rate * 65536.0);
}

namespace {

std::uint32_t runLinearInteger(float* dst, const float* src, std::uint32_t& sourceFrames, std::int32_t channels,
                               std::int64_t rateStep, std::int64_t& fraction) {
    const std::uint32_t C = static_cast<std::uint32_t>(channels);
    std::uint32_t consumed = 0, produced = 0;
    while (sourceFrames > 1 && consumed < sourceFrames - 1) {
        const float* s = src + std::size_t(consumed) * C;
        float* out = dst + std::size_t(produced) * C;
        const float f = static_cast<float>(fraction);
        // f and g add up to 65536, which the factor 1 / 65536 below scales back to a total weight
        // of 1.
        const float g = static_cast<float>(65536 - fraction);
        for (std::uint32_t c = 0; c < C; ++c) out[c] = (g * s[c] + f * s[C + c]) * (1.0f / 65536.0f);
        ++produced;
        // Fixed-point carry: with a step of 98304 from 0, the shift yields one whole frame and the
        // mask leaves 32768, half a frame. The next addition makes 131072, which is two frames and
        // no remainder. The reference writes the remainder back to the object for the next call.
        fraction += rateStep;
        consumed += static_cast<std::uint32_t>(fraction >> 16);
        fraction &= 0xFFFF;
    }
    sourceFrames = std::min(consumed, sourceFrames);
    return produced;
}

}  // namespace

std::uint32_t InterpolateLinearInteger::interpolateMono(float* dst, const float* src, std::uint32_t& n) {
    return runLinearInteger(dst, src, n, 1, rateStep, fraction);
}
std::uint32_t InterpolateLinearInteger::interpolateStereo(float* dst, const float* src, std::uint32_t& n) {
    return runLinearInteger(dst, src, n, 2, rateStep, fraction);
}
std::uint32_t InterpolateLinearInteger::interpolateMulti(float* dst, const float* src, std::uint32_t& n) {
    return runLinearInteger(dst, src, n, channels, rateStep, fraction);
}

// ---------------------------------------------------------------------------------------------
// Sinc: kernel table and interpolation
// ---------------------------------------------------------------------------------------------

double besselI0(double x) {
    const double q = x * x / 4.0;
    double sum = 1.0, term = 1.0;
    for (int k = 1; k <= 31; ++k) {
        // Each term comes from the one before it, (x²/4)^k / (k!)², so no factorial is ever
        // formed. For x = 8.6 the terms grow up to k = 4 and then shrink until they no longer
        // affect the sum. For x = 0 the first term is 0 and the result is 1.
        term *= q / (double(k) * k);
        sum += term;
        if (term < 1e-16 * sum) break;
    }
    return sum;
}

void buildSincTable(float* table, double b) {
    constexpr std::uint32_t T = InterpolateSinc::kTaps, P = InterpolateSinc::kPhases;
    const double norm = besselI0(8.6);
    double h[T];
    // Row j holds the weights for a read position j / 1024 of the way between two frames. The loop
    // includes j = P because interpolate blends row p with row p + 1, and p can be 1023.
    for (std::uint32_t j = 0; j <= P; ++j) {
        const double d = double(j) / P;
        double sum = 0.0;
        for (std::uint32_t k = 0; k < T; ++k) {
            // Distance of tap k from the read position. The peak lies at tap 63 for d = 0 and
            // moves to tap 64 for d = 1, which matches the latency of 63 frames.
            const double x = double(k) - 63.0 - d;
            const double px = std::numbers::pi * x * b;
            const double sinc = std::fabs(x * b) < 1e-14 ? 1.0 : std::sin(px) / px;
            const double r = x / 64.0;
            // Dividing by norm makes the window 1 at the centre. At the edge, where x is 64 or
            // -64, r * r is 1; the max keeps a rounding error from putting a negative number under
            // the root.
            const double window = besselI0(8.6 * std::sqrt(std::max(1.0 - r * r, 0.0))) / norm;
            h[k] = window * sinc * b;
            sum += h[k];
        }
        // Dividing by the row's own sum gives every phase the same gain of 1 for a constant input.
        // Without it the level would ripple slightly as the fraction moves from row to row.
        for (std::uint32_t k = 0; k < T; ++k) table[std::size_t(j) * T + k] = static_cast<float>(h[k] / sum);
    }
}

namespace {

constexpr std::size_t kTableFloats = std::size_t(InterpolateSinc::kPhases + 1) * InterpolateSinc::kTaps;
constexpr std::size_t kLineFloats = 64 / sizeof(float);

// A kernel table whose rows start on cache-line boundaries (a row is 512 bytes), so that no
// 64-byte read of a row straddles two lines; `rows` points into `storage`.
struct AlignedSincTable {
    std::unique_ptr<float[]> storage;
    float* rows = nullptr;
};

AlignedSincTable makeSincTable(double cutoff) {
    AlignedSincTable t;
    // One spare cache line, 16 floats, leaves room to move the first row forward to a 64-byte
    // boundary.
    t.storage = std::make_unique<float[]>(kTableFloats + kLineFloats);
    const auto address = reinterpret_cast<std::uintptr_t>(t.storage.get());
    // The outer remainder turns a shift of 64 into 0 when the storage is already aligned. An
    // address 16 bytes past a boundary needs 48 bytes, so rows starts 12 floats in.
    t.rows = t.storage.get() + (64 - address % 64) % 64 / sizeof(float);
    buildSincTable(t.rows, cutoff);
    return t;
}

// Built on first use by whichever thread configures the first interpolator (never the
// real-time thread, which only runs configured chains); immutable afterwards.
const float* unitCutoffTable() {
    static const AlignedSincTable table = makeSincTable(1.0);
    return table.rows;
}

}  // namespace

InterpolateSinc::InterpolateSinc()
    : wide(platform::isProcessorFeaturePresent(platform::kProcessorFeatureAvx2)),
      widest(platform::isProcessorFeaturePresent(platform::kProcessorFeatureAvx512f)) {
    // builtCutoff starts at 0, a value no clamped rate produces, so this call always installs a
    // table and kernelTable is set before any interpolation.
    setRateFactor(1.0);
}

void InterpolateSinc::setRateFactor(double value) {
    TransposerBase::setRateFactor(value);
    // Above rate 1 the cutoff drops to the reciprocal, so that content the lower output rate
    // cannot carry is filtered out: rate 2 gives 0.5. Rates up to 1 all give 1 and share one
    // table, so moving between them costs no rebuild.
    const double b = std::min(1.0 / rate, 1.0);
    if (b == builtCutoff) return;
    if (b == 1.0) {
        kernelTable = unitCutoffTable();
        ownTable.reset();
    } else {
        auto t = makeSincTable(b);
        // Moving the pointer does not move the floats, so t.rows stays valid. ownTable has to
        // outlive every use of kernelTable, which points into it.
        ownTable = std::move(t.storage);
        kernelTable = t.rows;
    }
    // Set last, so that if the allocation in makeSincTable throws, the old table and its recorded
    // cutoff still belong together.
    builtCutoff = b;
}

// Up to four output frames are computed together: each sample still sums its 128 products in
// tap order (so every layout gives the same result), and the independent sums keep the
// processor's adders busy.
template <int Channels>
std::uint32_t InterpolateSinc::interpolate(float* dst, const float* src, std::uint32_t& sourceFrames,
                                           int channelCount) {
    constexpr std::uint32_t T = kTaps;
    constexpr int kBatch = 4;
    // A template argument of 0 means the channel count is known only at run time; 1 and 2 let the
    // compiler fix the sample layout.
    const std::uint32_t C = Channels > 0 ? std::uint32_t(Channels) : std::uint32_t(channelCount);
    const std::uint32_t N = sourceFrames;
    // A block of 128 frames or fewer is left unread for a later call. This also keeps N - T below
    // from wrapping.
    if (N <= T) {
        sourceFrames = 0;
        return 0;
    }
    // Zeroed so that the unused slots of a short last batch compute harmless sums.
    alignas(64) float kernel[kBatch][T] = {};
    std::uint32_t offsets[kBatch] = {};
    std::uint32_t consumed = 0, produced = 0;
    bool more = true;
    while (more) {
        int count = 0;
        while (count < kBatch && more) {
            const double scaled = fraction * kPhases;
            // Fraction 0.3 scales to 307.2, so row 307 gets weight 0.8 and row 308 gets 0.2. The
            // fraction stays below 1, so p is at most 1023 and r1 at most the last row.
            const auto p = static_cast<std::uint32_t>(scaled);
            const auto t = static_cast<float>(scaled - p);
            const float* r0 = kernelTable + std::size_t(p) * T;
            const float* r1 = r0 + T;
            // The rows a batch later, fetched into the cache now (near enough: a row off makes
            // a miss, never a different result).
            const double ahead = fraction + kBatch * rate;
            // Taking off the whole part keeps the index at 1023 or less, so the two rows fetched
            // below lie inside the table.
            const float* later = kernelTable + std::size_t((ahead - std::floor(ahead)) * kPhases) * T;
            for (std::uint32_t line = 0; line < 2 * T; line += 16) __builtin_prefetch(later + line);
            if (widest)
                sincKernelWider(r0, t, kernel[count]);
            else if (wide)
                sincKernelWide(r0, t, kernel[count]);
            else
                for (std::uint32_t k = 0; k < T; ++k) kernel[count][k] = r0[k] + (r1[k] - r0[k]) * t;
            offsets[count++] = consumed;
            const double x = fraction + rate;
            const auto step = static_cast<std::uint32_t>(x);
            consumed += step;
            fraction = x - step;
            // Tested after every step, so each stored offset is below N - T and its 128 taps end
            // inside the source. The first offset, 0, passes because N is greater than T.
            more = consumed < N - T;
        }
        if constexpr (Channels == 1) {
            float acc[kBatch] = {};
            for (std::uint32_t k = 0; k < T; ++k)
                for (int b = 0; b < kBatch; ++b) acc[b] += kernel[b][k] * src[offsets[b] + k];
            // Only the first `count` sums are written. After a full batch, the unused slots of a
            // short one still hold the earlier kernels and offsets; those offsets passed the same
            // bound, so their reads stay inside the source.
            for (int b = 0; b < count; ++b) dst[produced + b] = acc[b];
        } else if constexpr (Channels == 2) {
            float acc[kBatch][2] = {};
            for (std::uint32_t k = 0; k < T; ++k)
                for (int b = 0; b < kBatch; ++b) {
                    const float* s = src + 2 * std::size_t(offsets[b] + k);
                    acc[b][0] += kernel[b][k] * s[0];
                    acc[b][1] += kernel[b][k] * s[1];
                }
            for (int b = 0; b < count; ++b) {
                dst[2 * std::size_t(produced + b)] = acc[b][0];
                dst[2 * std::size_t(produced + b) + 1] = acc[b][1];
            }
        } else {
            // Four channels per register; the four frames of the batch are independent sums
            // that keep the adders busy. Channels beyond a multiple of four are summed singly.
            // (With 256-bit registers, eight channels or more take interpolateMultiWide.)
            const std::uint32_t vectorChannels = C / 4 * 4;
            // With 6 channels this loop handles channels 0 to 3, and the scalar loop after it
            // handles 4 and 5. With 3 channels it does not run at all.
            for (std::uint32_t c0 = 0; c0 < vectorChannels; c0 += 4) {
                __m128 acc[kBatch] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
                for (std::uint32_t k = 0; k < T; ++k)
                    for (int b = 0; b < kBatch; ++b)
                        acc[b] =
                            _mm_add_ps(acc[b], _mm_mul_ps(_mm_set1_ps(kernel[b][k]),
                                                          _mm_loadu_ps(src + (std::size_t(offsets[b]) + k) * C + c0)));
                for (int b = 0; b < count; ++b) _mm_storeu_ps(dst + std::size_t(produced + b) * C + c0, acc[b]);
            }
            for (int b = 0; b < count; ++b) {
                const float* s = src + std::size_t(offsets[b]) * C;
                for (std::uint32_t c = vectorChannels; c < C; ++c) {
                    float sum = 0.0f;
                    for (std::uint32_t k = 0; k < T; ++k) sum += kernel[b][k] * s[k * C + c];
                    dst[std::size_t(produced + b) * C + c] = sum;
                }
            }
        }
        produced += count;
    }
    sourceFrames = consumed;
    return produced;
}

std::uint32_t InterpolateSinc::interpolateMono(float* dst, const float* src, std::uint32_t& n) {
    return interpolate<1>(dst, src, n, 1);
}
std::uint32_t InterpolateSinc::interpolateStereo(float* dst, const float* src, std::uint32_t& n) {
    // At a rate of exactly 1 a position just below 1 would step to 2; from 0 it stays 0.
    if (rate < 1.0 || (rate == 1.0 && fraction == 0.0)) {
        if (widest) return interpolateStereoWidest(dst, src, n);
        if (wide) return interpolateStereoWide(dst, src, n);
    }
    return interpolate<2>(dst, src, n, 2);
}

// The next batch's positions are stepped while the one before it is summed.
std::uint32_t InterpolateSinc::interpolateStereoWide(float* dst, const float* src, std::uint32_t& sourceFrames) {
    constexpr std::uint32_t T = kTaps;
    const std::uint32_t N = sourceFrames;
    if (N <= T) {
        sourceFrames = 0;
        return 0;
    }
    // The limit N - T is the same bound as in interpolate: a frame may start only where its 128
    // taps fit. The stepper holds the position from here until it is copied back at the end.
    SincStepper stepper(fraction, rate, kernelTable, N - T);
    SincStereoWalkScratch scratch;
    scratch.clear();
    SincStereoBatch batches[2];
    SincStereoBatch* current = &batches[0];
    SincStereoBatch* next = &batches[1];
    while (current->count < kSincStereoWalkBatch && stepper.more) stepper.next(*current);
    // The first batch is stepped by itself, since there is no earlier batch to sum meanwhile.
    current->repeatLast();
    std::uint32_t produced = 0;
    while (current->count > 0) {
        // Emptied before the call because sincStereoWalk fills it with the following positions
        // while it sums the current batch. A count still at 0 afterwards means the source is used
        // up, and the swap then ends the loop.
        next->count = 0;
        sincStereoWalk(*current, src, dst + 2 * std::size_t(produced), scratch, stepper, *next);
        next->repeatLast();
        produced += current->count;
        std::swap(current, next);
    }
    // Hands the stepped position back to the object, so the next block continues from it whichever
    // stereo routine it takes.
    fraction = stepper.fraction();
    sourceFrames = stepper.consumed;
    return produced;
}
std::uint32_t InterpolateSinc::interpolateStereoWidest(float* dst, const float* src, std::uint32_t& sourceFrames) {
    constexpr std::uint32_t T = kTaps;
    const std::uint32_t N = sourceFrames;
    if (N <= T) {
        sourceFrames = 0;
        return 0;
    }
    static_assert(kPhases == 1024 && kTaps == 128, "the stepper's table layout");
    SincStepper stepper(fraction, rate, kernelTable, N - T);
    SincStereoBatch batches[2];
    SincStereoBatch* current = &batches[0];
    SincStereoBatch* next = &batches[1];
    while (current->count < kSincWidestBatch && stepper.more) stepper.next(*current);
    current->repeatLast();
    std::uint32_t produced = 0;
    while (current->count > 0) {
        // The same two-batch scheme as interpolateStereoWide, with batches of kSincWidestBatch
        // frames and no scratch buffer.
        next->count = 0;
        sincStereoWidest(*current, src, dst + 2 * std::size_t(produced), stepper, *next);
        next->repeatLast();
        produced += current->count;
        std::swap(current, next);
    }
    fraction = stepper.fraction();
    sourceFrames = stepper.consumed;
    return produced;
}

std::uint32_t InterpolateSinc::interpolateMulti(float* dst, const float* src, std::uint32_t& n) {
    // Eight floats fill one 256-bit register, so narrower layouts stay with interpolate<0>, which
    // works four channels at a time.
    if (wide && channels >= 8) return interpolateMultiWide(dst, src, n);
    return interpolate<0>(dst, src, n, channels);
}

}  // namespace zemb::soundtouch
