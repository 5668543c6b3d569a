#pragma once
// Which band of the edited preset is selected, dragged, hovered, highlighted, peeked at with Ctrl
// or shows its type ring, shared by the bands tile and the graph. UI thread only.
#include <cstdint>

namespace zemb::equalizer {

class BandMarks {
public:
    std::int32_t& selectedBand() { return selectedBand_; }
    std::int32_t selectedBand() const { return selectedBand_; }
    std::int32_t& activeBandRow() { return activeBandRow_; }
    std::int32_t activeBandRow() const { return activeBandRow_; }
    bool& bandDragActive() { return bandDragActive_; }
    bool bandDragActive() const { return bandDragActive_; }
    std::int32_t& hoveredBand() { return hoveredBand_; }
    std::int32_t hoveredBand() const { return hoveredBand_; }
    std::int32_t& highlightedBand() { return highlightedBand_; }
    std::int32_t highlightedBand() const { return highlightedBand_; }
    std::int32_t& bandHoverThisFrame() { return bandHoverThisFrame_; }
    std::int32_t bandHoverThisFrame() const { return bandHoverThisFrame_; }
    std::int32_t& ctrlPeekBand() { return ctrlPeekBand_; }
    std::int32_t ctrlPeekBand() const { return ctrlPeekBand_; }
    std::int32_t& typeRingBand() { return typeRingBand_; }
    std::int32_t typeRingBand() const { return typeRingBand_; }

private:
    std::int32_t selectedBand_ = -1;
    std::int32_t activeBandRow_ = -1;
    bool bandDragActive_ = false;
    std::int32_t hoveredBand_ = -1;
    std::int32_t highlightedBand_ = -1;
    std::int32_t bandHoverThisFrame_ = -1;
    std::int32_t ctrlPeekBand_ = -1;
    std::int32_t typeRingBand_ = -1;
};

}  // namespace zemb::equalizer
