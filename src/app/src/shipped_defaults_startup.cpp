/*
 * Reads the bootstrap document below the installation folder and lets a callback take the graph
 * display settings out of it. Problem text goes to SDL's log and to the program log, and the
 * defaults are returned either way.
 */
#include "shipped_defaults_startup.hpp"

#include "graph/graph_display_json.hpp"
#include "logging/logger.hpp"

#include <SDL.h>

namespace zemb {

ShippedDefaults loadShippedDefaultsAtStart(const std::filesystem::path& installation,
                                           GraphDisplaySettings& graphDisplay) {
    ShippedDefaults shipped = loadShippedDefaults(
        installation / "assets" / "content" / "bootstrap.json",
        [&](const nlohmann::json& document) { return loadGraphDisplaySettings(document, graphDisplay); });
    if (!shipped.problems.empty()) {
        SDL_Log("Shipped defaults: %s", shipped.problems.c_str());
        logging::write(LogLevel::Warn, "storage", "Shipped defaults: " + shipped.problems);
    }
    return shipped;
}

}  // namespace zemb
