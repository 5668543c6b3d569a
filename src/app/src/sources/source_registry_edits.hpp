#pragma once
// The registry changes the tabs make, each one whole step under the store's writers' lock (so a
// change made meanwhile by another writer is never lost): a reviewer target's rig and category
// as the user sets them, and the comparison rig.

#include "sources/source_registry_store.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zemb {

// Sets the rig and/or the category of the authored reviewer target `targetId` and marks its
// metadata as the user's, then saves. False with "No reviewer target <id> in the registry" when
// the authored registry has no such target, or with the store's error.
bool setReviewerTargetMetadata(SourceRegistryStore& store, std::string_view targetId, std::optional<RigFamily> rig,
                               std::optional<DeviceKind> category, std::string& error);

// Sets the rig that converted measurements and targets are compared on; saves nothing when it
// already is that rig.
bool setComparisonRig(SourceRegistryStore& store, RigFamily rig, std::string& error);

}  // namespace zemb
