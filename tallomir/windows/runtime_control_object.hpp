#pragma once
// The processing object's side of the runtime control file: the copy of a published block under
// the sequence word (never processing from the mapping), the clamps that make a copy safe, the
// report block and tone status block it writes back, its acknowledgement words and the capture
// tap. The file is writable by other local users, so nothing read here is trusted beyond the
// layout its size selects.
//
// Threads: everything marked real-time takes no lock, allocates nothing and makes no system
// call; it runs on the audio engine's processing thread. The acknowledgements may also come from
// the object's workers. clearStaleToneStatusOwner runs where the file is mapped.

#include "tallomir/windows/runtime_control_block.hpp"

#include <cstdint>

namespace tallomir::windows {

// ---- Types ---------------------------------------------------------------------------------

// The object's mapping of one file.
struct ObjectRuntimeView {
    std::uint8_t* base = nullptr;
    RuntimeLayout layout;  // from the mapped file's size

    bool isMapped() const { return base != nullptr && layout.valid; }
    ToneStatusBlock* toneStatus() const;    // null when the layout lacks the tier
    CaptureTapRegion* captureTap() const;  // null below the full-size layout
};

enum class RuntimeCopyOutcome {
    Copied,      // a new, complete block is in the destination
    NothingNew,  // the sequence is odd or the one adopted last
    Torn,        // the sequence changed during the copy: the copy is void
    Refused,     // not "TREQ" version 50, or nothing mapped
};

// Levels of one processed block, linear (the report converts them to dB).
struct StageMeters {
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    double inputSumOfSquares = 0.0;
    double outputSumOfSquares = 0.0;
    std::uint64_t sampleCount = 0;
    double gainChangeSum = 0.0;  // dB, summed over sampleCount samples
};

struct BlockMeters {
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t frames = 0;
    float inputPeak = 0.0f;
    double inputSumOfSquares = 0.0;
    float outputPeak = 0.0f;
    float outputChannelPeaks[2] = {0.0f, 0.0f};
    double outputSumOfSquares = 0.0;
    StageMeters equalizer;
    StageMeters noiseReduction;
    StageMeters compressor;
    StageMeters gate;
};

// What the tone generator reports in the tone status block.
struct ToneStatusValues {
    std::uint64_t settingsFingerprint = 0;
    std::uint64_t runId = 0;
    std::uint64_t processedFrames = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    float value1 = 0.0f;
    float value2 = 0.0f;
    float value3 = 1.0f;
};

// ---- Adopting a published block ------------------------------------------------------------

// The layout a mapped file gives the object: by size, and only under a "TREQ" header of
// version 50 or later (the object maps newer versions, adopts only 50).
ObjectRuntimeView objectRuntimeView(std::uint8_t* base, std::uint64_t mappedBytes);

// Real-time. Copies the tiers of `payloadLength` bytes from the mapped record into
// `destination`, defaults for the rest; the destination keeps its magic and sequence, and the
// convolution file reference, generations and inline samples (they change only through the
// convolution preparation). The report and tone status blocks are never copied.
void copyRuntimePayload(RuntimeControlBlock& destination, const std::uint8_t* source, std::uint64_t payloadLength);

// Real-time. The response fields copyRuntimePayload leaves alone (dimensions, partitioning and
// the file reference), taken from the runtime a newly adopted convolution stage was built for.
void copyConvolutionResponseFields(RuntimeControlBlock& destination, const RuntimeControlBlock& source);

// Real-time. Clamps a copy: section counts to 128, transition time to 250 ms, stage count to 8,
// a non-finite preamp to 1.0.
void sanitizeRuntimePayload(RuntimeControlBlock& payload);

// Real-time. Whether the mapped file still starts with "TREQ" 50 (another writer may have
// rewritten it since it was mapped).
bool runtimeHeaderCurrent(const ObjectRuntimeView& view);

// Real-time. One attempt, no retry and no wait: copies into `scratch` only when the header is
// "TREQ" 50 and the sequence is even, differs from `lastAdoptedSequence` and is unchanged after
// the copy; then sanitises it and records the sequence as adopted.
RuntimeCopyOutcome copyNewerRuntimePayload(const ObjectRuntimeView& view, std::uint32_t& lastAdoptedSequence,
                                           RuntimeControlBlock& scratch);

// The crossfade length of a copy at the engine's rate: transitionMs x rate / 1000, at least 1
// frame, at most 2^32 - 1; 0 (switch at once) when either is 0.
std::uint32_t crossfadeFrames(std::uint32_t transitionMs, std::uint32_t engineSampleRate);

// ---- Writing back --------------------------------------------------------------------------

// Writes the report block; holds the two falling peak holds between calls. Real-time.
class RuntimeReportWriter {
public:
    // Nothing for an unmapped view or a block without samples.
    void write(const ObjectRuntimeView& view, const BlockMeters& meters);

private:
    float holdLeft_ = 0.0f;
    float holdRight_ = 0.0f;
};

// Real-time. Writes the tone status block when the layout has it, claiming its owner word from
// 0 with `processId`; false (and nothing written) when another writer holds it or the id is 0.
bool writeToneStatus(const ObjectRuntimeView& view, std::uint32_t processId, const ToneStatusValues& values);

// Clears an owner word left by a process that has ended (an owner that still runs is kept).
void clearStaleToneStatusOwner(const ObjectRuntimeView& view, std::uint32_t currentProcessId);

// The convolution acknowledgements: each is written only while `generation` is the one the
// main program currently requests (and never for 0). True when written.
bool acknowledgeConvolutionAccepted(const ObjectRuntimeView& view, std::uint32_t generation);
bool acknowledgeConvolutionApplied(const ObjectRuntimeView& view, std::uint32_t generation);
bool acknowledgeConvolutionFailure(const ObjectRuntimeView& view, std::uint32_t generation, std::uint32_t code);
bool clearConvolutionFailure(const ObjectRuntimeView& view, std::uint32_t generation);

// Real-time. Writes the copied payload's pitch generation into the acknowledgement word when
// the live shifter runs exactly that command at the object's rate and channel count.
bool acknowledgePitchPrepared(const ObjectRuntimeView& view, const RuntimeControlBlock& payload,
                              const PitchCommand& live, std::uint32_t sampleRate, std::uint32_t channels);

// Real-time. While the tap is enabled, appends one mono sample per frame (the mean of the
// frame's channels) to the ring: reserve end first, then the samples, then the commit end.
void writeCaptureTap(const ObjectRuntimeView& view, const float* interleaved, std::uint32_t frames,
                     std::uint32_t channels, std::uint32_t sampleRate);

}  // namespace tallomir::windows
