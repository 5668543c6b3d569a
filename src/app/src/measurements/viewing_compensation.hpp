#pragma once
// Showing a measurement in the rig it was measured on or, with viewing
// compensation on, as if measured on the other reference rig; and the temporary
// comparison targets a System EQ tab shows on a profile's graph. The shared
// measurement is never changed: a viewed copy is derived and kept until its key
// (rig, switch, source preparation, registry) changes. UI thread.

#include "measurements/measurement.hpp"
#include "sources/source_registry_state.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zemb {

// The registry state a view was derived under.
struct ViewingCompensationCache {
    std::shared_ptr<const SourceRegistryState> registry;
    SourceRegistryState view;
};

// A target curve with optional preference bounds (one value per frequency).
struct ComparisonTarget {
    Measurement measurement;
    std::vector<float> lowerDb;
    std::vector<float> upperDb;
};

struct TemporaryTargetEntry {
    std::int64_t handle = 0;
    std::string id;
    ComparisonTarget target;
    std::shared_ptr<Measurement> viewed;
    std::vector<float> viewedLowerDb;
    std::vector<float> viewedUpperDb;
};

// One per System EQ tab.
class TemporaryTargetSet {
public:
    TemporaryTargetSet();

    // Handle of the new target, 0 when refused.
    std::int64_t add(const std::string& key, const ComparisonTarget& target);
    bool remove(const std::string& key, std::int64_t handle);
    void removeAll(const std::string& key);
    // Brings the key's views up to date and returns its entries.
    std::vector<TemporaryTargetEntry>& refreshViews(const std::string& key, RigFamily rig, bool compensate,
                                                    const std::shared_ptr<const SourceRegistryState>& registry);

    std::int64_t nextHandle = 1;
    std::string idPrefix;
    ViewingCompensationCache viewing;
    std::map<std::string, std::vector<TemporaryTargetEntry>> targets;
};

// --- Rig helpers -------------------------------------------------------------------------

// The rig a measurement is to be shown in: the other reference rig when compensating.
RigFamily compensationTargetRig(RigFamily rig, bool compensate);
// "5128 Comp." for the 711 family, "711 Comp." for the 5128 family, else empty.
std::string viewingCompensationLabel(RigFamily rig);
// "711" for 1, "5128" for 2, else empty.
std::string rigShortName(RigFamily rig);

// Replaces `measurement` by a newly derived view when its view key changed; true then.
bool applyViewingCompensation(ViewingCompensationCache& cache, std::shared_ptr<Measurement>& measurement, RigFamily rig,
                              bool compensate, const std::shared_ptr<const SourceRegistryState>& registry,
                              bool assignRig);

}  // namespace zemb
