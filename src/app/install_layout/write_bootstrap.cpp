// Writes the installation's curated-defaults file, assets/content/bootstrap.json, from the
// default documents the program carries, so that a build laid out beside the program starts
// exactly as an installed copy does: the default theme as the shipped named theme and the
// default graph display settings.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "product_version.hpp"
#include "storage/embedded_defaults.hpp"
#include "storage/json_files.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_bootstrap <bootstrap.json>\n");
        return 2;
    }
    using nlohmann::json;
    const json bootstrap = {
        {"schema", 1},
        {"contentApi", 1},
        {"product", "zembroline"},
        {"version", zemb::kProductRelease},
        {"compatibility",
         {{"contentApi", 1},
          {"requiredCapabilities", json::array()},
          {"minApp", "1.0.0"},
          {"maxAppExclusive", "2.0.0"}}},
        {"entries", json::array({
                        {{"id", "zembroline.defaults.theme"},
                         {"area", "Themes"},
                         {"file", "Zembroline Dark.json"},
                         {"value", json::parse(zemb::defaultThemeText())}},
                        {{"id", "zembroline.defaults.graph-display"},
                         {"area", "Settings"},
                         {"file", "graph_display.json"},
                         {"value", json::parse(zemb::defaultGraphDisplayText())}},
                    })},
    };
    std::string error;
    if (!zemb::writeJsonFile(zemb::utf8ToPath(argv[1]), bootstrap, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
