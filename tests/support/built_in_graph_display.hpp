#pragma once
// The graph display document the program falls back on when no installation default is there to
// read: the default look of the graph tests and pictures.

#include "graph/graph_display_json.hpp"
#include "graph/graph_display_settings.hpp"
#include "storage/shipped_defaults.hpp"

#include <nlohmann/json.hpp>

namespace zemb {

inline const nlohmann::json& builtInGraphDisplayDocument() {
    static const nlohmann::json document =
        loadShippedDefaults("/nonexistent/bootstrap.json", [](const nlohmann::json& d) {
            GraphDisplaySettings s;
            return loadGraphDisplaySettings(d, s);
        }).graphDisplay;
    return document;
}

}  // namespace zemb
