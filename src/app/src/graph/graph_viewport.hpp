#pragma once
// The visible frequency and level ranges of a graph.

namespace zemb {

struct GraphViewport {
    float minHz = 20.0f;
    float maxHz = 20000.0f;
    float minDb = -30.0f;
    float maxDb = 30.0f;
};

// Where a graph starts and what a reset returns to.
inline constexpr GraphViewport kDefaultGraphViewport{20.0f, 20000.0f, -20.0f, 20.0f};

}  // namespace zemb
