/*
 * Computes the sizes of the page's split panes and converts the divider ratios to and from a JSON
 * document. PageSplits describes each split, and splitPanes turns a ratio and such a description
 * into pixel sizes. On loading, values pass through readPageLayout, which keeps the caller's
 * current ratios wherever the document offers nothing usable. Saving writes the same keys back
 * with a version number that steers how later reads treat old defaults.
 */
#include "tabs/measurements/frame/page_layout.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "storage/json_files.hpp"
#include "ui/font_roles.hpp"

namespace zemb {
namespace {

// Only the minimum sizes are scaled here; total and gap are passed on as given, so callers supply
// them in final pixels.
SplitSpec makeSplit(float total, float gap, float minFirst, float minSecond, float defaultRatio) {
    return SplitSpec{total, gap, scalePx(minFirst), scalePx(minSecond), defaultRatio};
}

// A missing or non-numeric value keeps the current ratio untouched; a number goes through
// clampSplitRatio first.
float ratioMember(const nlohmann::json& document, const char* key, float current, float fallback) {
    const auto it = document.find(key);
    if (it == document.end() || !it->is_number()) return current;
    return clampSplitRatio(it->get<float>(), fallback);
}

}  // namespace

// The default ratios 0.52, 0.48 and 0.42 of these splits recur as literals in readPageLayout and
// must be changed in both places.
SplitSpec PageSplits::main(float width, float gap) { return makeSplit(width, gap, 560, 420, 0.52f); }
SplitSpec PageSplits::libraryColumns(float libraryWidth, float gap) {
    return makeSplit(libraryWidth, gap, 300, 260, 0.48f);
}
SplitSpec PageSplits::detailColumn(float height, float gap) { return makeSplit(height, gap, 180, 110, 0.25f); }
SplitSpec PageSplits::leftColumn(float libraryHeight, float gap) {
    return makeSplit(libraryHeight, gap, 150, 180, 0.42f);
}

// The first pane is rounded to whole pixels and the second takes the rest, so no stray pixel
// appears between them. With total 1000, gap 8 and a first size of 515.8, the panes are 516 and
// 476. Each is at least 1, so in a tiny area their sum can exceed the total; a negative gap counts
// as 0.
PanePair splitPanes(float ratio, const SplitSpec& split) {
    const SplitResult result = computeSplit(ratio, split);
    PanePair panes;
    panes.first = std::max(std::round(result.first), 1.0f);
    panes.second = std::max(split.total - panes.first - std::max(split.gap, 0.0f), 1.0f);
    return panes;
}

// A document without an integer version counts as version 1. There a preview ratio within 0.001 of
// one third becomes 0.75, so 0.3333 is replaced, while under another version it stays as read.
PageRatios readPageLayout(const nlohmann::json& document, PageRatios current) {
    if (!document.is_object()) return current;
    PageRatios ratios;
    ratios.libraryRatio = ratioMember(document, "libraryRatio", current.libraryRatio, 0.52f);
    ratios.sourceColumnRatio = ratioMember(document, "sourceColumnRatio", current.sourceColumnRatio, 0.48f);
    ratios.sourcesRatio = ratioMember(document, "sourcesRatio", current.sourcesRatio, 0.42f);
    ratios.previewRatio = ratioMember(document, "previewRatio", current.previewRatio, 0.75f);
    int version = 1;
    if (const auto it = document.find("version"); it != document.end() && it->is_number_integer())
        version = it->get<int>();
    // The first layout kept the preview at a third of the column; that default became three quarters.
    if (version == 1 && std::fabs(ratios.previewRatio - 1.0f / 3.0f) < 0.001f) ratios.previewRatio = 0.75f;
    return ratios;
}

// The keys must match those readPageLayout looks up; a renamed key would silently fall back to the
// current ratio.
nlohmann::json pageLayoutDocument(const PageRatios& ratios) {
    return nlohmann::json{{"version", kPageLayoutVersion},
                          {"libraryRatio", static_cast<double>(ratios.libraryRatio)},
                          {"sourceColumnRatio", static_cast<double>(ratios.sourceColumnRatio)},
                          {"sourcesRatio", static_cast<double>(ratios.sourcesRatio)},
                          {"previewRatio", static_cast<double>(ratios.previewRatio)}};
}

// Any read status but Ok, whatever the cause, returns the current ratios without a report.
PageRatios loadPageLayout(const std::filesystem::path& path, PageRatios current) {
    const JsonDocumentRead read = readJsonDocument(path);
    return read.status == JsonReadStatus::Ok ? readPageLayout(read.value, current) : current;
}

bool savePageLayout(const std::filesystem::path& path, const PageRatios& ratios, std::string& error) {
    try {
        return writeTextFile(path, pageLayoutDocument(ratios).dump(2), error);
    } catch (const std::exception& e) {
        // Building or writing the document may throw; callers get false and the message instead of
        // an exception.
        error = e.what();
        return false;
    }
}

}  // namespace zemb
