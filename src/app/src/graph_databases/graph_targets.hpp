#pragma once
// The targets and preference bounds a graph database publishes, read as one step of indexing:
// every file the configuration script lists, with the database's diffuse-field curves marked,
// and bounds rebased onto the declared diffuse-field target. Missing or inconsistent files
// become notes; nothing here fails indexing.

#include "graph_databases/graph_indexing.hpp"

#include <string>

namespace zemb {

// Appends to the catalog's targets and notes; exceptions of the fetcher pass through.
void readGraphTargets(SourceCatalog& catalog, const std::string& siteUrl, const std::string& dataFolder,
                      const std::string& configText, const TextFetcher& fetcher);

}  // namespace zemb
