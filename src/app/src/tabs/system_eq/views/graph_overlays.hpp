#pragma once
// The graph's overlays from the effect tiles, the noise tile and the resonance panel. UI thread.
#include <vector>

#include "graph/eq_graph_frame.hpp"
#include "graph/graph_capture_curve.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/views/graph_panel_state.hpp"
#include "ui/scene2d.hpp"
#include "ui/theme.hpp"

namespace zemb::system_eq {

// The played test signal's spectrum as the curve "Noise" (and a frame in 1/60 s) while it plays
// or the probe sounds.
void addNoiseSpectrumCurve(SystemEQTab& tab, std::vector<float>& spectrum, std::vector<GraphCurveInput>& curves);
// The marks under the curves: the frequency axis's entry lines, the highlighted frequency regions,
// the resonances found and the test signal's regions, with the region being dragged out and the
// probe tone's band highlighted.
void drawGraphMarkers(const SystemEQTab& tab, const GraphPanelState& state, Scene2D& scene,
                      const EQGraphLayout& layout, const Theme& theme);
// The convolution's wet and dry paths while its tile is pointed at, the crossfeed's while its section is.
void drawEffectOverlays(const SystemEQTab& tab, Scene2D& scene, const EQGraphLayout& layout,
                        const GraphViewport& viewport, const Theme& theme);

// The selected profile's temporary targets, inside the plot's clip, displayed as the measurement
// is; the state keeps them as screenshot curves until the next frame.
void drawTemporaryTargets(SystemEQTab& tab, GraphPanelState& state, Scene2D& scene, const EQGraphLayout& layout,
                          const Theme& theme);
// Their label strip; true while it is pointed at (the graph then takes no pointer input).
bool drawTemporaryTargetLabels(SystemEQTab& tab, GraphPanelState& state, const EQGraphLayout& layout,
                               const Theme& theme);

}  // namespace zemb::system_eq
