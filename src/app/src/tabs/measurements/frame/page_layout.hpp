#pragma once
// The Measurements page's four resizable panes: the ratios remembered in layout.json and the
// whole-pixel pane sizes the splits give for a page.
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ui/layout_utils.hpp"

namespace zemb {

inline constexpr const char* kPageLayoutDocumentName = "layout.json";
inline constexpr int kPageLayoutVersion = 2;

struct PageRatios {
    float libraryRatio = 0.52f;       // library column's share of the page width
    float sourceColumnRatio = 0.48f;  // left column's share of the library width
    float sourcesRatio = 0.42f;       // sources panel's share of the left column's height
    float previewRatio = 0.75f;       // preview's share of the detail column's height
};

// The four splits of the page (minimums scaled by the interface scale).
struct PageSplits {
    static SplitSpec main(float width, float gap);
    static SplitSpec libraryColumns(float libraryWidth, float gap);
    static SplitSpec detailColumn(float height, float gap);
    static SplitSpec leftColumn(float libraryHeight, float gap);
};

// Whole-pixel sizes of the two panes of one split: the first rounded and at least 1, the second
// what remains after the gap, at least 1.
struct PanePair {
    float first = 1;
    float second = 1;
};
PanePair splitPanes(float ratio, const SplitSpec& split);

// The ratios of a parsed document, starting from `current`; anything but an object keeps them.
// Mistyped members keep their current value; every ratio is clamped. A document of version 1
// whose preview ratio is the old one third gets the default preview ratio.
PageRatios readPageLayout(const nlohmann::json& document, PageRatios current);
nlohmann::json pageLayoutDocument(const PageRatios& ratios);

// Reads layout.json; a missing or unreadable file keeps `current`.
PageRatios loadPageLayout(const std::filesystem::path& path, PageRatios current);
// Writes layout.json atomically (the old file stays whole when writing fails); never throws.
bool savePageLayout(const std::filesystem::path& path, const PageRatios& ratios, std::string& error);

}  // namespace zemb
