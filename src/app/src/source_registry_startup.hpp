#pragma once
// The start-up load of the user's source registry, so that the tabs' saves have files to write,
// and of the registry the installation ships as its training reference.

#include "sources/source_registry_store.hpp"
#include "storage/storage_locations.hpp"
#include "updates/signed_envelope.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace zemb {

// Loads the registry and its two calibration files from the Measurements section of `locations`
// into `store`, trained from the calibrations; a first start seeds the two reference slots, and
// registries before schema 3 are upgraded for the built-in B&K 5128 database. False with a
// sentence when the registry file
// cannot be used: the store then keeps the registry it had and refuses saves, so the file is
// never overwritten. Imported calibrations stay trusted only where their signed files still
// verify against `trustedKeys`.
bool loadSourceRegistryAtStart(SourceRegistryStore& store, const storage::StorageLocations& locations,
                               std::string& error, std::vector<TrustedFeedKey> trustedKeys = {},
                               bool acceptDevelopmentKeys = false);

// Installs the registry the installation ships (`document`, a registry document) as the
// training reference of `store`. False with a sentence when it cannot be read or installed.
bool openShippedSourceCalibration(SourceRegistryStore& store, const nlohmann::json& document, std::string& error);

}  // namespace zemb
