#pragma once
// What the page's pointer is doing to the chain, shared by the page and the tab: the auditioned,
// selected, dragged and hovered band, where the pointer is on the graph, and the page's column
// and tile strip sizes. UI thread only.
namespace zemb::input_correction {

class PageInteraction {
public:
    int& auditionBand() { return auditionBand_; }
    int auditionBand() const { return auditionBand_; }
    int& selectedBand() { return selectedBand_; }
    int selectedBand() const { return selectedBand_; }
    bool& draggingBand() { return draggingBand_; }
    bool draggingBand() const { return draggingBand_; }
    int& graphHoveredBand() { return graphHoveredBand_; }
    int graphHoveredBand() const { return graphHoveredBand_; }
    int& listHoveredBand() { return listHoveredBand_; }
    int listHoveredBand() const { return listHoveredBand_; }
    // The pointer is on a value field of that row, where Ctrl+click opens the field to type.
    bool& listHoverOnValueField() { return listHoverOnValueField_; }
    bool listHoverOnValueField() const { return listHoverOnValueField_; }
    bool& bandsTileHovered() { return bandsTileHovered_; }
    bool bandsTileHovered() const { return bandsTileHovered_; }
    bool& nearZeroLine() { return nearZeroLine_; }
    bool nearZeroLine() const { return nearZeroLine_; }
    float& pointerFrequency() { return pointerFrequency_; }
    float pointerFrequency() const { return pointerFrequency_; }
    float& presetColumnWidth() { return presetColumnWidth_; }
    float presetColumnWidth() const { return presetColumnWidth_; }
    float& tileStripHeight() { return tileStripHeight_; }
    float tileStripHeight() const { return tileStripHeight_; }

private:
    int auditionBand_ = -1;
    int selectedBand_ = -1;
    bool draggingBand_ = false;
    int graphHoveredBand_ = -1;
    int listHoveredBand_ = -1;
    bool listHoverOnValueField_ = false;
    bool bandsTileHovered_ = false;
    bool nearZeroLine_ = false;
    float pointerFrequency_ = 0.0f;
    float presetColumnWidth_ = 210.0f;
    float tileStripHeight_ = 0.0f;
};

}  // namespace zemb::input_correction
