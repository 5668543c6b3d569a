#pragma once
// The load report: a small text file per endpoint and class (loads/<endpoint_clsid>.txt) in which
// each processing object says which module it runs from, in which process, and how far it got
// (initialised, runtime mapped, locked, processing). The object writes it at each milestone and
// never lets a weaker report of its own process replace a stronger one; the configurator and the
// main program read it to prove that the audio engine loaded and ran the object.
//
// The text is "key=value" lines ended by CR LF. Readers search the whole text for the first
// occurrence of "key=", so the order of the lines does not matter and a repeated key is decided
// by its first occurrence; only the configurator's marker flags count when any line of their own
// reads "key=1". The folder is one standard users write: the report belongs to the account that
// wrote it, and the configurator reads only reports of the accounts it trusts.
//
// Threads: any thread; each call reads or replaces the file whole.

#include "tallomir/windows/auto_config_records.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tallomir::windows {

// ---- The report ----------------------------------------------------------------------------

inline constexpr std::size_t kMaxLoadReportBytes = 16384;

// The 27 facts of one report, in the order of its lines.
struct LoadReportFacts {
    std::string endpointId;
    std::string clsid;
    std::string componentVersion;
    std::string modulePath;
    std::uint64_t moduleWriteTime = 0;
    std::uint64_t moduleSize = 0;
    std::uint32_t pid = 0;
    std::string stage;
    bool initialized = false;
    bool runtimeMapped = false;
    bool locked = false;
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t sampleFormat = 0;  // 1 Float32, 2 Pcm16, 3 Pcm24, 4 Pcm32
    bool passthroughOnly = false;
    std::uint64_t processCalls = 0;
    std::uint64_t processCallsTotal = 0;
    std::uint64_t backgroundProcessorPrepares = 0;
    std::uint64_t backgroundConvolutionPrepares = 0;
    std::uint64_t backgroundLightUpdates = 0;
    std::uint64_t backgroundHandoffs = 0;
    std::uint64_t backgroundConvolutionHandoffs = 0;
    std::int32_t appliedRuntimeSequence = -1;
    std::uint32_t lastBufferFlags = 0;
    std::uint64_t tick = 0;
    std::int32_t liveObjects = 0;
};

// What the writer reads back of an existing report.
struct LoadReportProgress {
    bool initialized = false;
    bool runtimeMapped = false;
    bool locked = false;
    std::uint64_t processCalls = 0;
    std::uint64_t processCallsTotal = 0;

    // 4 processing, 3 called, 2 locked, 1 runtime mapped, 0 initialised, -1 nothing.
    int rank() const;
    std::uint64_t count() const { return processCalls != 0 ? processCalls : processCallsTotal; }
};

// "Float32", "Pcm16", "Pcm24", "Pcm32"; "Unsupported" for any other code.
std::string_view sampleFormatName(std::uint32_t code);
// The 27 lines, each ended by CR LF.
std::string formatLoadReport(const LoadReportFacts& facts);
// The flags and counters of a report text (first occurrence of each key; a number that does not
// fit in 64 bits reads 0).
LoadReportProgress parseLoadReportText(std::string_view text);
// The value after the first "key=" up to CR, LF or the end; nothing when the key does not occur.
std::optional<std::string_view> loadReportValue(std::string_view text, std::string_view key);

// Writes `facts` to `path` unless a report of the same process there is further along (higher
// rank, or the same rank with a larger count). The file is replaced whole, so a reader never sees
// a part of it. Failures are silent.
void writeLoadReport(const std::filesystem::path& path, const LoadReportFacts& facts);

// ---- Reading as the configurator and the main program do ------------------------------------

// The report names this endpoint and class: both values have the expected length and equal it
// with ASCII letters folded.
bool loadReportMatches(std::string_view text, std::string_view endpointId, std::string_view classId);

struct ApoLoadMarker {
    bool exists = false;
    bool matches = false;
    bool initialized = false;
    bool runtimeMapped = false;
    bool locked = false;
    bool passthroughOnly = false;
    std::uint64_t processCalls = 0;
    std::string sampleFormat;
    std::uint64_t lastWriteTime = 0;
    std::string text;
};

struct LoadMarkerSummary {
    bool initialized = false;
    bool runtimeMapped = false;
    bool locked = false;
    bool passthroughOnly = false;
    std::uint64_t processCalls = 0;
    std::string sampleFormat;
};

// The marker of one endpoint and class (loadReportPath of the machine data folder). One that an
// untrusted account wrote reads as unreadable: it exists, with an empty text.
ApoLoadMarker readApoLoadMarker(std::string_view endpointId, std::string_view classId);
// The same from a text already read.
ApoLoadMarker parseApoLoadMarker(std::string text, std::string_view endpointId, std::string_view classId);
// The marker read after a change is fresh when it exists, matches and is newer than the one read
// before (or there was none).
bool isFreshLoadMarker(const ApoLoadMarker& after, const ApoLoadMarker& before);
// Adds the seven "loadMarker…" members to a JSON object.
void writeLoadMarkerFields(nlohmann::json& object, const LoadMarkerSummary& summary);

}  // namespace tallomir::windows
