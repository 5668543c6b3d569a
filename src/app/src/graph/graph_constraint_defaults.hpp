#pragma once
// The process-wide default limits of the Equalizer graph's view: what "Reset to defaults" returns
// to and what a managed installation may set. UI thread only.

#include "graph/graph_viewport.hpp"

namespace zemb {

// The limits before anything set them.
inline constexpr GraphViewport kBuiltInGraphConstraints{20.0f, 20000.0f, -100.0f, 100.0f};

void setGraphConstraintDefaults(const GraphViewport& limits);
const GraphViewport& graphConstraintDefaults();

}  // namespace zemb
