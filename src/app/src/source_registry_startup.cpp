#include "source_registry_startup.hpp"

#include "calibration/calibration_sets.hpp"
#include "graph_databases/graph_indexing.hpp"
#include "graph_databases/graph_site_discovery.hpp"
#include "sources/source_registry_file.hpp"
#include "sources/source_registry_state.hpp"

#include <exception>
#include <nlohmann/json.hpp>

namespace zemb {

bool loadSourceRegistryAtStart(SourceRegistryStore& store, const storage::StorageLocations& locations,
                               std::string& error, std::vector<TrustedFeedKey> trustedKeys,
                               bool acceptDevelopmentKeys) {
    CalibrationSets sets(&store);
    CalibrationOpenOptions options;
    options.trustedKeys = std::move(trustedKeys);
    options.acceptDevelopmentKeys = acceptDevelopmentKeys;
    // A first start measures against the main graph database (IEC 711) and the built-in B&K 5128
    // one, whose older registries' targets are upgraded as they are read.
    options.defaultIec711Url = "https://" + graphDirectorySettings().host + "/";
    options.default5128Url = builtIn5128DatabaseUrl();
    options.builtInDatabaseUrl = builtIn5128DatabaseUrl();
    return sets.load(sourceRegistryPaths(locations), options, error);
}

bool openShippedSourceCalibration(SourceRegistryStore& store, const nlohmann::json& document, std::string& error) {
    try {
        SourceRegistryState reference;
        readSourceRegistryState(document, reference, builtIn5128DatabaseUrl());
        return store.open(std::move(reference), error);
    } catch (const std::exception& failure) {
        error = std::string("Shipped source calibration unusable: ") + failure.what();
        return false;
    }
}

}  // namespace zemb
