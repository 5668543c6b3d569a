// The convolution stage on the real-time thread: units, their mixes and the two crossfades.
#include "tallomir/windows/apo-runtime/stages/convolution_stage.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace tallomir::windows {

namespace {

// Eight running sums in two vector registers; the same order of operations on every machine.
float dotProduct(const float* a, const float* b, std::uint32_t n) {
    std::uint32_t i = 0;
    float total = 0.0f;
#if defined(__SSE2__)
    __m128 low = _mm_setzero_ps(), high = _mm_setzero_ps();
    // Unaligned loads are needed because the ring pointer may start at any sample. With n = 19
    // this loop covers 16 products and leaves i at 16, and the plain loop adds the last three;
    // without SSE2 the plain loop does them all.
    for (; i + 8 <= n; i += 8) {
        low = _mm_add_ps(low, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
        high = _mm_add_ps(high, _mm_mul_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4)));
    }
    float sums[8];
    _mm_storeu_ps(sums, low);
    _mm_storeu_ps(sums + 4, high);
    total = ((sums[0] + sums[4]) + (sums[1] + sums[5])) + ((sums[2] + sums[6]) + (sums[3] + sums[7]));
#endif
    for (; i < n; ++i) total += a[i] * b[i];
    return total;
}

float fadePosition(std::uint32_t position, std::uint32_t length) {
    // The position counts from 0, so one is added: with length 4 the weights are 0.25, 0.5, 0.75
    // and 1, and the last fade frame carries the new signal at full weight. Callers must rule out
    // a length of 0 first.
    return std::min(static_cast<float>(position + 1) / static_cast<float>(length), 1.0f);
}

std::uint32_t saturatingAdd(std::uint32_t a, std::uint32_t b) {
    return b > std::numeric_limits<std::uint32_t>::max() - a ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

}  // namespace

// ---- Unit ----------------------------------------------------------------------------------

void ConvolutionUnit::processFrame(const float* x, float* out, std::uint32_t n) {
    n = std::min(n, kConvolutionChannels);
    float w[kConvolutionChannels] = {};
    if (!directMode_) {
        // With an odd channel count the last pair has no second channel: for n = 5 engine 2 gets
        // x[4], a null second input and this variable as the place for its second output.
        float unused = 0.0f;
        for (std::uint32_t i = 0; i < engines_.size(); ++i) {
            const std::uint32_t a = 2 * i, b = 2 * i + 1;
            if (a >= n) break;
            const float* inputs[2] = {&x[a], b < n ? &x[b] : nullptr};
            engines_[i].process(inputs, 2, &w[a], b < n ? &w[b] : &unused, 1);
        }
    } else if (tapsPerChannel_ != 0) {
        const std::uint32_t len = tapsPerChannel_;
        // The rings are counted from the buffer's real size, so a channel beyond those prepared
        // keeps w at 0 instead of running past history_.
        const std::uint32_t rings = static_cast<std::uint32_t>(history_.size() / (2 * static_cast<std::size_t>(len)));
        for (std::uint32_t c = 0; c < std::min(n, rings); ++c) {
            // Channels without a response channel of their own use the first: with a two-channel
            // response, channels 2 and up are filtered with channel 0's taps.
            const std::uint32_t r = c < responseChannels_ ? c : 0;
            // Each sample is stored twice, so the last `len` inputs always lie side by side.
            float* ring = history_.data() + static_cast<std::size_t>(c) * 2 * len;
            const std::uint32_t pos = historyPosition_[c];
            // With len 4 and pos 1 the sample lands in ring[1] and ring[5], and the product runs
            // over ring[2] to ring[5], oldest first, which is why the taps are stored reversed. At
            // pos 3 the window is ring[4] to ring[7] and the position wraps to 0.
            ring[pos] = ring[pos + len] = x[c];
            w[c] = dotProduct(ring + pos + 1, reversedTaps_.data() + static_cast<std::size_t>(r) * len, len);
            historyPosition_[c] = pos + 1 == len ? 0 : pos + 1;
        }
    }

    const bool fading = mixFadeLength_ != 0;
    const float t = fading ? fadePosition(mixFadePosition_, mixFadeLength_) : 0.0f;
    for (std::uint32_t c = 0; c < n; ++c) {
        float y = mix_.process(c, x[c], w[c]);
        if (fading) {
            const float y2 = nextMix_.process(c, x[c], w[c]);
            y = y + (y2 - y) * t;
        }
        out[c] = y;
    }
    if (fading && ++mixFadePosition_ >= mixFadeLength_) {
        // The mix faded to becomes mix_; the old one left in nextMix_ is not heard again, because
        // applyMix overwrites it before starting another fade.
        std::swap(mix_, nextMix_);
        mixFadeLength_ = mixFadePosition_ = 0;
    }
}

void ConvolutionUnit::applyMix(const ConvolutionMixSettings& settings, std::uint32_t frames) {
    if (frames == 0) {
        mix_.setSettings(settings, true);
        mixFadeLength_ = mixFadePosition_ = 0;
        return;
    }
    // Length and position stay as they are, so `frames` has no effect here: a fade of 100 frames
    // that is 40 frames in still ends 60 frames later, but at the new settings.
    if (mixFadeLength_ != 0) {
        // A fade already runs: it now heads for the newest settings.
        nextMix_.setSettings(settings, true);
        return;
    }
    // Copying the whole playing mix first lets the new one start from the same state, so the two
    // differ in their settings alone.
    nextMix_ = mix_;
    nextMix_.setSettings(settings, true);
    mixFadeLength_ = frames;
    mixFadePosition_ = 0;
}

void ConvolutionUnit::swap(ConvolutionUnit& a, ConvolutionUnit& b) noexcept { std::swap(a, b); }

void ConvolutionUnit::resetRunningState() {
    std::fill(history_.begin(), history_.end(), 0.0f);
    historyPosition_.fill(0);
    for (auto& engine : engines_) engine.reset();
    // A running fade is settled in favour of its target, so the settings asked for last are the
    // ones that survive the reset.
    if (mixFadeLength_ != 0) std::swap(mix_, nextMix_);
    mixFadeLength_ = mixFadePosition_ = 0;
    mix_.clearHistory();
    nextMix_.clearHistory();
}

// ---- Stage ---------------------------------------------------------------------------------

void ConvolutionStage::processFrame(float* frame, std::uint32_t channels) {
    if (!enabled_ || frame == nullptr) return;
    const std::uint32_t n = std::min({channels, channels_, kConvolutionChannels});
    float in[kConvolutionChannels] = {};
    float out[kConvolutionChannels];
    // Both units must see the same dry input, so it is kept apart from the output until the frame
    // is written back.
    std::copy(frame, frame + n, in);
    current_.processFrame(in, out, n);
    if (unitFadeLength_ != 0) {
        float incoming[kConvolutionChannels];
        next_.processFrame(in, incoming, n);
        const float t = fadePosition(unitFadePosition_, unitFadeLength_);
        for (std::uint32_t c = 0; c < n; ++c) out[c] = out[c] + (incoming[c] - out[c]) * t;
        if (++unitFadePosition_ >= unitFadeLength_) {
            // The replaced unit stays parked in next_, because destroying it here would free
            // memory on the real-time thread.
            ConvolutionUnit::swap(current_, next_);
            unitFadeLength_ = unitFadePosition_ = 0;
        }
    }
    std::copy(out, out + n, frame);
}

void ConvolutionStage::takeOver(ConvolutionStage& incoming, std::uint32_t crossfadeFrames) {
    if (!incoming.enabled_) return;
    // The count moves over rather than being copied: 3 here and 1 incoming give 4 here and 0
    // there, so it cannot be added twice.
    generation_ += incoming.generation_;
    incoming.generation_ = 0;
    if (!enabled_) {
        sampleRate_ = incoming.sampleRate_;
        channels_ = incoming.channels_;
        mixSettings_ = incoming.mixSettings_;
        ConvolutionUnit::swap(current_, incoming.current_);
        enabled_ = true;
        signature_ = incoming.signature_;
        incoming.enabled_ = false;
        unitFadeLength_ = unitFadePosition_ = 0;
        return;
    }
    if (crossfadeFrames == 0) {
        // The new unit plays from the next frame; the old units go to the incoming stage.
        mixSettings_ = incoming.mixSettings_;
        ConvolutionUnit::swap(current_, incoming.current_);
        ConvolutionUnit::swap(next_, incoming.spare_);
        signature_ = incoming.signature_;
        unitFadeLength_ = unitFadePosition_ = 0;
        return;
    }
    // The old next unit goes to the incoming stage's spare place; the new unit fades in.
    ConvolutionUnit::swap(next_, incoming.spare_);
    // After both exchanges next_ holds the new unit and incoming.spare_ the former next_. If a
    // unit crossfade was still running, its target is given up and the fade starts again from
    // current_.
    ConvolutionUnit::swap(next_, incoming.current_);
    incoming.enabled_ = false;
    signature_ = incoming.signature_;
    // The new unit fades in with the mix this stage already tracks, not the one it was prepared
    // with, so mixSettings_ stays true for both units.
    next_.applyMix(mixSettings_, 0);
    unitFadePosition_ = 0;
    unitFadeLength_ = std::max<std::uint32_t>(crossfadeFrames, 1);
}

void ConvolutionStage::applyMix(const ConvolutionMixSettings& settings, std::uint32_t frames) {
    if (sameConvolutionMixSettings(settings, mixSettings_)) return;
    mixSettings_ = settings;
    if (!current_.empty()) current_.applyMix(settings, frames);
    // Outside a unit crossfade next_ holds no unit that is heard, so it needs no new mix.
    if (unitFadeLength_ != 0) next_.applyMix(settings, frames);
}

void ConvolutionStage::applyConvolutionMix(const RuntimeControlBlock& payload, std::uint32_t frames) {
    applyMix(deriveConvolutionMix(payload, sampleRate_), frames);
}

void ConvolutionStage::resetRunningState() {
    // The newer unit has to become current_ before the fade length is cleared, or the stage would
    // go on playing the older response.
    if (unitFadeLength_ != 0) ConvolutionUnit::swap(current_, next_);
    unitFadeLength_ = unitFadePosition_ = 0;
    current_.resetRunningState();
    next_.resetRunningState();
}

std::uint32_t ConvolutionStage::tailFrames() const {
    if (!enabled_) return 0;
    auto tailOf = [](const ConvolutionUnit& unit) {
        if (unit.mix().settings().enabled == 0) return 0u;
        // A partition of 0 counts as one frame: 512 taps give 513, while 48000 taps with
        // partitions of 512 give 48512.
        return saturatingAdd(unit.tapsPerChannel(), std::max<std::uint32_t>(unit.partitionFrames(), 1));
    };
    std::uint32_t tail = tailOf(current_);
    if (unitFadeLength_ != 0) tail = std::max(tail, tailOf(next_));
    return tail;
}

}  // namespace tallomir::windows
