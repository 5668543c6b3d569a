#include "sources/source_registry_edits.hpp"
#include <nlohmann/json.hpp>

namespace zemb {

bool setReviewerTargetMetadata(SourceRegistryStore& store, std::string_view targetId, std::optional<RigFamily> rig,
                               std::optional<DeviceKind> category, std::string& error) {
    bool found = false;
    const bool saved = store.update(
        [&](SourceRegistryState& state) {
            for (ReviewerTarget& target : state.targets) {
                if (target.id != targetId) continue;
                found = true;
                if (rig) target.rig = *rig;
                if (category) target.category = *category;
                target.metadataOverridden = true;
                return true;
            }
            return false;
        },
        error);
    if (saved && !found) error = "No reviewer target " + std::string(targetId) + " in the registry";
    return saved && found;
}

bool setComparisonRig(SourceRegistryStore& store, RigFamily rig, std::string& error) {
    return store.update(
        [&](SourceRegistryState& state) {
            if (state.comparisonRig == rig) return false;
            state.comparisonRig = rig;
            return true;
        },
        error);
}

}  // namespace zemb
