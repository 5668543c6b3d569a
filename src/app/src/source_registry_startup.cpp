#include "source_registry_startup.hpp"

#include "calibration/calibration_sets.hpp"
#include "sources/source_registry_file.hpp"

namespace zemb {

bool loadSourceRegistryAtStart(SourceRegistryStore& store, const storage::StorageLocations& locations,
                               std::string& error) {
    CalibrationSets sets(&store);
    return sets.load(sourceRegistryPaths(locations), {}, error);
}

}  // namespace zemb
