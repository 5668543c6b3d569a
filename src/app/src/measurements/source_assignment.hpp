#pragma once
// Choosing the source of a measurement and keeping the user's edits across later
// conversions. The list of sources offered to the user, and the two member
// operations of Measurement (assignSource, freezeSourceAdjustment) live here.

#include "measurements/measurement.hpp"
#include "sources/source_registry_state_fwd.hpp"

#include <string>
#include <vector>

namespace zemb {

// One entry of a source selector.
struct ComparisonSourceChoice {
    std::string url;  // canonical; empty for "None"
    std::string label;
    RigFamily rig = RigFamily::Unknown;  // base rig
};

// "None" first, then the registered sources by label (ASCII case-insensitive),
// then the current URL when it is not registered.
std::vector<ComparisonSourceChoice> listComparisonSources(const SourceRegistryState& registry,
                                                          std::string_view currentUrl);
// The choice whose address is the canonical form of `url`; the first ("None") when none is.
int comparisonSourceIndex(const std::vector<ComparisonSourceChoice>& choices, std::string_view url);

// freezeSourceAdjustment against the store's current snapshot.
bool freezeSourceAdjustment(Measurement& measurement);

}  // namespace zemb
