// The band-type ring as the graphs draw it: a disc around the band's handle with the filter types'
// short names, the band's current type in the accent colour.
#pragma once

#include "dsp/eq_band.hpp"
#include "ui/theme.hpp"

namespace zemb {
class Scene2D;
}

namespace zemb::widgets {

// Centre in the scene's coordinates.
void drawBandTypeRing(Scene2D& scene, const Theme& theme, float centerX, float centerY, EQFilterType current);

}  // namespace zemb::widgets
