#pragma once
// The pitch command of the runtime control file: how the main program builds it and keeps its
// generation, and how the processing object decides that a command is valid and which shifter
// it asks for.
//
// Threads: pure functions; the object's checks are real-time safe.

#include "tallomir/windows/runtime_control_block.hpp"

#include <cstdint>

namespace tallomir::windows {

// ---- Main program --------------------------------------------------------------------------

// The latency the shifter adds at a sample rate, as it measures: 40 ms plus 256 frames at 44100
// or 48000 Hz (2020 or 2176), else 0.
std::uint32_t pitchLatencyFrames(std::uint32_t sampleRate);
// Whether a command's latency is one the object runs: the value above, or the bare 40 ms
// (1764 or 1920) that runtime files written before the latency counted the shifter's block
// still hold until the main program publishes again.
bool isAcceptedPitchLatency(std::uint32_t latencyFrames, std::uint32_t sampleRate);

// A command for a shift of semitones x 100 + cents at the endpoint's format, carrying
// `generation`; a refused one says why in its diagnostic and shifts nothing.
PitchCommand makePitchCommand(std::uint32_t sampleRate, std::uint32_t channels, double semitones, double cents,
                              std::uint32_t generation, std::uint32_t qualityMode);

// The command to publish, given the one in the file and the endpoint's current format: the
// file's generation and acknowledgement when nothing changed, else the next generation (never 0)
// with no acknowledgement.
PitchCommand reusePitchCommand(const PitchCommand& built, const PitchCommand& inFile, std::uint32_t fileFormatSampleRate,
                               std::uint32_t fileFormatChannels, std::uint32_t currentSampleRate,
                               std::uint32_t currentChannels);

// ---- Processing object ---------------------------------------------------------------------

// Whether a copied payload's pitch command may run at the stream's rate and channel count
// (a disabled command is valid: no shift).
bool isPitchCommandValid(const RuntimeControlBlock& payload, std::uint32_t sampleRate, std::uint32_t channels);

// Whether two payloads ask for the same shifter: FNV-1a 64 over the command (without the
// acknowledgement), the stream facts and the block's sample rate; never 0.
std::uint64_t pitchIdentity(const RuntimeControlBlock& payload);

}  // namespace tallomir::windows
