#pragma once
// One curve of a graph screenshot's snapshot and its capture id: an identity that stays the same
// for the same content across snapshots, so that a stored screenshot session finds its curves again.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zemb {

struct GraphCaptureCurve {
    std::string id;  // may be left empty for graphCaptureId to derive
    std::string name;
    std::vector<float> frequencies;
    std::vector<float> levels;
    std::uint32_t color = 0;  // red in the lowest byte
    bool visible = false;
    bool target = false;
    float offsetDb = 0.0f;
    float tiltDbPerOctave = 0.0f;
    std::vector<float> lowerBound;
    std::vector<float> upperBound;
    std::int32_t smoothing = 0;
    std::optional<std::vector<float>> compensation;
};

// The curve's id when set; otherwise "capture:" and a 64-bit hash of its name, points, offset and
// tilt (colours, visibility, bounds, smoothing and compensation do not count).
std::string graphCaptureId(const GraphCaptureCurve& curve);

}  // namespace zemb
