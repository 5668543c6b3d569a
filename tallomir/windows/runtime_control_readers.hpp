#pragma once
// The main program's readers of the runtime control file: the object's report block and levels,
// the capture tap, the convolution acknowledgements, and copies of the pitch command and the
// tone status under their sequence words. Each reader makes at most four attempts, takes a copy
// only when the word was even and unchanged across it, and never writes a sequence word, so it
// never holds up the object.
//
// Threads: any thread; the caller keeps the view mapped while it reads.

#include "tallomir/windows/runtime_control_block.hpp"
#include "tallomir/windows/runtime_reader_records.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace tallomir::windows {

// The convolution hand-off words; state 0 none, 1 pending, 2 loaded, 3 failed.
struct ConvolutionAcknowledgements {
    std::uint32_t requestGeneration = 0;
    std::uint32_t acceptedGeneration = 0;
    std::uint32_t loadedGeneration = 0;
    std::uint32_t failedGeneration = 0;
    std::uint32_t failureCode = 0;
    std::uint8_t state = 0;
};

// The pitch fields of the control block, copied under the main sequence word.
struct PitchSnapshot {
    bool valid = false;  // a consistent copy of a "TREQ" 50 block with pitch version 1
    PitchCommand command;
    std::uint32_t sampleRate = 0;
    std::uint32_t streamFormatVersion = 0;
    std::uint32_t formatSampleRate = 0;
    std::uint32_t formatChannels = 0;
};

// The bass-effect settings and the tone status, copied under both sequence words.
struct ToneTelemetrySnapshot {
    bool valid = false;
    std::uint32_t enabled = 0;
    std::uint32_t sampleRate = 0;
    zemb::VibrolanRuntimeRecord bassEffect;
    ToneStatusBlock toneStatus;
};

// ---- Report block --------------------------------------------------------------------------

inline constexpr int kRuntimeReadAttempts = 4;

// The report block of a view that holds at least the base tier; valid only with a non-zero
// counter under a "TREQ" 50 header. An odd word yields the processor before the next attempt.
RuntimeReport readRuntimeReport(std::uint8_t* view, std::uint64_t viewBytes);
// The same from the file itself, through a read-only mapping of its first 13504 bytes.
RuntimeReport readRuntimeReportFile(const std::filesystem::path& path);
// The held peaks; valid with a non-zero counter and finite levels. Never waits.
RuntimeLevels readRuntimeLevels(std::uint8_t* view, std::uint64_t viewBytes);

// ---- Control block fields ------------------------------------------------------------------

PitchSnapshot readPitchSnapshot(std::uint8_t* view, std::uint64_t viewBytes);
// Needs the telemetry tier (a view of at least 14896 bytes).
ToneTelemetrySnapshot readToneTelemetrySnapshot(std::uint8_t* view, std::uint64_t viewBytes);
// The five hand-off words, read atomically; the state says what the object did with the request.
ConvolutionAcknowledgements readConvolutionAcknowledgements(std::uint8_t* view, std::uint64_t viewBytes);

// ---- Capture tap ---------------------------------------------------------------------------

// Turns the tap on or off; false without the full-size layout.
bool setCaptureTapEnabled(std::uint8_t* view, std::uint64_t viewBytes, bool enabled);
// Copies the newest `count` samples (1..65536) into `destination`; complete only when the object
// did not begin to overwrite them during the copy.
CaptureTapSnapshot readCaptureTap(std::uint8_t* view, std::uint64_t viewBytes, float* destination, std::size_t count);

}  // namespace tallomir::windows
