#pragma once
// The benchmark commands: how expensive the object's real-time work is on this machine. They
// change nothing on the machine (a temporary file at most) and take no lock; each prints one JSON
// document (indented by two, keys sorted) and returns its exit code; failures print nothing.
//
//   --benchmark-snapshots [n]   publishing a changed control block into a mapped file:
//                               mean, p95 and max microseconds (43-47 on failure)
//   --benchmark-dsp [n]         the object's pipeline on 128 sections at 48 kHz stereo, steady
//                               and with a new runtime applied before every block (48)
//   --benchmark-runtime <file> [n] [full]
//                               the same pipeline fed with an endpoint's runtime file: the time
//                               to adopt it and to process 256-frame blocks with it (49-52)
//
// Threads: the command's thread.

#include "tallomir/windows/runtime_control_block.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>

namespace tallomir::windows {

int runSnapshotBenchmark(int iterations, std::ostream& output);
int runDspBenchmark(int iterations, std::ostream& output);
int runRuntimeBenchmark(const std::filesystem::path& runtimeFile, int iterations, const std::string& mode,
                        std::ostream& output);

// The snapshot benchmark's publication: only the enabled word, sample rate, band count, linear
// gain and main filter sections of `block` go into the control block at `view`, under its
// sequence word (odd while copying). A main program that changes only its equalizer writes no more.
void publishChangedFields(std::uint8_t* view, const RuntimeControlBlock& block);

// {"elapsedMilliseconds", "nanosecondsPerSample" (two channels), "timesRealtime" (at 48 kHz)}.
nlohmann::json buildTimingDocument(int iterations, double seconds, std::uint32_t framesPerIteration);

}  // namespace tallomir::windows
