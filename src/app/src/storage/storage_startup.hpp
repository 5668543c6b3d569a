#pragma once
// The first step of the windowed program's start-up: find the locations in force, carry out a
// relocation requested for this start, migrate the files of older releases once, create the
// folder layout, rewrite the locator, apply outstanding reference rewrites and split two
// documents that older releases kept whole.
//
// Runs once on the main thread before any other thread uses storage.
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/storage_locations.hpp"
#include "storage/storage_migration.hpp"

namespace zemb::storage {

// How the split of an older combined Input Correction presets file reads one preset object: the
// preset read over the defaults and written back whole. It raises for a preset it cannot read.
using InputCorrectionPresetReader = std::function<nlohmann::json(const nlohmann::json&)>;

// False: the program must not start, `error` says why. True with a non-empty `error`: the
// program starts with the locations in force but a requested relocation failed. Without a preset
// reader the split copies the presets as they stand.
bool initialize(const StorageRoots& roots, std::string& error, const InputCorrectionPresetReader& readPreset = {});

// The (older location, new location) pairs of the one-time migration of older releases' files.
std::vector<RootPair> legacyMigrationList(const StorageRoots& roots, const StorageLocations& locations);

}  // namespace zemb::storage
