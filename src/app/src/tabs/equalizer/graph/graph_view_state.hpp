#pragma once
// The graph's view: its constraints {minHz, maxHz, minDb, maxDb}, the display grid and the caches
// it keeps on it, the viewport with its limits and zoom limits, and the display smoothing. UI thread only.
#include <array>
#include <cstdint>
#include <vector>

#include "graph/graph_viewport.hpp"

namespace zemb::equalizer {

class GraphViewState {
public:
    std::array<float, 4>& constraints() { return constraints_; }
    const std::array<float, 4>& constraints() const { return constraints_; }
    std::vector<float>& displayGrid() { return displayGrid_; }
    const std::vector<float>& displayGrid() const { return displayGrid_; }
    bool& curvesDirty() { return curvesDirty_; }
    bool curvesDirty() const { return curvesDirty_; }
    bool& attachedLevelsValid() { return attachedLevelsValid_; }
    bool attachedLevelsValid() const { return attachedLevelsValid_; }
    GraphViewport& viewport() { return viewport_; }
    const GraphViewport& viewport() const { return viewport_; }
    std::array<float, 4>& viewportLimits() { return viewportLimits_; }
    const std::array<float, 4>& viewportLimits() const { return viewportLimits_; }
    std::array<float, 4>& zoomLimits() { return zoomLimits_; }
    const std::array<float, 4>& zoomLimits() const { return zoomLimits_; }
    std::int32_t& displaySmoothingIdx() { return displaySmoothingIdx_; }
    std::int32_t displaySmoothingIdx() const { return displaySmoothingIdx_; }

private:
    std::array<float, 4> constraints_{};
    std::vector<float> displayGrid_{};
    bool curvesDirty_ = true;
    bool attachedLevelsValid_ = false;
    GraphViewport viewport_ = kDefaultGraphViewport;
    std::array<float, 4> viewportLimits_{20.0f, 20000.0f, -100.0f, 100.0f};
    std::array<float, 4> zoomLimits_{0.25f, 10.0f, 1.0f, 200.0f};
    std::int32_t displaySmoothingIdx_ = 0;
};

}  // namespace zemb::equalizer
