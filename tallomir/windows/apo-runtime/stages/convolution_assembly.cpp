// Assembling convolution units and stages on a worker, the hashes that identify them, and the
// rate conversion of a loaded response.
#include "tallomir/windows/apo-runtime/stages/convolution_assembly.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

namespace tallomir::windows {

namespace {

constexpr std::uint64_t kFnvStart = 0x14650fb0739d0383ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
// Together these bound an inline response to 512 × 2 = 1024 samples, whatever dimensions the
// payload states.
constexpr std::uint32_t kMaxInlineFrames = 512;
constexpr std::uint32_t kMaxInlineChannels = 2;

void fnvBytes(std::uint64_t& h, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        h ^= bytes[i];
        h *= kFnvPrime;
    }
}

// Feeds the low byte first by shifting, so the result does not depend on the machine's byte order.
void fnvWord(std::uint64_t& h, std::uint32_t word) {
    for (int i = 0; i < 4; ++i) {
        h ^= (word >> (8 * i)) & 0xFFu;
        h *= kFnvPrime;
    }
}

// Response channel `channel` of an interleaved response, all frames in order.
std::vector<float> responseChannel(const float* response, std::uint32_t frames, std::uint32_t channels,
                                   std::uint32_t channel) {
    std::vector<float> taps(frames);
    for (std::uint32_t f = 0; f < frames; ++f) taps[f] = response[static_cast<std::size_t>(f) * channels + channel];
    return taps;
}

struct InlineShape {
    std::uint32_t frames = 0;
    std::uint32_t channels = 0;
};

// The inline response's dimensions as the worker uses them.
InlineShape limitedShape(const RuntimeControlBlock& payload) {
    // A referenced response keeps its stated size, since the inline samples are not read for it;
    // the limits below apply to the inline array.
    if (payload.irReferenceVersion == 1) return {payload.irFrames, payload.irChannels};
    return {std::min(payload.irFrames, kMaxInlineFrames), std::min(payload.irChannels, kMaxInlineChannels)};
}

}  // namespace

// Block sizes outside the range are pulled to its ends: 32 gives 64 and 480 gives 256.
std::uint32_t convolutionPartitionFrames(std::uint32_t blockFrames) { return std::clamp<std::uint32_t>(blockFrames, 64, 256); }

// Builds everything in a local unit and moves it into target as the last step, so a refused shape,
// a failed engine or exhausted memory returns false with target unchanged.
bool assembleConvolutionUnit(ConvolutionUnit& target, std::uint32_t outputChannels, const float* response,
                             std::uint64_t valueCount, std::uint32_t irFrames, std::uint32_t irChannels,
                             std::uint32_t blockFrames, bool partitioned, const ConvolutionMixSettings& mix) {
    // The product is taken in 64 bits, so large dimensions cannot wrap round to a matching
    // valueCount. The loops below rely on this check to stay inside response.
    if (outputChannels == 0 || outputChannels > kConvolutionChannels || irFrames == 0 || irChannels == 0 ||
        response == nullptr || static_cast<std::uint64_t>(irFrames) * irChannels != valueCount)
        return false;
    try {
        ConvolutionUnit unit;
        unit.tapsPerChannel_ = irFrames;
        unit.responseChannels_ = irChannels;
        unit.partitionFrames_ = convolutionPartitionFrames(blockFrames);
        // A response longer than kMaxDirectTaps uses the engines even when partitioning was not
        // requested.
        unit.directMode_ = !partitioned && irFrames <= kMaxDirectTaps;
        unit.mix_.setSettings(mix, false);
        unit.nextMix_.setSettings(mix, false);
        if (unit.directMode_) {
            // Turns interleaved frames into one block per response channel, with time reversed.
            // With irFrames = 4, frame 0 of channel 1 lands at 1 * 4 + 3 = 7 and its frame 3 at 4.
            unit.reversedTaps_.resize(valueCount);
            for (std::uint32_t r = 0; r < irChannels; ++r)
                for (std::uint32_t f = 0; f < irFrames; ++f)
                    unit.reversedTaps_[static_cast<std::size_t>(r) * irFrames + (irFrames - 1 - f)] =
                        response[static_cast<std::size_t>(f) * irChannels + r];
            // Two response lengths of silence for each output channel.
            unit.history_.assign(static_cast<std::size_t>(outputChannels) * 2 * irFrames, 0.0f);
        } else {
            // One engine serves two outputs, and an odd count leaves the last engine with a single
            // channel: 3 outputs need 2 engines.
            const std::uint32_t pairs = (outputChannels + 1) / 2;
            unit.engines_.resize(pairs);
            for (std::uint32_t m = 0; m < pairs; ++m) {
                const std::uint32_t first = 2 * m, second = 2 * m + 1;
                zemb::ConvolverChannels channels(second < outputChannels ? 2 : 1);
                // The remainder reuses response channels when there are more outputs than
                // responses: a mono response serves every output, and a stereo one gives channel 0
                // to even outputs and channel 1 to odd ones. The first output of a pair fills the
                // entry's first tap list, the second output the other list.
                channels[0].push_back({0, responseChannel(response, irFrames, irChannels, first % irChannels), {}, 0});
                if (second < outputChannels)
                    channels[1].push_back(
                        {0, {}, responseChannel(response, irFrames, irChannels, second % irChannels), 0});
                std::uint32_t status = zemb::kConvolverOk;
                if (!unit.engines_[m].configure(channels, unit.partitionFrames_, true, &status, {},
                                                std::numeric_limits<std::uint64_t>::max(), nullptr))
                    return false;
            }
        }
        target = std::move(unit);  // the old unit is freed here, on the worker
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The unit is assembled before any member of the stage is written, so a failure leaves the stage
// as it was. Success replaces the current unit outright, without a fade.
bool assembleConvolutionStage(ConvolutionStage& stage, std::uint32_t sampleRate, std::uint32_t outputChannels,
                              const float* response, std::uint64_t valueCount, std::uint32_t irFrames,
                              std::uint32_t irChannels, const RuntimeControlBlock& payload) {
    if (sampleRate == 0) return false;
    const ConvolutionMixSettings mix = deriveConvolutionMix(payload, sampleRate);
    ConvolutionUnit unit;
    if (!assembleConvolutionUnit(unit, outputChannels, response, valueCount, irFrames, irChannels,
                                 payload.blockFrames, payload.partitioned != 0, mix))
        return false;
    stage.sampleRate_ = sampleRate;
    stage.channels_ = outputChannels;
    stage.current_ = std::move(unit);
    // Drops any unit still waiting and its fade position, which belonged to the replaced unit.
    stage.next_ = ConvolutionUnit();
    stage.unitFadeLength_ = stage.unitFadePosition_ = 0;
    stage.mixSettings_ = mix;
    // The span is valid because the unit was accepted only with valueCount equal to irFrames *
    // irChannels.
    stage.signature_ = convolutionStageSignature(irFrames, irChannels, sampleRate, outputChannels,
                                                 std::span<const float>(response, valueCount));
    stage.enabled_ = true;
    // Advances on every successful assembly, even when the response and its signature are the same
    // as before.
    ++stage.generation_;
    return true;
}

bool assembleInlineConvolution(ConvolutionStage& stage, std::uint32_t sampleRate, std::uint32_t channels,
                               const RuntimeControlBlock& payload) {
    // Only payloads without a reference pass. A zero channel count gets through here but is
    // refused when the unit is assembled.
    if (payload.irFrames == 0 || payload.irReferenceVersion != 0) return false;
    const InlineShape shape = limitedShape(payload);
    // Uses the limited dimensions: 2048 stated frames of 2 channels become 512 * 2 = 1024 values.
    const std::uint64_t values = static_cast<std::uint64_t>(shape.frames) * shape.channels;
    return assembleConvolutionStage(stage, sampleRate, channels, payload.inlineIrSamples.data(), values, shape.frames,
                                    shape.channels, payload);
}

std::uint64_t convolutionStageSignature(std::uint32_t irFrames, std::uint32_t irChannels, std::uint32_t sampleRate,
                                        std::uint32_t channels, std::span<const float> samples) {
    std::uint64_t h = kFnvStart;
    for (std::uint32_t word : {irFrames, irChannels, sampleRate, channels}) fnvWord(h, word);
    // Hashes bit patterns, not numeric values, so 0.0 and -0.0 give different signatures.
    for (float sample : samples) fnvWord(h, std::bit_cast<std::uint32_t>(sample));
    return h;
}

// Covers only what is fed in here; a change confined to other payload fields keeps the hash. The
// partition size stands in for the block size, so blocks of 300 and 480 frames, both partitioned
// at 256, hash alike.
std::uint64_t convolutionSettingsHash(const RuntimeControlBlock& payload, std::uint32_t sampleRate,
                                      std::uint32_t channels) {
    const InlineShape shape = limitedShape(payload);
    std::uint64_t h = kFnvStart;
    for (std::uint32_t word : {sampleRate, channels, shape.frames, shape.channels, payload.partitioned,
                               convolutionPartitionFrames(payload.blockFrames)})
        fnvWord(h, word);
    if (payload.irReferenceVersion == 1) {
        // Reference word, file rate, padding, byte count and identity; the path is not hashed.
        constexpr std::size_t from = offsetof(RuntimeControlBlock, irReferenceVersion);
        constexpr std::size_t to = offsetof(RuntimeControlBlock, irPath);
        // Stops the build if a layout change alters how many bytes are hashed.
        static_assert(to - from == 52);
        fnvBytes(h, reinterpret_cast<const std::uint8_t*>(&payload) + from, to - from);
    } else {
        // Only samples inside the limited shape count, at 4 bytes each; whatever lies beyond them
        // in the array has no effect.
        fnvBytes(h, payload.inlineIrSamples.data(), static_cast<std::size_t>(shape.frames) * shape.channels * 4);
    }
    // Zero is mapped to 1, so a result of 0 cannot occur.
    return h == 0 ? 1 : h;
}

// Takes the response by value, so one already at the target rate is handed back without
// conversion. A zero target rate or a failed conversion gives an empty result.
std::optional<zemb::ImpulseResponse> resampleConvolutionResponse(zemb::ImpulseResponse response,
                                                                 std::uint32_t targetRate) {
    if (targetRate == 0) return std::nullopt;
    if (response.sampleRate == targetRate) return response;
    zemb::ImpulseResponseResult converted =
        zemb::resampleImpulseResponse(response, targetRate, false, response.normalized);
    if (converted.status != zemb::ImpulseResponseStatus::Ok) return std::nullopt;
    // Set from the source by hand, so the returned response states the same as the one passed in.
    converted.response.preLatencyRemoved = response.preLatencyRemoved;
    // The explicit move is needed because a member of a local is not moved implicitly on return;
    // without it the response would be copied.
    return std::move(converted.response);
}

}  // namespace tallomir::windows
