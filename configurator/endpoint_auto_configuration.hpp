#pragma once
// The one operation behind every auto-configure request: attach the processing object to one
// endpoint and leave the machine either verified in its new configuration or back at its
// baseline. Around the platform's candidate ladder it takes the machine transaction lock, stages
// the library under its content hash (and checks that the copy creates all three classes),
// prunes staged copies nothing uses, registers the classes for the staged copy under the
// registration journal, hands the remembered placement to the run, and after the run publishes
// the endpoint state file, records the commit, removes the journals and remembers the placement;
// anything not committed is rolled back and the audio graph reloaded. Every step leaves a trace
// line.
//
// Exit codes: 0 verified, 51 lock unavailable, 52 inspection failed, 53 staging, class, identity
// or registration preflight failed, 54 restart required, 55 any other outcome of the run.
//
// Threads: the calling thread; the progress callback is called on it.

#include "tallomir/windows/auto_config_records.hpp"
#include "tallomir/windows/auto_config_result.hpp"
#include "tallomir/windows/endpoint_autoconfig/auto_configure_request.hpp"
#include "tallomir/windows/load_report.hpp"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tallomir::windows {

inline constexpr int kAutoConfigureVerified = 0;
inline constexpr int kAutoConfigureLockUnavailable = 51;
inline constexpr int kAutoConfigureInspectionFailed = 52;
inline constexpr int kAutoConfigurePreflightFailed = 53;
inline constexpr int kAutoConfigureRestartRequired = 54;
inline constexpr int kAutoConfigureFailed = 55;

struct AutoConfigureCommandResult : AutoConfigureResult {
    int exitCode = kAutoConfigureFailed;
};

using AutoConfigureProgressCallback = std::function<void(const AutoConfigureProgress&)>;

AutoConfigureCommandResult autoConfigureEndpointCommand(const std::u16string& endpointId, EndpointDirection direction,
                                                        const AutoConfigureProgressCallback& progress);

// A candidate id ("sfx-single", "efx-composite-child", …) to its slot; a trailing "-child" is
// ignored, anything else must be one of the eight storage labels exactly.
std::optional<std::uint8_t> parseSlotStorageLabel(std::string_view candidateId);

// What the state file of an auto-configured endpoint says.
struct EndpointStateRecord {
    EndpointDirection direction = EndpointDirection::Render;
    std::string endpointId;
    std::string endpointRegistryPath;
    std::uint8_t slot = 0;
    std::string apoDll;
    std::string committedCandidateId;
    LoadMarkerSummary loadMarker;
    bool initializationTransactionVerified = false;
    bool processingTransactionVerified = false;
};
nlohmann::json buildEndpointStateDocument(const EndpointStateRecord& record);

}  // namespace tallomir::windows
