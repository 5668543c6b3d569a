#pragma once
// Finding the devices two indexed databases both list: at most one pair of entries per device
// identity, with a note for every refused or collapsed candidate. Pure; any thread, as long as
// nobody changes the catalogs meanwhile.

#include "graph_databases/graph_indexing.hpp"

#include <string>
#include <vector>

namespace zemb {

struct DevicePair {
    CatalogEntry firstEntry;
    CatalogEntry secondEntry;
    float weight = 0.0f;    // 1.0 for a named variant, 0.65 for the plain device
    std::string deviceKey;  // the shared device identity
};

struct DevicePairing {
    std::vector<DevicePair> pairs;   // in ascending order of the device identity
    std::vector<std::string> notes;  // in the order they arose
};

DevicePairing pairCatalogDevices(const SourceCatalog& first, const SourceCatalog& second);

}  // namespace zemb
