#include "graph/band_row_looks.hpp"

#include <algorithm>

#include "graph/graph_display_settings.hpp"

namespace zemb {

std::vector<std::int32_t> bandsByFrequency(const std::vector<EQBand>& bands) {
    std::vector<std::int32_t> order(bands.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i);
    std::sort(order.begin(), order.end(),
              [&](std::int32_t a, std::int32_t b) { return bands[a].freqHz < bands[b].freqHz; });
    return order;
}

std::vector<BandRowLook> bandRowLooks(const std::vector<EQBand>& bands, const std::vector<std::int32_t>& order,
                                      const GraphLabelSettings& labels) {
    std::vector<BandRowLook> looks(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        RegionAtFrequency region = regionAtFrequency(labels, bands[order[k]].freqHz);
        looks[k].color = region.color | 0xFF000000u;
        looks[k].regionLabel = std::move(region.label);
    }
    for (std::size_t k = 1; k < looks.size(); ++k) {
        looks[k].joinsAbove = looks[k - 1].joinsBelow = looks[k].color == looks[k - 1].color;
    }
    return looks;
}

}  // namespace zemb
