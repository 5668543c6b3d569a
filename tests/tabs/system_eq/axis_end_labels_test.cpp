// The frequency values under the System EQ graph keep the ends of the visible range where the
// labels crowd: at the program's first window the plot is about 400 px wide, and the built-in
// entries' "13k" and "20k" collide.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "built_in_graph_display.hpp"
#include "graph/eq_graph.hpp"
#include "graph/graph_display_settings.hpp"
#include "tabs/system_eq/views/axis_end_labels.hpp"

namespace zemb {
namespace {

// The labels placed under a plot `width` px wide, each character 7 px wide.
std::vector<std::string> placedLabels(std::span<const FrequencyAxisEntry> entries, float width,
                                      const GraphViewport& viewport) {
    EQGraphLayout layout;
    layout.x = 0.0f;
    layout.y = 0.0f;
    layout.width = width;
    layout.height = 300.0f;
    const TextMeasure measure = [](std::string_view text) { return 7.0f * float(text.size()); };
    std::vector<std::string> texts;
    for (const FrequencyLabelPlacement& label : layoutFrequencyLabels(entries, layout, viewport, measure, 6.0f))
        texts.push_back(label.text);
    return texts;
}

TEST(SystemEqAxisEndLabels, TheRangesEndsAreLabelledWhereTheLabelsCrowd) {
    GraphDisplaySettings display;
    loadGraphDisplaySettings(builtInGraphDisplayDocument(), display);
    const std::vector<FrequencyAxisEntry>& entries = display.frequencyAxis.labels;
    struct Case {
        GraphViewport viewport;
        const char* first;
        const char* last;
    };
    // The full range, and a zoomed range whose ends are entries.
    const Case cases[] = {{{20.0f, 20000.0f, -20.0f, 20.0f}, "20", "20k"},
                          {{50.0f, 16000.0f, -20.0f, 20.0f}, "50", "16k"}};
    for (const Case& c : cases) {
        for (float width : {380.0f, 420.0f, 480.0f}) {
            std::vector<FrequencyAxisEntry> kept;
            system_eq::labelEntriesKeepingAxisEnds(entries, c.viewport, kept);
            const std::vector<std::string> texts = placedLabels(kept, width, c.viewport);
            ASSERT_GE(texts.size(), 3u) << width;
            EXPECT_EQ(texts.front(), c.first) << c.viewport.maxHz << " at " << width;
            EXPECT_EQ(texts.back(), c.last) << c.viewport.maxHz << " at " << width;
        }
    }
    // Without the ends ranked first, the full range's labels stop short of 20 kHz at this width.
    EXPECT_EQ(placedLabels(entries, 400.0f, {20.0f, 20000.0f, -20.0f, 20.0f}).back(), "13k");
    // A range whose ends are no entries is labelled as before.
    const GraphViewport between{30.0f, 15000.0f, -20.0f, 20.0f};
    std::vector<FrequencyAxisEntry> kept;
    system_eq::labelEntriesKeepingAxisEnds(entries, between, kept);
    for (float width : {380.0f, 420.0f, 480.0f})
        EXPECT_EQ(placedLabels(kept, width, between), placedLabels(entries, width, between)) << width;
}

}  // namespace
}  // namespace zemb
