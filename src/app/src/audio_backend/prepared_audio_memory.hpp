#pragma once
// The prepared-audio memory the object of an output reports, as the status bar shows it: a short
// label ("APO 12/256 MB") and a tooltip listing the graphs it holds.
//
// Threads: pure functions, any thread.
#include "audio_backend/audio_backend.hpp"
#include "tallomir/windows/prepared_audio_channel.hpp"

#include <cstdint>
#include <string>

namespace zemb {

struct PreparedAudioMemoryText {
    bool shown = false;
    std::string label;
    std::string tooltip;
};

// The report of a record; `engineAlive` says whether its writer is still the audio engine.
PreparedAudioMemoryReport makePreparedAudioMemoryReport(const tallomir::windows::PreparedAudioMemoryRecord& record,
                                                        bool engineAlive);
PreparedAudioMemoryText preparedAudioMemoryReport(const PreparedAudioMemoryReport& report);

// "0", one decimal below 9.95 MiB, else whole mebibytes.
std::string formatMegabytes(std::uint64_t bytes);
std::string formatMegabytesUnit(std::uint64_t bytes);

}  // namespace zemb
