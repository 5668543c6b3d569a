#pragma once
// How a band table lists its bands: by frequency, each row in the colour and with the label of the
// graph's highlighted frequency region its band lies in, as the graph's band handles are drawn.
#include <cstdint>
#include <string>
#include <vector>

#include "dsp/eq_band.hpp"

namespace zemb {

struct GraphLabelSettings;

// Band indices by ascending frequency (equal frequencies in no defined order).
std::vector<std::int32_t> bandsByFrequency(const std::vector<EQBand>& bands);

// How each row of the table looks by its band's frequency region: the region's colour made opaque
// (light grey outside every region), the region's label ("" outside), and whether the row is
// grouped with the row above or below (same colour).
struct BandRowLook {
    std::uint32_t color = 0xFFB4B4B4u;
    std::string regionLabel;
    bool joinsAbove = false;
    bool joinsBelow = false;
};
// One look per entry of `order` (band indices as listed), in that order.
std::vector<BandRowLook> bandRowLooks(const std::vector<EQBand>& bands, const std::vector<std::int32_t>& order,
                                      const GraphLabelSettings& labels);

}  // namespace zemb
