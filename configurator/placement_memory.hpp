#pragma once
// Placement memory: the effect-slot placement last verified on an endpoint, with the driver
// identity and Windows build it was verified under, kept as a small text record beside the
// endpoint's plan ("endpoint-plans/<hash>.placement"). The next auto-configure of the endpoint
// tries that placement first while driver and build are unchanged. Nothing here ever fails a run:
// an unusable record is no hint, and a record that cannot be written only leaves a trace line.
//
// Record, four lines each ended by a line feed:
//   tallomir-placement/v1
//   slot=<storage label, e.g. sfx-single>
//   windowsBuild=<decimal, not 0>
//   driver=<1..1024 bytes, no line break>
//
// Threads: the command's thread, under the machine transaction lock.

#include "tallomir/windows/endpoint_autoconfig/endpoint_candidate.hpp"
#include "tallomir/windows/endpoint_autoconfig/endpoint_inspection.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tallomir::windows {

using PlacementRecord = RememberedPlacement;

inline constexpr std::size_t kMaxPlacementDriverBytes = 1024;

// The record's text; empty when the driver is empty, too long or holds a line break, or the
// build is 0.
std::string writePlacementRecord(const PlacementRecord& record);
std::optional<PlacementRecord> parsePlacementRecord(std::string_view text);
// The endpoint's record; nothing when absent, unreadable or invalid.
std::optional<PlacementRecord> loadPlacementRecord(std::string_view endpointId);
// Same non-empty driver identity and same non-zero Windows build.
bool placementMatchesEndpoint(const PlacementRecord& record, const EndpointInspection& inspection);
// Writes the record of a verified placement (compare-and-swap against what was read) and traces
// what happened.
void rememberPlacement(std::string_view endpointId, const EndpointInspection& inspection, std::uint8_t slot);

}  // namespace tallomir::windows
