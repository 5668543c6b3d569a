#pragma once
// The installation's shipped defaults as start-up reads them: what is wrong with them is said,
// and start-up goes on with what loaded. UI thread only.
#include "graph/graph_display_settings.hpp"
#include "storage/shipped_defaults.hpp"

#include <filesystem>

namespace zemb {

// Loads the bootstrap of `installation`; the graph display default that loads is read into
// `graphDisplay`. Problems are printed and logged as a warning under "storage".
ShippedDefaults loadShippedDefaultsAtStart(const std::filesystem::path& installation,
                                           GraphDisplaySettings& graphDisplay);

}  // namespace zemb
