// The background worker's copy of the runtime and the steps of its pass that do not depend on the
// object's processing state.
#include "tallomir/windows/apo-runtime/stages/convolution_preparation.hpp"

#include "platform/shared_file.hpp"

#include <algorithm>

namespace tallomir::windows {

namespace {

constexpr std::uint32_t kInlineFrameLimit = 512;
constexpr std::uint32_t kInlineChannelLimit = 2;

// The layouts a worker copy takes, longest first.
constexpr std::uint64_t kImageLengths[] = {kRuntimeControlBytes, kRuntimeOutputGainBytes, kRuntimeTelemetryBytes,
                                           kRuntimeBassEffectBytes, kRuntimeCrossfeedBytes, kRuntimeBaseBytes};

}  // namespace

ConvolutionSectionBytes convolutionSectionBytes(const RuntimeControlBlock& runtime) {
    // The assertions pin both ends of the section, 32 and 32 + 5400 = 5432, so a changed block
    // layout stops the build instead of shifting the copied bytes.
    static_assert(offsetof(RuntimeControlBlock, convolutionEnabled) == kConvolutionSectionOffset);
    static_assert(offsetof(RuntimeControlBlock, correctionPreampLinear) ==
                  kConvolutionSectionOffset + kConvolutionSectionBytes);
    ConvolutionSectionBytes bytes;
    std::memcpy(bytes.data(), reinterpret_cast<const std::uint8_t*>(&runtime) + kConvolutionSectionOffset,
                bytes.size());
    return bytes;
}

bool ConvolutionPreparationMemory::allocate() {
    // The non-throwing new turns a lack of memory into a null pointer, which the return value
    // reports.
    scratch.reset(new (std::nothrow) RuntimeControlBlock());
    return scratch != nullptr;
}

void copyRuntimeImage(RuntimeControlBlock& image, const std::uint8_t* view, std::uint64_t mappedLength) {
    // The image is reused from pass to pass, so the fields a shorter layout does not reach are
    // reset first; otherwise values from an earlier, longer copy would remain. If the function
    // returns early, the base part keeps its previous content.
    const RuntimeControlBlock defaults = initRuntimeControlBlock();
    image.crossfeed = defaults.crossfeed;
    image.bassEffect = defaults.bassEffect;
    image.toneStatus = defaults.toneStatus;
    image.outputGainPresent = 0;
    image.postGainLinear = 1.0f;
    image.channelSwapPresent = 0;
    image.swapChannels = 0;
    if (view == nullptr || mappedLength < kRuntimeBaseBytes) return;
    // The search cannot run off the end: the last entry is the base length, which the check above
    // has already established.
    const std::uint64_t length =
        *std::find_if(std::begin(kImageLengths), std::end(kImageLengths), [&](std::uint64_t l) { return mappedLength >= l; });
    // Word-wise acquire reads: the caller checks the sequence word again after the copy.
    platform::sharedReadBytesAcquire(&image, view, length);
}

void clampInlineConvolution(RuntimeControlBlock& runtime) {
    // Any non-zero reference version leaves the dimensions alone. Without one, 900 frames by 6
    // channels become 512 by 2.
    if (runtime.irReferenceVersion != 0) return;
    runtime.irFrames = std::min(runtime.irFrames, kInlineFrameLimit);
    runtime.irChannels = std::min(runtime.irChannels, kInlineChannelLimit);
}

namespace convolution_preparation_detail {

std::optional<ConvolutionPassOutcome> copyChangedRuntime(ConvolutionPreparationMemory& memory,
                                                         const ConvolutionPreparationContext& context,
                                                         std::uint32_t& sequence, std::uint64_t& hash) {
    std::uint8_t* base = context.view.base;
    auto* sequenceWord = reinterpret_cast<std::uint32_t*>(base + offsetof(RuntimeControlBlock, sequence));
    const std::uint32_t before = platform::sharedLoad(sequenceWord);
    // An odd sequence means a write is in progress. lastHandledSequence starts empty and so
    // matches no number, which lets the first pass through even at sequence 0.
    if ((before & 1u) != 0 || memory.lastHandledSequence == before) return ConvolutionPassOutcome::Idle;
    copyRuntimeImage(*memory.scratch, base, context.view.layout.mappedBytes);
    const std::uint32_t after = platform::sharedLoad(sequenceWord);
    // Returns before lastHandledSequence is set, so the next pass copies the same runtime again.
    if (after != before || (after & 1u) != 0) return ConvolutionPassOutcome::Torn;

    RuntimeControlBlock& runtime = *memory.scratch;
    clampInlineConvolution(runtime);
    // From here the sequence counts as handled whatever follows. A preparation that fails later is
    // not repeated until the sequence word changes.
    memory.lastHandledSequence = before;
    if (runtime.enabled == 0) return ConvolutionPassOutcome::Idle;

    hash = convolutionSettingsHash(runtime, runtime.sampleRate, context.channels);
    // A new request generation is prepared even when the hash is unchanged, so that the request
    // gets its answer. The initial hash of 0 matches nothing, as the settings hash is never 0.
    if (hash == memory.lastPublishedHash && runtime.irRequestGeneration == memory.lastPublishedGeneration)
        return ConvolutionPassOutcome::Idle;
    // Reached only when a preparation really starts, so idle and torn passes leave the earlier
    // failure in place.
    clearConvolutionFailure(context.view, runtime.irRequestGeneration);
    memory.lastFailureCode = 0;
    memory.lastRefusal = ResponseFileRefusal::None;
    sequence = before;
    return std::nullopt;
}

ConvolutionPassOutcome fail(ConvolutionPreparationMemory& memory, const ConvolutionPreparationContext& context,
                            std::uint32_t code) {
    // The generation comes from the scratch copy, so this may be called only after
    // copyChangedRuntime has filled it. The last published hash and generation stay as they were.
    acknowledgeConvolutionFailure(context.view, memory.scratch->irRequestGeneration, code);
    memory.lastFailureCode = code;
    return ConvolutionPassOutcome::Failed;
}

}  // namespace convolution_preparation_detail

}  // namespace tallomir::windows
