#include "source_registry_startup.hpp"

#include "calibration/calibration_sets.hpp"
#include "sources/source_registry_file.hpp"

namespace zemb {

bool loadSourceRegistryAtStart(SourceRegistryStore& store, const storage::StorageLocations& locations,
                               std::string& error, std::vector<TrustedFeedKey> trustedKeys,
                               bool acceptDevelopmentKeys) {
    CalibrationSets sets(&store);
    CalibrationOpenOptions options;
    options.trustedKeys = std::move(trustedKeys);
    options.acceptDevelopmentKeys = acceptDevelopmentKeys;
    return sets.load(sourceRegistryPaths(locations), options, error);
}

}  // namespace zemb
