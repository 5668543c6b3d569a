/*
 * Builds pitch commands, settles their generation against the command already in the file, and
 * checks and fingerprints them on the processing side. A command is built first and then passed
 * through the reuse step, which replaces its generation and acknowledgement. The object later
 * tests the copied payload against its own stream, so both sides share the rate and latency rules
 * here.
 */
#include "tallomir/windows/runtime_pitch_command.hpp"

#include "dsp/pitch/pitch_shifter.hpp"

#include <cmath>
#include <cstring>

namespace tallomir::windows {

namespace {

// A command carries one of these codes when it was refused; an enabled command has to carry 0 to
// be valid.
constexpr std::uint32_t kDiagnosticOutOfRange = 1;
constexpr std::uint32_t kDiagnosticNotFinite = 2;
constexpr std::uint32_t kDiagnosticSampleRate = 3;
constexpr std::uint32_t kDiagnosticChannels = 4;
constexpr std::uint32_t kDiagnosticQualityMode = 5;

bool isSupportedRate(std::uint32_t sampleRate) { return sampleRate == 44100 || sampleRate == 48000; }

}  // namespace

std::uint32_t pitchLatencyFrames(std::uint32_t sampleRate) { return zemb::pitchLatencyFramesAt(sampleRate); }

bool isAcceptedPitchLatency(std::uint32_t latencyFrames, std::uint32_t sampleRate) {
    // Must come first: at other rates the expected latency is 0, and a command with latency 0
    // would match it.
    if (!isSupportedRate(sampleRate)) return false;
    const auto bareLookahead = static_cast<std::uint32_t>(static_cast<std::uint64_t>(sampleRate) * 40 / 1000);
    return latencyFrames == pitchLatencyFrames(sampleRate) || latencyFrames == bareLookahead;
}

PitchCommand makePitchCommand(std::uint32_t sampleRate, std::uint32_t channels, double semitones, double cents,
                              std::uint32_t generation, std::uint32_t qualityMode) {
    PitchCommand command;
    command.qualityMode = qualityMode;
    command.generation = generation;
    // Semitones -2 with cents 50 make -150, a shift down by one and a half semitones.
    const double shift = semitones * 100.0 + cents;
    // The first test that fails names the diagnostic, so their order matters. Cents that are not
    // finite get their own code, while semitones that are not finite show up in the sum and count
    // as out of range.
    if (qualityMode != 0) {
        command.diagnostic = kDiagnosticQualityMode;
    } else if (!std::isfinite(cents)) {
        command.diagnostic = kDiagnosticNotFinite;
    } else if (!std::isfinite(shift) || shift < -600.0 || shift > 0.0) {
        command.diagnostic = kDiagnosticOutOfRange;
    } else if (!isSupportedRate(sampleRate)) {
        command.diagnostic = kDiagnosticSampleRate;
    } else if (channels == 0 || channels > 8) {
        command.diagnostic = kDiagnosticChannels;
    } else {
        // Only this branch sets the shift, so a refused command keeps the defaults. A shift of
        // exactly 0 is accepted but stays disabled with latency 0.
        command.cents = static_cast<float>(shift);
        command.enabled = shift < 0.0 ? 1 : 0;
        command.latencyFrames = command.enabled ? pitchLatencyFrames(sampleRate) : 0;
    }
    return command;
}

PitchCommand reusePitchCommand(const PitchCommand& built, const PitchCommand& inFile, std::uint32_t fileFormatSampleRate,
                               std::uint32_t fileFormatChannels, std::uint32_t currentSampleRate,
                               std::uint32_t currentChannels) {
    PitchCommand command = built;
    // The generations are left out of the comparison, since they are what is being decided. Cents
    // can be compared exactly because an equal request goes through the same conversion to float.
    const bool unchanged = inFile.enabled == built.enabled && inFile.qualityMode == built.qualityMode &&
                           inFile.latencyFrames == built.latencyFrames && inFile.cents == built.cents &&
                           inFile.diagnostic == built.diagnostic && fileFormatSampleRate == currentSampleRate &&
                           fileFormatChannels == currentChannels;
    if (unchanged) {
        command.generation = inFile.generation;
        command.preparedGeneration = inFile.preparedGeneration;
    } else {
        // A changed command after generation 7 gets 8 and acknowledgement 0, so the object's
        // answer to 7 can't pass for an answer to 8.
        command.generation = inFile.generation == 0xFFFFFFFFu ? 1u : inFile.generation + 1;
        command.preparedGeneration = 0;
    }
    return command;
}

bool isPitchCommandValid(const RuntimeControlBlock& payload, std::uint32_t sampleRate, std::uint32_t channels) {
    const PitchCommand& pitch = payload.pitch;
    // The other fields of a disabled command are not looked at, so even one with a diagnostic
    // passes.
    if (pitch.enabled == 0) return true;
    return pitch.qualityMode == 0 && pitch.diagnostic == 0 && std::isfinite(pitch.cents) && pitch.cents >= -600.0f &&
           pitch.cents < 0.0f && isSupportedRate(sampleRate) && isAcceptedPitchLatency(pitch.latencyFrames, sampleRate) &&
           channels >= 1 && channels <= 8;
}

std::uint64_t pitchIdentity(const RuntimeControlBlock& payload) {
    std::uint64_t hash = 0x14650fb0739d0383ull;
    auto mix = [&hash](const void* data, std::size_t bytes) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < bytes; ++i) {
            hash ^= p[i];
            hash *= 0x100000001b3ull;
        }
    };
    // Hashes the raw bytes in front of the acknowledgement, so the object's own store there leaves
    // the identity as it was. A field placed behind that word would not be covered.
    mix(&payload.pitch, offsetof(PitchCommand, preparedGeneration));
    // Twelve bytes: the format version and the two words that follow it.
    mix(&payload.streamFormatVersion, 12);
    mix(&payload.sampleRate, 4);
    return hash == 0 ? 1 : hash;
}

}  // namespace tallomir::windows
