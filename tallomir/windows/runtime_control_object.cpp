/*
 * Moves data both ways between a control file mapped into memory and the audio processing that
 * works from private copies of it. A view is built from the mapping first, and the other functions
 * return early when it is unmapped or lacks the region they need. Inbound, a payload is copied
 * under the block's sequence word, checked again, clamped and only then recorded as adopted.
 * Outbound, the report and tone status each have a sequence word of their own that is odd while a
 * write is under way, acknowledgements are single words exchanged in place, and the capture ring
 * is guarded by two running positions.
 */
#include "tallomir/windows/runtime_control_object.hpp"

#include "platform/process.hpp"
#include "platform/shared_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tallomir::windows {

namespace {

// Built before any object exists, so that a copy of a shorter tier never constructs defaults on
// the real-time thread.
const RuntimeControlBlock kDefaults = initRuntimeControlBlock();

constexpr std::size_t kSequenceWordOffset = offsetof(RuntimeControlBlock, sequence);
constexpr std::size_t kReportOffset = offsetof(RuntimeControlBlock, report);

// The offset must be a multiple of 4 from an aligned base, since the result is handed to the
// shared word operations.
std::uint32_t* wordAt(std::uint8_t* base, std::size_t offset) {
    return reinterpret_cast<std::uint32_t*>(base + offset);
}

// The offset into the mapping is taken from where the field lies in the destination, so the mapped
// record and the struct must share one layout.
template <typename Field>
void copyField(RuntimeControlBlock& destination, const std::uint8_t* source, Field RuntimeControlBlock::*field) {
    auto* target = reinterpret_cast<std::uint8_t*>(&(destination.*field));
    const auto offset = static_cast<std::size_t>(target - reinterpret_cast<std::uint8_t*>(&destination));
    platform::sharedReadBytesAcquire(target, source + offset, sizeof(Field));
}

// Copies the half-open byte range from begin up to, but not including, end, at the same offsets on
// both sides.
void copyRange(RuntimeControlBlock& destination, const std::uint8_t* source, std::size_t begin, std::size_t end) {
    platform::sharedReadBytesAcquire(reinterpret_cast<std::uint8_t*>(&destination) + begin, source + begin, end - begin);
}

float clampLevel(double db) { return static_cast<float>(std::clamp(db, -120.0, 24.0)); }

// The floor of 1e-9 keeps the logarithm away from zero: silence gives -180 dB, which the clamp
// raises to -120. A peak of 0.5 gives about -6.02 dB.
float peakDb(float peak) { return clampLevel(20.0 * std::log10(std::max(static_cast<double>(peak), 1e-9))); }

// Root mean square level in dB. A sum of 25 over 100 samples has a mean of 0.25 and a root of 0.5,
// so about -6.02 dB. No samples give the same -120 floor as silence instead of a division by zero.
float levelDbFromSumOfSquares(double sumOfSquares, std::uint64_t count) {
    if (count == 0) return -120.0f;
    const double mean = std::max(0.0, sumOfSquares) / static_cast<double>(count);
    return clampLevel(20.0 * std::log10(std::max(std::sqrt(mean), 1e-9)));
}

// Fills four consecutive values, or five with the average, so the caller must space its offsets to
// match. A stage that processed no samples reports -120 dB levels and a change of 0 dB, whatever
// its peaks hold.
void writeStage(float* values, const StageMeters& stage, bool withAverage) {
    const bool measured = stage.sampleCount != 0;
    values[0] = measured ? peakDb(stage.inputPeak) : -120.0f;
    values[1] = levelDbFromSumOfSquares(stage.inputSumOfSquares, stage.sampleCount);
    values[2] = measured ? peakDb(stage.outputPeak) : -120.0f;
    values[3] = levelDbFromSumOfSquares(stage.outputSumOfSquares, stage.sampleCount);
    if (withAverage)
        values[4] = measured ? static_cast<float>(stage.gainChangeSum / static_cast<double>(stage.sampleCount)) : 0.0f;
}

// The main program's current request, when the object may acknowledge for it.
bool isCurrentRequest(const ObjectRuntimeView& view, std::uint32_t generation) {
    // Generation 0 stands for no request. Without this test it would match a request word that is
    // still 0.
    if (!view.isMapped() || generation == 0) return false;
    return platform::sharedLoad(wordAt(view.base, offsetof(RuntimeControlBlock, irRequestGeneration))) == generation;
}

}  // namespace

// ---- Adopting a published block ------------------------------------------------------------

ToneStatusBlock* ObjectRuntimeView::toneStatus() const {
    if (!isMapped() || !layout.hasTelemetry) return nullptr;
    return reinterpret_cast<ToneStatusBlock*>(base + offsetof(RuntimeControlBlock, toneStatus));
}

CaptureTapRegion* ObjectRuntimeView::captureTap() const {
    if (!isMapped() || !layout.hasCaptureTap) return nullptr;
    return reinterpret_cast<CaptureTapRegion*>(base + layout.captureTapOffset);
}

// Returns a view with a null base on any failure, so callers need only test isMapped().
ObjectRuntimeView objectRuntimeView(std::uint8_t* base, std::uint64_t mappedBytes) {
    ObjectRuntimeView view;
    if (base == nullptr) return view;
    const RuntimeLayout layout = runtimeLayoutForMappedHeader(mappedBytes, base);
    // A layout longer than the mapping would let later offsets reach past its end.
    if (!layout.valid || layout.mappedBytes > mappedBytes) return view;
    view.base = base;
    view.layout = layout;
    return view;
}

// Does no sequence check of its own; copyNewerRuntimePayload brackets it with one. A null source
// or a length below the base tier leaves the destination untouched.
void copyRuntimePayload(RuntimeControlBlock& destination, const std::uint8_t* source, std::uint64_t payloadLength) {
    if (source == nullptr || payloadLength < kRuntimeBaseBytes) return;
    // The version is copied alone because the magic in front of it stays as it is, and bytes 8 to
    // 11 are skipped before the copy resumes at 12.
    copyField(destination, source, &RuntimeControlBlock::version);
    copyRange(destination, source, 12, 32);
    // Only what the real-time side may switch at once; the response itself arrives through the
    // convolution preparation.
    copyField(destination, source, &RuntimeControlBlock::convolutionEnabled);
    copyField(destination, source, &RuntimeControlBlock::crossover);
    // Stops short of the convolution file reference, which copyConvolutionResponseFields carries
    // over from another block.
    copyRange(destination, source, offsetof(RuntimeControlBlock, wet), offsetof(RuntimeControlBlock, irReferenceVersion));
    // Ends where the report block begins, because that block is written from this side and is not
    // input.
    copyRange(destination, source, offsetof(RuntimeControlBlock, correctionPreampLinear), kReportOffset);
    copyRange(destination, source, offsetof(RuntimeControlBlock, stageCount), kRuntimeBaseBytes);

    // Each later tier is read only if the payload is long enough to contain it. Otherwise the
    // field is reset, since a reused destination may still hold values from an earlier, longer
    // payload.
    if (payloadLength >= kRuntimeCrossfeedBytes)
        copyField(destination, source, &RuntimeControlBlock::crossfeed);
    else
        destination.crossfeed = kDefaults.crossfeed;
    if (payloadLength >= kRuntimeBassEffectBytes)
        copyField(destination, source, &RuntimeControlBlock::bassEffect);
    else
        destination.bassEffect = kDefaults.bassEffect;
    if (payloadLength >= kRuntimeOutputGainBytes) {
        copyField(destination, source, &RuntimeControlBlock::outputGainPresent);
        copyField(destination, source, &RuntimeControlBlock::postGainLinear);
    } else {
        // Without this tier the gain is marked absent and also set to unity, so a stale factor
        // cannot linger.
        destination.outputGainPresent = 0;
        destination.postGainLinear = 1.0f;
    }
    if (payloadLength >= kRuntimeControlBytes) {
        copyField(destination, source, &RuntimeControlBlock::channelSwapPresent);
        copyField(destination, source, &RuntimeControlBlock::swapChannels);
    } else {
        destination.channelSwapPresent = 0;
        destination.swapChannels = 0;
    }
}

// Works between two private blocks, so plain assignments and memcpy are enough; the two must not
// overlap. The byte range ends before the request generation, which leaves the destination's
// generations alone.
void copyConvolutionResponseFields(RuntimeControlBlock& destination, const RuntimeControlBlock& source) {
    destination.irFrames = source.irFrames;
    destination.irChannels = source.irChannels;
    destination.partitioned = source.partitioned;
    destination.blockFrames = source.blockFrames;
    constexpr std::size_t from = offsetof(RuntimeControlBlock, irReferenceVersion);
    constexpr std::size_t to = offsetof(RuntimeControlBlock, irRequestGeneration);
    std::memcpy(reinterpret_cast<std::uint8_t*>(&destination) + from,
                reinterpret_cast<const std::uint8_t*>(&source) + from, to - from);
}

// Changes the private copy in place, never the mapping, so a value cannot change again after it
// was clamped. Any finite preamp passes through as it is.
void sanitizeRuntimePayload(RuntimeControlBlock& payload) {
    payload.bandCount = std::min(payload.bandCount, kMaxRuntimeSections);
    payload.leftBandCount = std::min(payload.leftBandCount, kMaxRuntimeSections);
    payload.rightBandCount = std::min(payload.rightBandCount, kMaxRuntimeSections);
    payload.transitionMs = std::min(payload.transitionMs, kMaxTransitionMs);
    payload.stageCount = std::min(payload.stageCount, kMaxStageCount);
    if (!std::isfinite(payload.preampLinear)) payload.preampLinear = 1.0f;
}

bool runtimeHeaderCurrent(const ObjectRuntimeView& view) {
    if (!view.isMapped()) return false;
    std::uint32_t header[2];
    platform::sharedReadBytesAcquire(header, view.base, sizeof(header));
    return header[0] == kRuntimeMagic && header[1] == kRuntimeVersion;
}

// An example: with 4 adopted last and 6 read now, the copy counts if the word is still 6
// afterwards. If a writer has moved it to 7, the result is Torn, 4 stays recorded and a later call
// tries again. The scratch block may be partly overwritten on Torn or Refused, so use it only
// after Copied.
RuntimeCopyOutcome copyNewerRuntimePayload(const ObjectRuntimeView& view, std::uint32_t& lastAdoptedSequence,
                                           RuntimeControlBlock& scratch) {
    if (!runtimeHeaderCurrent(view)) return RuntimeCopyOutcome::Refused;
    std::uint32_t* sequence = wordAt(view.base, kSequenceWordOffset);
    const std::uint32_t before = platform::sharedLoad(sequence);
    // The test is for a different sequence, not a higher one, so a counter that started over is
    // still picked up.
    if ((before & 1u) || before == lastAdoptedSequence) return RuntimeCopyOutcome::NothingNew;
    copyRuntimePayload(scratch, view.base, view.layout.controlBytes);
    if (platform::sharedLoad(sequence) != before) return RuntimeCopyOutcome::Torn;
    // The version word came with the copy: it must still be the one the header check saw.
    if (scratch.version != kRuntimeVersion) return RuntimeCopyOutcome::Refused;
    sanitizeRuntimePayload(scratch);
    // Recorded last, so that no failed attempt marks a block as adopted.
    lastAdoptedSequence = before;
    return RuntimeCopyOutcome::Copied;
}

// 250 ms at 48000 Hz gives 12000 frames.
std::uint32_t crossfadeFrames(std::uint32_t transitionMs, std::uint32_t engineSampleRate) {
    if (transitionMs == 0 || engineSampleRate == 0) return 0;
    // The product needs 64 bits: 100000 ms at 48000 Hz is 4.8 billion before the division.
    const std::uint64_t frames = static_cast<std::uint64_t>(transitionMs) * engineSampleRate / 1000;
    // A requested transition too short for one frame, such as 1 ms at 500 Hz, still fades over one
    // frame, because 0 means an immediate switch.
    if (frames == 0) return 1;
    return frames > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(frames);
}

// ---- Writing back --------------------------------------------------------------------------

void RuntimeReportWriter::write(const ObjectRuntimeView& view, const BlockMeters& meters) {
    if (!view.isMapped()) return;
    const std::uint64_t samples = static_cast<std::uint64_t>(meters.frames) * std::max(meters.channels, 1u);
    // Returns before the holds are touched, so an empty block does not make them decay.
    if (samples == 0) return;

    // The holds fall by 12 dB per second of audio, whatever the block size. 480 frames at 48000 Hz
    // give 10^-0.006, about 0.986 or -0.12 dB.
    const double decay = std::pow(10.0, -0.6 * meters.frames / std::max(meters.sampleRate, 1u));
    // Mono input drives both holds from its single channel.
    const float rightPeak = meters.channels > 1 ? meters.outputChannelPeaks[1] : meters.outputChannelPeaks[0];
    // A hold jumps up to a louder peak at once and otherwise follows the decay.
    holdLeft_ = std::max(static_cast<float>(holdLeft_ * decay), meters.outputChannelPeaks[0]);
    holdRight_ = std::max(static_cast<float>(holdRight_ * decay), rightPeak);

    auto* report = reinterpret_cast<RuntimeReportBlock*>(view.base + kReportOffset);
    // Rounding up to even recovers from a write that was left unfinished. From 8 the word goes to
    // 9 and then 10; from a leftover 9 it goes to 11 and then 12. The word is loaded and stored in
    // separate steps, which relies on one writer at a time.
    std::uint32_t start = platform::sharedLoad(&report->sequence);
    start += start & 1u;
    platform::sharedStore(&report->sequence, start + 1);
    RuntimeReportBlock next;
    next.counter = platform::sharedLoad(&report->counter) + 1;
    next.sampleRate = meters.sampleRate;
    next.channels = meters.channels;
    next.frames = meters.frames;
    float* values = next.values.data();
    // The positions are a contract with the readers: 0 to 2 and 5 describe the whole block, 3 and
    // 4 are the peak holds, then come equalizer 6 to 9, noise reduction 10 to 14, compressor 15 to
    // 19 and gate 20 to 24.
    values[0] = peakDb(meters.inputPeak);
    values[1] = levelDbFromSumOfSquares(meters.inputSumOfSquares, samples);
    values[2] = peakDb(meters.outputPeak);
    values[3] = peakDb(holdLeft_);
    values[4] = peakDb(holdRight_);
    values[5] = levelDbFromSumOfSquares(meters.outputSumOfSquares, samples);
    writeStage(values + 6, meters.equalizer, false);
    writeStage(values + 10, meters.noiseReduction, true);
    writeStage(values + 15, meters.compressor, true);
    writeStage(values + 20, meters.gate, true);
    // The copy starts behind the sequence word. Writing the whole struct would replace the odd
    // mark with the unset sequence of the local block.
    constexpr std::size_t kAfterSequence = offsetof(RuntimeReportBlock, counter);
    platform::sharedWriteBytesRelease(reinterpret_cast<std::uint8_t*>(report) + kAfterSequence,
                                      reinterpret_cast<const std::uint8_t*>(&next) + kAfterSequence,
                                      sizeof(next) - kAfterSequence);
    // Even again, and different from the value before the write, so a reader that overlapped it
    // sees the change and discards its copy.
    platform::sharedStore(&report->sequence, start + 2);
}

bool writeToneStatus(const ObjectRuntimeView& view, std::uint32_t processId, const ToneStatusValues& values) {
    ToneStatusBlock* block = view.toneStatus();
    if (block == nullptr || processId == 0) return false;
    // The new value comes before the expected one, and the old value is returned. Anything but 0
    // means the block is owned, and these values are dropped without waiting.
    if (platform::sharedCompareExchange(&block->writerProcessId, processId, 0u) != 0) return false;
    const std::uint32_t start = platform::sharedLoad(&block->sequence);
    // Always lands on an odd number, also after an unfinished write: 8 becomes 9, and a leftover 9
    // becomes 11.
    platform::sharedStore(&block->sequence, start + (start & 1u) + 1);
    ToneStatusBlock next;
    next.settingsFingerprint = values.settingsFingerprint;
    next.runId = values.runId;
    next.processedFrames = values.processedFrames;
    next.sampleRate = values.sampleRate;
    next.channels = values.channels;
    next.value1 = values.value1;
    next.value2 = values.value2;
    next.value3 = values.value3;
    platform::sharedWriteRelease(&block->version, 1u);
    // The range leaves out the sequence, version and owner words, which are each stored
    // separately.
    constexpr std::size_t kFirst = offsetof(ToneStatusBlock, settingsFingerprint);
    constexpr std::size_t kEnd = offsetof(ToneStatusBlock, reserved1);
    platform::sharedWriteBytesRelease(&block->settingsFingerprint, &next.settingsFingerprint, kEnd - kFirst);
    platform::sharedStore(&block->sequence, platform::sharedLoad(&block->sequence) + 1);
    // The owner word is released after the sequence is even again, so the next writer does not
    // start in the middle of this one.
    platform::sharedStore(&block->writerProcessId, 0u);
    return true;
}

void clearStaleToneStatusOwner(const ObjectRuntimeView& view, std::uint32_t currentProcessId) {
    ToneStatusBlock* block = view.toneStatus();
    if (block == nullptr) return;
    const std::uint32_t owner = platform::sharedLoad(&block->writerProcessId);
    // A process that ended between claiming and releasing leaves its id behind, and
    // writeToneStatus would then fail for every writer. The odd sequence it may also leave is
    // evened out by the next write.
    if (owner == 0 || owner == currentProcessId || platform::isProcessAlive(owner)) return;
    // A new owner that claimed the word meanwhile keeps it.
    platform::sharedCompareExchange(&block->writerProcessId, 0u, owner);
}

bool acknowledgeConvolutionAccepted(const ObjectRuntimeView& view, std::uint32_t generation) {
    if (!isCurrentRequest(view, generation)) return false;
    platform::sharedExchange(wordAt(view.base, offsetof(RuntimeControlBlock, irAcceptedGeneration)), generation);
    return true;
}

// Once this word equals the request, readConvolutionAcknowledgements reports state 2, even if a
// failure is recorded for the same generation.
bool acknowledgeConvolutionApplied(const ObjectRuntimeView& view, std::uint32_t generation) {
    if (!isCurrentRequest(view, generation)) return false;
    platform::sharedExchange(wordAt(view.base, offsetof(RuntimeControlBlock, irLoadedGeneration)), generation);
    return true;
}

bool acknowledgeConvolutionFailure(const ObjectRuntimeView& view, std::uint32_t generation, std::uint32_t code) {
    if (!isCurrentRequest(view, generation)) return false;
    // The code goes in before the generation, so a reader that finds the failed generation
    // matching its request also finds the code that belongs to it.
    platform::sharedExchange(wordAt(view.base, offsetof(RuntimeControlBlock, irFailureCode)), code);
    platform::sharedExchange(wordAt(view.base, offsetof(RuntimeControlBlock, irFailedGeneration)), generation);
    return true;
}

// With the failed generation back at 0, the reader's state for this request falls from 3 to 1,
// unless it has been loaded.
bool clearConvolutionFailure(const ObjectRuntimeView& view, std::uint32_t generation) {
    if (!isCurrentRequest(view, generation)) return false;
    platform::sharedExchange(wordAt(view.base, offsetof(RuntimeControlBlock, irFailureCode)), 0u);
    platform::sharedExchange(wordAt(view.base, offsetof(RuntimeControlBlock, irFailedGeneration)), 0u);
    return true;
}

bool acknowledgePitchPrepared(const ObjectRuntimeView& view, const RuntimeControlBlock& payload,
                              const PitchCommand& live, std::uint32_t sampleRate, std::uint32_t channels) {
    if (!view.isMapped()) return false;
    const PitchCommand& asked = payload.pitch;
    // The generation is part of the comparison, so a command reissued with identical settings is
    // not acknowledged until the live one carries the new number.
    const bool sameCommand = asked.enabled == live.enabled && asked.qualityMode == live.qualityMode &&
                             asked.latencyFrames == live.latencyFrames && asked.cents == live.cents &&
                             asked.diagnostic == live.diagnostic && asked.generation == live.generation;
    // The rate must agree with both the payload's own rate and its stream format, so a command
    // meant for another format is not confirmed.
    const bool sameStream = sampleRate == payload.sampleRate && sampleRate == payload.formatSampleRate &&
                            payload.streamFormatVersion == 1 && channels == payload.formatChannels;
    if (!sameCommand || !sameStream || asked.generation == 0) return false;
    platform::sharedExchange(
        wordAt(view.base, offsetof(RuntimeControlBlock, pitch) + offsetof(PitchCommand, preparedGeneration)),
        asked.generation);
    return true;
}

void writeCaptureTap(const ObjectRuntimeView& view, const float* interleaved, std::uint32_t frames,
                     std::uint32_t channels, std::uint32_t sampleRate) {
    CaptureTapRegion* tap = view.captureTap();
    if (tap == nullptr || interleaved == nullptr || frames == 0 || channels == 0) return;
    if (platform::sharedLoad(&tap->enabled) == 0) return;
    platform::sharedStore(&tap->sampleRate, sampleRate);
    // Positions count frames continuously and are reduced to a ring slot only when a sample is
    // stored. They are loaded and stored separately, so calls for one tap must not overlap.
    const std::uint64_t start = platform::sharedLoad(&tap->commitEnd);
    const std::uint64_t end = start + frames;
    // Announced before any slot is overwritten, so that a reader can tell whether the samples it
    // just copied were at risk.
    platform::sharedStore(&tap->reserveEnd, end);
    const float scale = 1.0f / static_cast<float>(channels);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        float sum = 0.0f;
        for (std::uint32_t channel = 0; channel < channels; ++channel) sum += interleaved[frame * channels + channel];
        // Stereo values of 0.5 and 0.25 become 0.375.
        const float sample = sum * scale;
        platform::sharedWriteBytesRelease(&tap->ring[(start + frame) % kCaptureRingSamples], &sample, sizeof(sample));
    }
    // Published last, so positions below the commit end already hold their samples.
    platform::sharedStore(&tap->commitEnd, end);
}

}  // namespace tallomir::windows
