#pragma once
// The object's load reports ("load markers") as the configurator reads them: one text file per
// endpoint and class under the data folder's "loads", key=value lines the object rewrites each
// time it reports its state. The configurator reads whether it initialised, mapped the runtime
// file, locked for processing, runs pass-through only, its sample format and its processing calls;
// a marker counts only when it names this endpoint and class, and is fresh when it was written
// after an earlier reading.
//
// Threads: any thread; reading never fails.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tallomir::windows {

struct ApoLoadMarker {
    bool exists = false;
    bool matches = false;
    bool initialized = false;
    bool runtimeMapped = false;
    bool locked = false;
    bool passthroughOnly = false;
    std::uint64_t processCalls = 0;
    std::string sampleFormat;
    std::int64_t lastWriteTime = 0;  // the file clock's count; 0 when there is no file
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

std::filesystem::path loadMarkerPath(std::string_view endpointId, std::string_view classId);
ApoLoadMarker readApoLoadMarker(std::string_view endpointId, std::string_view classId);
// "endpointId=" and "clsid=" hold the expected texts (A-Z folded), with the same lengths.
bool loadMarkerMatches(std::string_view text, std::string_view endpointId, std::string_view classId);
// The after marker exists, matches, and is newer than the before one (or there was none).
bool isFreshLoadMarker(const ApoLoadMarker& after, const ApoLoadMarker& before);
// "loadMarkerInitialized", "…Locked", "…PassthroughOnly", "…ProcessCalls", "…Processed",
// "…RuntimeMapped", "…SampleFormat".
void writeLoadMarkerFields(nlohmann::json& object, const LoadMarkerSummary& summary);

}  // namespace tallomir::windows
