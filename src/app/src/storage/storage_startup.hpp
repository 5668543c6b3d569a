#pragma once
// The first step of the windowed program's start-up: find the locations in force, carry out a
// relocation requested for this start, migrate the files of older releases once, create the
// folder layout, rewrite the locator, apply outstanding reference rewrites and split two
// documents that older releases kept whole.
//
// Runs once on the main thread before any other thread uses storage.
#include <string>
#include <vector>

#include "storage/storage_locations.hpp"
#include "storage/storage_migration.hpp"

namespace zemb::storage {

// False: the program must not start, `error` says why. True with a non-empty `error`: the
// program starts with the locations in force but a requested relocation failed.
bool initialize(const StorageRoots& roots, std::string& error);

// The (older location, new location) pairs of the one-time migration of older releases' files.
std::vector<RootPair> legacyMigrationList(const StorageRoots& roots, const StorageLocations& locations);

}  // namespace zemb::storage
