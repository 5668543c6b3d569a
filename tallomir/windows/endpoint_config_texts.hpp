#pragma once
// The English texts of an endpoint configuration for the tabs' status lines (one sentence for a
// finished run, one per progress phase, a one-line summary of the candidates tried) and the
// rule that keeps a stored endpoint choice valid when the endpoint list changes.
//
// Threads: pure functions; any thread. The fixed sentences carry no final full stop.

#include "tallomir/windows/auto_config_records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallomir::windows {

// ---- Records -------------------------------------------------------------------------------

// One endpoint of the backend's lists.
struct AudioEndpointEntry {
    std::string id;
    std::string name;
    std::string stateText;
    std::uint32_t state = 0;  // device state bits
    bool isDefault = false;
};

// A stored endpoint choice; both texts may be empty.
struct EndpointSelection {
    std::string id;
    std::string name;
};

struct EndpointSelectionResolution {
    std::string endpointId;       // the endpoint to use now; may be empty
    bool usingFallback = false;   // the stored choice matched nothing (or there is no endpoint)
    bool selectionChanged = false;  // the stored choice was rewritten and is to be saved
};

// ---- Texts ---------------------------------------------------------------------------------

// The sentence for a finished configuration.
std::string endpointConfigStatusText(const EndpointAutoConfigStatus& status);
// The device-level sentence of the summary code, or nothing when the code has none (or the
// component registration needs recovery).
std::optional<std::string> endpointConfigFailureText(const EndpointAutoConfigStatus& status);
// The text of a progress phase.
std::string autoConfigPhaseText(const EndpointAutoConfigProgress& progress);
// "tried <label>: <proof>, …", empty without attempts.
std::string proofSummaryText(const EndpointAutoConfigStatus& status);

// ---- Endpoint choice -----------------------------------------------------------------------

// The first default entry, else the first entry; null for an empty list.
const AudioEndpointEntry* preferredEndpoint(const std::vector<AudioEndpointEntry>& endpoints);
// Finds the stored choice again by its identity or, when that is gone, by a name exactly one
// entry has; rewrites the stored choice when it changed.
EndpointSelectionResolution reconcileEndpointSelection(EndpointSelection& selection,
                                                       const std::vector<AudioEndpointEntry>& endpoints);

}  // namespace tallomir::windows
