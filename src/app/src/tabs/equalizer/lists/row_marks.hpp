/*
 * Holds plain per-tab UI marks as row indices, open flags and highlight references, with no logic
 * of its own. Code that draws or handles input writes through the non-const accessors and other
 * code reads the same values back, so the marks are shared state between the views. An index and
 * its open flag are separate fields, and setting one leaves the other as it was.
 */
#pragma once
// What the lists, the graph and their popups point at by row index: hovered and picked rows, the
// highlight, the open colour picker, curve editor, rename popup and bookmark, and the row whose
// offset is dragged or edited. Every index follows a row change (reindexAfterRowChange). UI thread only.
#include <cstdint>
#include <vector>

#include "tabs/equalizer/model/measurement_row.hpp"

namespace zemb::equalizer {

// Nothing here checks an index against the list size, so a reader must compare it with a live row
// or test the range before indexing.
class RowMarks {
public:
    // The non-const overload returns a reference to the field itself: an assignment through it
    // takes effect at once, with no notification or dirty flag.
    std::int32_t& graphHoverRow() { return graphHoverRow_; }
    std::int32_t graphHoverRow() const { return graphHoverRow_; }
    std::int32_t& graphPickedRow() { return graphPickedRow_; }
    std::int32_t graphPickedRow() const { return graphPickedRow_; }
    std::int32_t& ctrlPeekRow() { return ctrlPeekRow_; }
    std::int32_t ctrlPeekRow() const { return ctrlPeekRow_; }
    HighlightRef& highlight() { return highlight_; }
    const HighlightRef& highlight() const { return highlight_; }
    HighlightRef& hoverThisFrame() { return hoverThisFrame_; }
    const HighlightRef& hoverThisFrame() const { return hoverThisFrame_; }
    std::int32_t& colorPickerRow() { return colorPickerRow_; }
    std::int32_t colorPickerRow() const { return colorPickerRow_; }
    bool& colorPickerOpen() { return colorPickerOpen_; }
    bool colorPickerOpen() const { return colorPickerOpen_; }
    bool& curveEditorOpen() { return curveEditorOpen_; }
    bool curveEditorOpen() const { return curveEditorOpen_; }
    std::int32_t& curveEditorRow() { return curveEditorRow_; }
    std::int32_t curveEditorRow() const { return curveEditorRow_; }
    // drawTargetList selects a row only when this index matches and curveEditorOpen is true, so an
    // index left behind after closing marks nothing.
    std::int32_t& curveEditorTarget() { return curveEditorTarget_; }
    std::int32_t curveEditorTarget() const { return curveEditorTarget_; }
    bool& renamePopupOpen() { return renamePopupOpen_; }
    bool renamePopupOpen() const { return renamePopupOpen_; }
    std::int32_t& renamePopupRow() { return renamePopupRow_; }
    std::int32_t renamePopupRow() const { return renamePopupRow_; }
    std::int32_t& offsetDragRow() { return offsetDragRow_; }
    std::int32_t offsetDragRow() const { return offsetDragRow_; }
    std::int32_t& offsetEditRow() { return offsetEditRow_; }
    std::int32_t offsetEditRow() const { return offsetEditRow_; }
    bool& bookmarkOpen() { return bookmarkOpen_; }
    bool bookmarkOpen() const { return bookmarkOpen_; }
    std::vector<std::int32_t>& bookmarkEntries() { return bookmarkEntries_; }
    const std::vector<std::int32_t>& bookmarkEntries() const { return bookmarkEntries_; }

private:
    // -1 stands for no row, here and in the other index fields; it can't equal a list position,
    // which starts at 0.
    std::int32_t graphHoverRow_ = -1;
    std::int32_t graphPickedRow_ = -1;
    std::int32_t ctrlPeekRow_ = -1;
    HighlightRef highlight_{};
    HighlightRef hoverThisFrame_{};
    std::int32_t colorPickerRow_ = -1;
    bool colorPickerOpen_ = false;
    bool curveEditorOpen_ = false;
    std::int32_t curveEditorRow_ = -1;
    std::int32_t curveEditorTarget_ = -1;
    bool renamePopupOpen_ = false;
    std::int32_t renamePopupRow_ = -1;
    std::int32_t offsetDragRow_ = -1;
    std::int32_t offsetEditRow_ = -1;
    bool bookmarkOpen_ = false;
    std::vector<std::int32_t> bookmarkEntries_{};
};

}  // namespace zemb::equalizer
