/*
 * Changes the length of audio without changing its pitch, by cutting the input into overlapping
 * sequences and joining them at a different spacing. Queued input runs through a three-state
 * machine that matches the next sequence to the saved tail of the last one, crossfades, emits the
 * middle, saves the new tail and drops input. Tempo sets the spacing, and a change of rate,
 * channels, overlap or tempo derives the lengths anew. A vector subclass replaces the correlation
 * and keeps a copy of the samples that lasts for one search.
 */
#include "dsp/pitch/time_stretch.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <immintrin.h>

#include "platform/cpu_features.hpp"

namespace zemb::soundtouch {

// Chooses only between the scalar and the vector class; the vector class picks its register width
// for itself when constructed.
std::unique_ptr<TDStretch> TDStretch::create() {
    if (detectCpuFeatures() & kVectorFeatureBit) return std::make_unique<TDStretchSSE>();
    return std::make_unique<TDStretch>();
}

TDStretch::TDStretch() : FIFOProcessor(&outputBuffer), outputBuffer(2), inputBuffer(2) {
    // Zero for sequence and seek window selects the automatic lengths. At tempo 1 these are 73 ms
    // and 18 ms, so 3219 and 793 frames at 44100 Hz, with an overlap of 352 frames.
    configureTiming(44100, 0, 0, 8);
    setTempoFactor(1.0);
    clearFrames();
}

// ---------------------------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------------------------

void TDStretch::configureTiming(std::int32_t rate, std::int32_t sequence, std::int32_t seekWindow,
                                std::int32_t overlap) {
    // Checked before any member changes, so a rejected rate leaves the old timing in force. Below,
    // a negative argument keeps the present value; zero does the same for rate and overlap but
    // switches sequence and seek window to automatic.
    if (rate > 192000) throw std::runtime_error("Error: Excessive samplerate");
    if (rate > 0) sampleRate = rate;
    if (overlap > 0) overlapMs = overlap;
    if (sequence > 0) {
        sequenceMs = sequence;
        autoSequence = false;
    } else if (sequence == 0) {
        autoSequence = true;
    }
    if (seekWindow > 0) {
        seekWindowMs = seekWindow;
        autoSeekWindow = false;
    } else if (seekWindow == 0) {
        autoSeekWindow = true;
    }
    updateSequenceLengths();
    setOverlapMs(overlapMs);
    // Has to come last: it derives the sequence length again, now with the new overlap, and the
    // skip and input requirement from that.
    setTempoFactor(tempo);
}

// Null pointers are skipped. Automatic lengths read back as 0 rather than as the derived
// milliseconds, so passing the results to configureTiming restores the automatic mode too.
void TDStretch::readTiming(std::int32_t* rate, std::int32_t* sequence, std::int32_t* seekWindow,
                           std::int32_t* overlap) const {
    if (rate) *rate = sampleRate;
    if (sequence) *sequence = autoSequence ? 0 : sequenceMs;
    if (seekWindow) *seekWindow = autoSeekWindow ? 0 : seekWindowMs;
    if (overlap) *overlap = overlapMs;
}

void TDStretch::updateSequenceLengths() {
    // Lines through 90 ms / 20 ms at tempo 0.5 and 40 ms / 15 ms at tempo 2.
    if (autoSequence) {
        // Slow tempos get longer sequences: tempo 1 gives 73.33, rounded to 73 ms. The clamp holds
        // the end values for tempos outside 0.5 to 2.
        const double s = std::clamp(106.66666666666667 - 33.333333333333336 * tempo, 40.0, 90.0);
        sequenceMs = static_cast<std::int32_t>(s + 0.5);
    }
    if (autoSeekWindow) {
        const double k = std::clamp(21.666666666666668 - 3.3333333333333335 * tempo, 15.0, 20.0);
        seekWindowMs = static_cast<std::int32_t>(k + 0.5);
    }
    // The floor of two overlaps leaves room for the fade-in and the saved tail, so the body that
    // processInput copies between them does not get a negative length.
    sequenceFrames = std::max(sampleRate * sequenceMs / 1000, 2 * overlapFrames);
    seekFrames = sampleRate * seekWindowMs / 1000;
}

void TDStretch::setOverlapMs(std::int32_t ms) {
    // At least 16 frames and a multiple of 8, so that the correlations work on whole blocks: 8 ms
    // at 44100 Hz gives 352 frames, while 1 ms at 8000 Hz gives 8 and is raised to 16.
    const std::int32_t frames = std::max(sampleRate * ms / 1000, 16) / 8 * 8;
    // The buffer only grows; a shorter overlap reuses the one at hand. A new buffer starts as
    // zeros, so the next crossfade after growing fades in from silence.
    if (frames > overlapFrames) {
        auto storage = std::make_unique<float[]>(std::size_t(frames) * channels + 4);
        const auto address = reinterpret_cast<std::uintptr_t>(storage.get());
        // Moves the start up to a 16-byte boundary, which the aligned loads of the vector
        // correlations demand. The shift is at most 12 bytes, hence the 4 spare floats: an address
        // ending in 8 moves by 8 bytes, or 2 floats.
        midBuffer = storage.get() + ((16 - (address & 15)) & 15) / 4;
        midStorage = std::move(storage);
    }
    overlapFrames = frames;
}

void TDStretch::setTempoFactor(double value) {
    tempo = value;
    updateSequenceLengths();
    // A sequence yields sequenceFrames - overlapFrames new output frames, so skipping tempo times
    // as many input frames gives the wanted ratio. At 44100 Hz and tempo 2 that is 2 * (1764 -
    // 352) = 2824 frames.
    nominalSkip = tempo * (sequenceFrames - overlapFrames);
    // Covers the longer of a whole sequence and the skip plus an overlap, starting from the far
    // end of the seek window. For tempo 2 at 44100 Hz: max(2824 + 352, 1764) + 661 = 3837.
    requiredInputFrames =
        std::max(static_cast<std::int32_t>(nominalSkip + 0.5) + overlapFrames, sequenceFrames) + seekFrames;
    // Called once all lengths are final, because the vector class sizes its search copy from them.
    lengthsChanged();
}

void TDStretch::setChannelCount(std::int32_t count) {
    checkChannelCount(count);
    // An unchanged count returns here and so leaves the queues and the running sequence as they
    // are.
    if (count == channels) return;
    channels = count;
    outputBuffer.setChannelCount(count);
    inputBuffer.setChannelCount(count);
    // Forces a fresh overlap buffer sized for the new channel count.
    overlapFrames = 0;
    // The negative values keep the current timing. As setOverlapMs yields at least 16 frames, the
    // zero above makes it allocate in every case.
    configureTiming(sampleRate, -1, -1, -1);
}

// ---------------------------------------------------------------------------------------------
// Clearing and incremental sequencing
// ---------------------------------------------------------------------------------------------

void TDStretch::clearFrames() {
    outputBuffer.clearFrames();
    clearInputSide();
}

void TDStretch::clearOverlapBuffer() {
    // The guard covers the time before the first overlap buffer exists.
    if (midBuffer) std::memset(midBuffer, 0, std::size_t(channels) * overlapFrames * sizeof(float));
}

// Forgets the input and the half-finished sequence but leaves finished output in its queue.
// Setting atStart makes the next sequence begin without a search or crossfade, since there is no
// earlier tail to join.
void TDStretch::clearInputSide() {
    emitState = 0;
    sequenceOffset = 0;
    emittedFrames = 0;
    pendingSkip = 0;
    inputBuffer.clearFrames();
    clearOverlapBuffer();
    atStart = true;
    skipFraction = 0.0;
}

void TDStretch::appendFrames(const float* frames, std::uint32_t n) {
    inputBuffer.appendFrames(frames, n);
    processInput();
}

// Runs until the input gives out, and resumes in the same state on the next call. State 0 joins a
// new sequence, state 1 copies its body and saves its tail, state 2 drops input. The body is
// emitted as it arrives instead of waiting for the whole sequence.
void TDStretch::processInput() {
    const std::int32_t body = sequenceFrames - 2 * overlapFrames;
    const std::size_t C = static_cast<std::size_t>(channels);
    for (;;) {
        // Read again on every pass because the drop at the end shortens the queue; within one pass
        // the input stays untouched, so the count and the offsets hold.
        const auto n = static_cast<std::int32_t>(inputBuffer.availableFrames());
        if (emitState == 0) {
            if (atStart) {
                if (n == 0) return;
                atStart = false;
                // Starts the first sequence early, so that the seek window is centred later on.
                const auto lead = static_cast<std::int32_t>(overlapFrames * tempo + 0.5 * seekFrames + 0.5);
                // The negative fraction shortens the first skip. At tempo 1 and 44100 Hz the lead
                // is 749, so the skip is 2867 - 749 = 2118; the saved tail began at frame 2515,
                // which is offset 397 of the next window, its middle. The lower bound keeps the
                // first skip from going negative.
                skipFraction = std::max(skipFraction - lead, -nominalSkip);
                sequenceOffset = 0;
            } else {
                // The search reads overlapFrames from offsets up to seekFrames - 1, so this count
                // keeps all its reads inside the queue.
                if (n < overlapFrames + seekFrames) return;
                const std::int32_t o = findBestOffset(inputBuffer.frontFrames());
                float* out = outputBuffer.reserveBack(static_cast<std::uint32_t>(overlapFrames));
                crossfadeAt(out, inputBuffer.frontFrames(), o);
                outputBuffer.commitFrames(static_cast<std::uint32_t>(overlapFrames));
                // The crossfade has used up the first overlapFrames of the chosen sequence, so the
                // body starts right behind them.
                sequenceOffset = o + overlapFrames;
            }
            emittedFrames = 0;
            emitState = 1;
        }
        if (emitState == 1) {
            // Takes what has arrived past the frames already emitted, limited to what the body
            // still lacks. The inner maximum gives 0 when the queue does not yet reach that far.
            const std::int32_t m = std::min(std::max(n - emittedFrames - sequenceOffset, 0), body - emittedFrames);
            if (m > 0) {
                outputBuffer.appendFrames(inputBuffer.frontFrames() + std::size_t(sequenceOffset + emittedFrames) * C,
                                          static_cast<std::uint32_t>(m));
                emittedFrames += m;
            }
            if (emittedFrames != body) return;
            // The body may be complete before the tail behind it has arrived; the tail is saved
            // only in one piece.
            if (n < sequenceOffset + body + overlapFrames) return;
            // Saved apart from the queue because the skip moves the queue's front. The next
            // sequence is matched against this copy and crossfaded with it.
            std::memcpy(midBuffer, inputBuffer.frontFrames() + std::size_t(sequenceOffset + body) * C,
                        std::size_t(overlapFrames) * C * sizeof(float));
            // Carries the fraction of a frame over, so that rounding does not build up into a
            // tempo error: a nominalSkip of 3008.5 gives skips of 3008 and 3009 in turn.
            const double x = skipFraction + nominalSkip;
            pendingSkip = static_cast<std::int32_t>(x);
            skipFraction = x - pendingSkip;
            emitState = 2;
        }
        // At fast tempos the skip can reach beyond the sequence just read, for example 2824 frames
        // against 1764. State 2 then waits until enough input is there to drop.
        if (n < pendingSkip) return;
        inputBuffer.dropFrames(static_cast<std::uint32_t>(pendingSkip));
        emitState = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Overlap search
// ---------------------------------------------------------------------------------------------

std::int32_t TDStretch::findBestOffset(const float* position) {
    return quickSeek ? findBestOffsetQuick(position) : findBestOffsetFull(position);
}

// Scores every offset of the seek window and returns the best; on a tie the earlier one stays.
// Needs seekFrames + overlapFrames frames at position.
std::int32_t TDStretch::findBestOffsetFull(const float* position) {
    const std::size_t C = static_cast<std::size_t>(channels);
    double energy = 0.0;
    // Offset 0 is scored apart: there t is -1, which makes the weight 0.75. This call also
    // supplies the energy that the rolling correlations from offset 1 on update. The added 0.1
    // lets the weighting decide when nothing correlates: silence with a window of 793 gives offset
    // 396.
    double best = (correlate(position, midBuffer, energy) + 0.1) * 0.75;
    std::int32_t result = 0;
    double correlations[kSeriesMax];
    for (std::int32_t first = 1; first < seekFrames; first += kSeriesMax) {
        const std::int32_t count = std::min(kSeriesMax, seekFrames - first);
        correlateSeries(position + first * C, 1, count, true, correlations, energy);
        for (std::int32_t j = 0; j < count; ++j) {
            const std::int32_t i = first + j;
            const double t = double(2 * i - seekFrames) / seekFrames;
            // Favours offsets near the middle of the window.
            const double score = (correlations[j] + 0.1) * (1.0 - 0.25 * t * t);
            if (score > best) {
                best = score;
                result = i;
            }
        }
    }
    // The vector class recognises its copied samples by address alone. The queue may hold other
    // samples there by the next search, so the copy must not outlive this one.
    resetCorrelationState();
    return result;
}

// Searches in two passes: every 16th offset first, then the neighbours of the two best. This costs
// far fewer correlations, but can miss a peak that lies between coarse offsets with poor scores.
std::int32_t TDStretch::findBestOffsetQuick(const float* position) {
    const std::size_t C = static_cast<std::size_t>(channels);
    auto score = [&](std::int32_t i, double correlation) {
        const auto c = static_cast<float>(correlation);
        const float t = float(2 * i - seekFrames - 1) / float(seekFrames);
        return (c + 0.1f) * (1.0f - 0.25f * t * t);
    };
    float best = -3.4028235e38f, second = -3.4028235e38f;
    // With 8 as the starting value, a window too short for two coarse candidates still gets
    // offsets 0 to 16 refined, as far as the window reaches.
    std::int32_t bestOffset = 8, secondOffset = 8;
    double correlations[kSeriesMax];
    double energy = 0.0;
    for (std::int32_t first = 16; first < seekFrames - 9; first += 16 * kSeriesMax) {
        // Rounds up to the number of coarse offsets left: for a window of 793 there are (793 - 9 -
        // 16 + 15) / 16 = 48 of them, 16 to 768, handled in batches of kSeriesMax.
        const std::int32_t count = std::min(kSeriesMax, (seekFrames - 9 - first + 15) / 16);
        correlateSeries(position + first * C, 16, count, false, correlations, energy);
        for (std::int32_t j = 0; j < count; ++j) {
            const std::int32_t i = first + 16 * j;
            const float s = score(i, correlations[j]);
            if (s > best) {
                // The former best moves down to second place, so both regions get refined.
                second = best;
                secondOffset = bestOffset;
                best = s;
                bestOffset = i;
            } else if (s > second) {
                second = s;
                secondOffset = i;
            }
        }
    }
    auto refine = [&](std::int32_t centre) {
        // Offsets centre - 8 up to (not including) min(centre + 9, seekFrames), the centre
        // itself skipped: at most 16 candidates, correlated together and compared in order.
        const std::int32_t begin = centre - 8, end = std::min(centre + 9, seekFrames);
        if (end <= begin) return;
        // Has to hold up to 17 results, the centre included, so kSeriesMax must not fall below 16.
        double series[kSeriesMax + 1];
        std::int32_t done = 0;
        while (done < end - begin) {
            const std::int32_t count = std::min(kSeriesMax, end - begin - done);
            correlateSeries(position + (begin + done) * C, 1, count, false, series + done, energy);
            done += count;
        }
        for (std::int32_t i = begin; i < end; ++i) {
            // The centre is correlated anyway to keep the series evenly spaced; only its score is
            // left out.
            if (i == centre) continue;
            const float s = score(i, series[i - begin]);
            if (s > best) {
                best = s;
                bestOffset = i;
            }
        }
    };
    const std::int32_t coarseBest = bestOffset;
    refine(coarseBest);
    refine(secondOffset);
    resetCorrelationState();
    return bestOffset;
}

// Divides the product sum by the root of the candidate's own energy, so that loud passages do not
// win by level alone. The tail's energy is left out, being the same for every offset. Near silence
// the divisor becomes 1, which avoids a division by zero.
double TDStretch::correlate(const float* a, const float* m, double& energy) const {
    const std::int32_t L = (channels * overlapFrames) & ~7;
    float s = 0.0f, e = 0.0f;
    for (std::int32_t k = 0; k < L; ++k) {
        s += a[k] * m[k];
        e += a[k] * a[k];
    }
    energy = e;
    return s / std::sqrt(e < 1e-9 ? 1.0 : double(e));
}

// Updates the energy instead of summing it again: the frame just before a leaves the window and
// the last frame of the window enters. This holds only if energy belongs to the position exactly
// one frame earlier, and if that frame is readable.
double TDStretch::correlateRolling(const float* a, const float* m, double& energy) const {
    const std::int32_t L = (channels * overlapFrames) & ~7;
    for (std::int32_t k = 1; k <= channels; ++k) energy -= double(a[-k]) * a[-k];
    float s = 0.0f;
    for (std::int32_t k = 0; k < L; ++k) s += a[k] * m[k];
    for (std::int32_t k = L - channels; k < L; ++k) energy += double(a[k]) * a[k];
    return s / std::sqrt(energy < 1e-9 ? 1.0 : energy);
}

void TDStretch::correlateSeries(const float* position, std::int32_t step, std::int32_t count, bool rolling,
                                double* results, double& energy) const {
    const std::size_t stride = std::size_t(step) * channels;
    // Must run in ascending order: with rolling set, each result builds on the energy of the one
    // before, which also requires a step of 1.
    for (std::int32_t j = 0; j < count; ++j) {
        const float* a = position + j * stride;
        results[j] = rolling ? correlateRolling(a, midBuffer, energy) : correlate(a, midBuffer, energy);
    }
}

TDStretchSSE::TDStretchSSE()
    : wide(platform::isProcessorFeaturePresent(platform::kProcessorFeatureAvx2)),
      widest(platform::isProcessorFeaturePresent(platform::kProcessorFeatureAvx512f)) {
    // The base constructor runs before the width flags are set and cannot reach this class's
    // override, so the search arrays are sized here.
    lengthsChanged();
}

namespace {

// The lane totals of a four-lane correlation, combined as the one-offset routine combines them.
double correlationFromLanes(const float* s, const float* e) {
    // Float sums depend on their order. Keep this grouping in step with TDStretchSSE::correlate,
    // whose result for offset 0 competes with the results formed here.
    const float totalS = s[0] + s[1] + s[2] + s[3];
    const float totalE = e[0] + e[1] + e[2] + e[3];
    return totalS / std::sqrt(totalE < 1e-9f ? 1.0 : double(totalE));
}

// One offset in four-lane sums: lane l sums the products of samples l, l + 4, l + 8, ...
void correlateOne(const float* a, const float* m, std::int32_t samples, double* results) {
    __m128 sum = _mm_setzero_ps(), squares = _mm_setzero_ps();
    for (std::int32_t k = 0; k < samples; k += 4) {
        const __m128 x = _mm_loadu_ps(a + k);
        // The saved tail m is loaded aligned and must lie on a 16-byte boundary; the candidate x
        // can start at any sample.
        sum = _mm_add_ps(sum, _mm_mul_ps(x, _mm_load_ps(m + k)));
        squares = _mm_add_ps(squares, _mm_mul_ps(x, x));
    }
    float s[4], e[4];
    _mm_storeu_ps(s, sum);
    _mm_storeu_ps(e, squares);
    *results = correlationFromLanes(s, e);
}

// Eight offsets, two per 256-bit register (the lower half the earlier offset); each half runs
// the same four-lane sums as correlateLanes. The sums are named rather than kept in an array,
// which the compiler would keep in memory and so put a store and a load in every addition chain.
__attribute__((target("avx2"))) void correlateEightWide(const float* a, std::size_t stride, const float* m,
                                                        std::int32_t samples, double* results) {
    __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0, e0 = s0, e1 = s0, e2 = s0, e3 = s0;
    const float* a1 = a + 2 * stride;
    const float* a2 = a + 4 * stride;
    const float* a3 = a + 6 * stride;
    for (std::int32_t k = 0; k < samples; k += 4) {
        const __m256 w = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(m + k));
        // The intrinsic takes the upper half first, so the later offset of each pair is the first
        // argument. The unpacking below relies on this: floats 0 to 3 belong to offset 2j, floats
        // 4 to 7 to 2j + 1.
        const __m256 x0 = _mm256_loadu2_m128(a + stride + k, a + k);
        const __m256 x1 = _mm256_loadu2_m128(a1 + stride + k, a1 + k);
        const __m256 x2 = _mm256_loadu2_m128(a2 + stride + k, a2 + k);
        const __m256 x3 = _mm256_loadu2_m128(a3 + stride + k, a3 + k);
        s0 = _mm256_add_ps(s0, _mm256_mul_ps(x0, w));
        e0 = _mm256_add_ps(e0, _mm256_mul_ps(x0, x0));
        s1 = _mm256_add_ps(s1, _mm256_mul_ps(x1, w));
        e1 = _mm256_add_ps(e1, _mm256_mul_ps(x1, x1));
        s2 = _mm256_add_ps(s2, _mm256_mul_ps(x2, w));
        e2 = _mm256_add_ps(e2, _mm256_mul_ps(x2, x2));
        s3 = _mm256_add_ps(s3, _mm256_mul_ps(x3, w));
        e3 = _mm256_add_ps(e3, _mm256_mul_ps(x3, x3));
    }
    const __m256 sums[4] = {s0, s1, s2, s3}, squares[4] = {e0, e1, e2, e3};
    for (int j = 0; j < 4; ++j) {
        float s[8], e[8];
        _mm256_storeu_ps(s, sums[j]);
        _mm256_storeu_ps(e, squares[j]);
        results[2 * j] = correlationFromLanes(s, e);
        results[2 * j + 1] = correlationFromLanes(s + 4, e + 4);
    }
}

// GCC 12 reports the undefined first operand inside the 512-bit intrinsics as maybe
// uninitialised; the instructions do not read it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Sixteen offsets whose positions lie 1, 2 or 4 samples apart (mono or stereo frames one
// apart, four channels), in 512-bit registers without any shuffle: one 16-sample read at
// register r's base serves the four offsets 4 samples apart in its 128-bit parts, each part the
// same four-lane sums as correlateOne. `spread` is 4 / the spacing: register r starts at offset
// r mod spread + (r / spread) x 4 spread and its part i is offset base + spread x i. With
// `squares` (the samples' squares from `a` on, each the product correlateOne forms), the energy
// sums add those instead of multiplying again.
template <bool Squares>
__attribute__((target("avx512f"))) void correlateSixteenWidest(const float* a, const float* squares,
                                                               std::size_t stride, const float* m,
                                                               std::int32_t samples, double* results) {
    // For stereo, stride 2 gives spread 2 and the registers start at offsets 0, 1, 8 and 9.
    // Register 0 then holds offsets 0, 2, 4, 6 and register 1 holds 1, 3, 5, 7, so the four cover
    // all 16 once. The stride must divide 4.
    const std::size_t spread = 4 / stride;
    std::size_t base[4];
    for (std::size_t r = 0; r < 4; ++r) base[r] = (r % spread + (r / spread) * 4 * spread) * stride;
    const float* a0 = a + base[0];
    const float* a1 = a + base[1];
    const float* a2 = a + base[2];
    const float* a3 = a + base[3];
    const float* q0 = Squares ? squares + base[0] : a0;
    const float* q1 = Squares ? squares + base[1] : a1;
    const float* q2 = Squares ? squares + base[2] : a2;
    const float* q3 = Squares ? squares + base[3] : a3;
    __m512 s0 = _mm512_setzero_ps(), s1 = s0, s2 = s0, s3 = s0, e0 = s0, e1 = s0, e2 = s0, e3 = s0;
    for (std::int32_t k = 0; k < samples; k += 4) {
        const __m512 w = _mm512_broadcast_f32x4(_mm_load_ps(m + k));
        // The top part of a register belongs to the offset 12 samples past its base, so the last
        // 16-sample read ends exactly where that offset's own series ends and touches nothing
        // beyond.
        const __m512 x0 = _mm512_loadu_ps(a0 + k), x1 = _mm512_loadu_ps(a1 + k);
        const __m512 x2 = _mm512_loadu_ps(a2 + k), x3 = _mm512_loadu_ps(a3 + k);
        s0 = _mm512_add_ps(s0, _mm512_mul_ps(x0, w));
        s1 = _mm512_add_ps(s1, _mm512_mul_ps(x1, w));
        s2 = _mm512_add_ps(s2, _mm512_mul_ps(x2, w));
        s3 = _mm512_add_ps(s3, _mm512_mul_ps(x3, w));
        if constexpr (Squares) {
            e0 = _mm512_add_ps(e0, _mm512_loadu_ps(q0 + k));
            e1 = _mm512_add_ps(e1, _mm512_loadu_ps(q1 + k));
            e2 = _mm512_add_ps(e2, _mm512_loadu_ps(q2 + k));
            e3 = _mm512_add_ps(e3, _mm512_loadu_ps(q3 + k));
        } else {
            e0 = _mm512_add_ps(e0, _mm512_mul_ps(x0, x0));
            e1 = _mm512_add_ps(e1, _mm512_mul_ps(x1, x1));
            e2 = _mm512_add_ps(e2, _mm512_mul_ps(x2, x2));
            e3 = _mm512_add_ps(e3, _mm512_mul_ps(x3, x3));
        }
    }
    const __m512 sums[4] = {s0, s1, s2, s3}, energies[4] = {e0, e1, e2, e3};
    for (std::size_t r = 0; r < 4; ++r) {
        alignas(64) float s[16], e[16];
        _mm512_store_ps(s, sums[r]);
        _mm512_store_ps(e, energies[r]);
        // Turns the base from samples back into an offset number, which puts the results in order
        // of offset although the registers hold them interleaved.
        const std::size_t first = base[r] / stride;
        for (std::size_t i = 0; i < 4; ++i) results[first + spread * i] = correlationFromLanes(s + 4 * i, e + 4 * i);
    }
}

#pragma GCC diagnostic pop

// Four offsets in 128-bit registers, for processors without the wider ones.
void correlateFour(const float* a, std::size_t stride, const float* m, std::int32_t samples, double* results) {
    __m128 s0 = _mm_setzero_ps(), s1 = s0, s2 = s0, s3 = s0, e0 = s0, e1 = s0, e2 = s0, e3 = s0;
    for (std::int32_t k = 0; k < samples; k += 4) {
        const __m128 w = _mm_load_ps(m + k);
        const __m128 x0 = _mm_loadu_ps(a + k), x1 = _mm_loadu_ps(a + stride + k);
        const __m128 x2 = _mm_loadu_ps(a + 2 * stride + k), x3 = _mm_loadu_ps(a + 3 * stride + k);
        s0 = _mm_add_ps(s0, _mm_mul_ps(x0, w));
        e0 = _mm_add_ps(e0, _mm_mul_ps(x0, x0));
        s1 = _mm_add_ps(s1, _mm_mul_ps(x1, w));
        e1 = _mm_add_ps(e1, _mm_mul_ps(x1, x1));
        s2 = _mm_add_ps(s2, _mm_mul_ps(x2, w));
        e2 = _mm_add_ps(e2, _mm_mul_ps(x2, x2));
        s3 = _mm_add_ps(s3, _mm_mul_ps(x3, w));
        e3 = _mm_add_ps(e3, _mm_mul_ps(x3, x3));
    }
    const __m128 sums[4] = {s0, s1, s2, s3}, squares[4] = {e0, e1, e2, e3};
    for (int j = 0; j < 4; ++j) {
        float s[4], e[4];
        _mm_storeu_ps(s, sums[j]);
        _mm_storeu_ps(e, squares[j]);
        results[j] = correlationFromLanes(s, e);
    }
}

}  // namespace

void TDStretchSSE::lengthsChanged() {
    const std::size_t need = std::size_t(seekLength() + overlapFrames) * std::size_t(channels);
    if (widest && need > searchCapacity) {
        // Two arrays (the samples, their squares), each starting on a 64-byte line.
        const std::size_t stride = (need + 15) / 16 * 16;
        // The 16 spare floats leave room for the shift to a 64-byte boundary, at most 15 floats.
        // Rounding the stride up to a multiple of 16 aligns the second array as well: 2290 samples
        // take 2304.
        searchStorage = std::make_unique<float[]>(2 * stride + 16);
        const auto address = reinterpret_cast<std::uintptr_t>(searchStorage.get());
        searchSamples = searchStorage.get() + ((64 - (address & 63)) & 63) / 4;
        searchSquares = searchSamples + stride;
        searchCapacity = need;
    }
    // Also needed when the arrays are kept, since new lengths mean a new search.
    resetCorrelationState();
}

void TDStretchSSE::resetCorrelationState() { searchFrom = searchTo = nullptr; }

// Makes sure the samples from begin to end are in the search copy and returns the index of begin
// there, or -1 if the span exceeds the capacity. Though const, it writes the shared search state,
// so two threads must not search at once.
std::ptrdiff_t TDStretchSSE::searchCopyFor(const float* begin, const float* end) const {
    // Starts afresh when there is no copy, or when begin lies before it or leaves a gap behind it.
    // A begin equal to searchTo simply extends it.
    if (!searchFrom || begin < searchFrom || begin > searchTo) searchFrom = searchTo = begin;
    if (std::size_t(end - searchFrom) > searchCapacity) return -1;
    const std::size_t done = std::size_t(searchTo - searchFrom);
    // Only samples not yet copied are added. With mono, 352 samples and series of 16 offsets, the
    // first call copies 367 and the following one 16.
    const std::size_t n = end > searchTo ? std::size_t(end - searchTo) : 0;
    for (std::size_t i = 0; i < n; ++i) {
        searchSamples[done + i] = searchTo[i];
        searchSquares[done + i] = searchTo[i] * searchTo[i];
    }
    searchTo += n;
    return begin - searchFrom;
}

void TDStretchSSE::correlateSeries(const float* position, std::int32_t step, std::int32_t count, bool rolling,
                                   double* results, double& energy) const {
    const std::size_t stride = std::size_t(step) * channels;
    // Rounded down to whole blocks of 16, so a mono overlap of 24 frames is compared over 16
    // samples. TDStretchSSE::correlate must use the same count.
    const std::int32_t samples = channels * overlapFrames / 16 * 16;
    std::int32_t j = 0;
    const float* m = overlapBuffer();
    // These are the strides that divide 4, as the 16-offset routine requires. The coarse pass of
    // the quick search steps 16 frames and so takes the narrower routines.
    if (widest && (stride == 1 || stride == 2 || stride == 4)) {
        // The full search moves one frame at a time over the seek window: its samples are copied
        // once per search to where every series starts on a cache line (so half the reads do
        // not straddle two lines), and each sample's square is formed once instead of once per
        // offset.
        const std::ptrdiff_t copy =
            rolling ? searchCopyFor(position, position + (count - 1) * stride + std::size_t(samples)) : -1;
        for (; j + 16 <= count; j += 16) {
            if (copy >= 0)
                correlateSixteenWidest<true>(searchSamples + copy + j * stride, searchSquares + copy + j * stride,
                                             stride, m, samples, results + j);
            else
                correlateSixteenWidest<false>(position + j * stride, nullptr, stride, m, samples, results + j);
        }
    }
    // Each loop continues at the j where the wider one stopped. With all widths present, a count
    // of 31 is done as 16, 8, 4 and three single offsets.
    if (wide)
        for (; j + 8 <= count; j += 8) correlateEightWide(position + j * stride, stride, m, samples, results + j);
    for (; j + 4 <= count; j += 4) correlateFour(position + j * stride, stride, m, samples, results + j);
    for (; j < count; ++j) correlateOne(position + j * stride, m, samples, results + j);
    // Only the rolling plain search reads the energy back, and this stage never rolls.
    energy = 0.0;
}

double TDStretchSSE::correlate(const float* a, const float* m, double& energy) const {
    const std::int32_t blocks = channels * overlapFrames / 16;
    __m128 sum = _mm_setzero_ps(), squares = _mm_setzero_ps();
    for (std::int32_t b = 0; b < blocks; ++b, a += 16, m += 16) {
        for (int g = 0; g < 16; g += 4) {
            const __m128 x = _mm_loadu_ps(a + g);
            sum = _mm_add_ps(sum, _mm_mul_ps(x, _mm_load_ps(m + g)));
            squares = _mm_add_ps(squares, _mm_mul_ps(x, x));
        }
    }
    float s[4], e[4];
    _mm_storeu_ps(s, sum);
    _mm_storeu_ps(e, squares);
    const float totalS = s[0] + s[1] + s[2] + s[3];
    const float totalE = e[0] + e[1] + e[2] + e[3];
    energy = totalE;
    return totalS / std::sqrt(totalE < 1e-9f ? 1.0 : double(totalE));
}

// Sums the energy afresh at each position, so the value passed in is ignored and overwritten.
double TDStretchSSE::correlateRolling(const float* a, const float* m, double& energy) const {
    return correlate(a, m, energy);
}

// ---------------------------------------------------------------------------------------------
// Crossfades
// ---------------------------------------------------------------------------------------------

void TDStretch::crossfadeAt(float* out, const float* in, std::int32_t offset) const {
    // The caller must have overlapFrames frames queued from this offset on; the state 0 check in
    // processInput sees to that.
    const float* source = in + std::size_t(offset) * channels;
    if (channels == 1)
        crossfadeMono(out, source);
    else if (channels == 2)
        crossfadeStereo(out, source);
    else
        crossfadeMulti(out, source);
}

void TDStretch::crossfadeMono(float* out, const float* in) const {
    const std::int32_t O = overlapFrames;
    // Starts as pure tail and ends one step short of pure input, which the body then continues at
    // full weight. With an overlap of 16, frame 4 is a quarter new and three quarters old.
    for (std::int32_t i = 0; i < O; ++i) out[i] = (in[i] * float(i) + midBuffer[i] * float(O - i)) / float(O);
}

void TDStretch::crossfadeStereo(float* out, const float* in) const { crossfadeMulti(out, in); }

void TDStretch::crossfadeMulti(float* out, const float* in) const {
    const std::size_t C = static_cast<std::size_t>(channels);
    const float step = 1.0f / float(overlapFrames);
    // The same linear ramp as in crossfadeMono, but built by repeated addition, so the weights can
    // differ from i / overlapFrames by rounding. All channels of a frame share one pair of
    // weights.
    float f1 = 0.0f, f2 = 1.0f;
    for (std::int32_t i = 0; i < overlapFrames; ++i) {
        for (std::size_t c = 0; c < C; ++c) out[i * C + c] = in[i * C + c] * f1 + midBuffer[i * C + c] * f2;
        f1 += step;
        f2 -= step;
    }
}

}  // namespace zemb::soundtouch
