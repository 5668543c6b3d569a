#pragma once
// The screen rectangle of one drawn source row and the canonical address of its source. The
// sources panel lists the rows of the current frame; calibration drops look the source up there.
#include <span>
#include <string>

namespace zemb {

struct SourceDropTarget {
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    std::string sourceUrl;  // canonical

    // Edges included.
    bool contains(float x, float y) const { return x >= minX && x <= maxX && y >= minY && y <= maxY; }
};

// The first target under (x, y), or null.
inline const SourceDropTarget* sourceDropTargetAt(std::span<const SourceDropTarget> targets, float x, float y) {
    for (const SourceDropTarget& target : targets)
        if (target.contains(x, y)) return &target;
    return nullptr;
}

}  // namespace zemb
