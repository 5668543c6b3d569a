/*
 * Copies the frequency entries and lifts the line width of those on the viewport's lower or upper
 * bound above the widest, so the label layout ranks them first.
 */
#include "tabs/system_eq/views/axis_end_labels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zemb::system_eq {

namespace {

// Equal within the rounding the label layout allows at the range's edges.
bool atEdge(float hz, float edge) {
    // Relative, so about 0.019 Hz at 20 kHz.
    const float tolerance = std::max(std::fabs(edge), std::fabs(hz)) * 8.0f * std::numeric_limits<float>::epsilon();
    return std::fabs(hz - edge) <= tolerance;
}

}  // namespace

void labelEntriesKeepingAxisEnds(std::span<const FrequencyAxisEntry> entries, const GraphViewport& viewport,
                                 std::vector<FrequencyAxisEntry>& out) {
    out.assign(entries.begin(), entries.end());
    std::int32_t highest = 0;
    for (const FrequencyAxisEntry& entry : out) highest = std::max(highest, entry.lineWidth);
    // With widths 1, 2 and 3, an entry on a bound gets 4.
    for (FrequencyAxisEntry& entry : out)
        if (atEdge(entry.hz, viewport.minHz) || atEdge(entry.hz, viewport.maxHz)) entry.lineWidth = highest + 1;
}

}  // namespace zemb::system_eq
