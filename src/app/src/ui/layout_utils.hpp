// Pure layout helpers of the views: two-pane splits with clamped ratios and minimum sizes, the
// switch of band tables to compact rows, and column edges on whole pixels.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zemb {

struct SplitSpec {
    float total = 0;     // the length to divide, px
    float gap = 0;       // space between the panes (negative counts as 0)
    float minFirst = 0;  // smallest sizes of the panes (negative counts as 0)
    float minSecond = 0;
    float defaultRatio = 0.5f;  // used when the requested ratio is not finite
};

struct SplitResult {
    float first = 0;
    float second = 0;
    float ratio = 0.5f;  // the first pane's share of the available length
};

struct CompactRowRules {
    bool autoCompact = true;
    int32_t autoCompactThreshold = 20;
    float compactMinWidth = 150;
    float comfortableMinWidth = 200;
};

// A stored ratio clamped to 0.05..0.95; a ratio that is not finite gives the (clamped) fallback.
float clampSplitRatio(float ratio, float fallback);
SplitResult computeSplit(float ratio, const SplitSpec& layout);
// The ratio a dragged divider position gives, respecting the minimums.
float splitRatioOf(float firstLength, const SplitSpec& layout);
bool useCompactBandRows(int32_t bandDensity, int32_t bandCount, float availableWidth, const CompactRowRules& rules);
float minimumBandTableWidth(bool compact, const CompactRowRules& rules);
// n + 1 non-decreasing whole-pixel edges for n weights.
std::vector<float> weightedEdges(float start, float length, std::span<const float> weights);
// count + 1 edges at whole-pixel steps.
std::vector<float> equalEdges(float start, float step, int32_t count);

}  // namespace zemb
