/*
 * Edits a row's colour through a popup. openColorPicker stores the row, its colour at that moment
 * and the value to edit in the tab's shared state; drawMeasurementColorPopup uses them each frame
 * and writes a change to the row at once, so that the graph previews it. Applying or clearing
 * saves the state, and the remaining closing action puts the stored colour back.
 */
#include "tabs/equalizer/frame/colour_popup.hpp"

#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "widgets/colour_editor.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/lists/row_marks.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/autoeq/autoeq_in_tab.hpp"

namespace zemb {

namespace {

// 0xRRGGBBAA and the UI library's 0xAABBGGRR, both opaque.
std::uint32_t toUiOrder(std::uint32_t rgba) {
    // Red moves from the top byte to the lowest and the alpha is replaced: 0x11223380 becomes
    // 0xFF332211.
    return 0xFF000000u | (rgba >> 24 & 0xFFu) | (rgba >> 16 & 0xFFu) << 8 | (rgba >> 8 & 0xFFu) << 16;
}
std::uint32_t toRowOrder(std::uint32_t abgr) {
    // The way back: 0xFF332211 becomes 0x112233FF. The fixed alpha keeps an applied black at
    // 0x000000FF, distinct from the 0 that stands for no colour of its own.
    return (abgr & 0xFFu) << 24 | (abgr >> 8 & 0xFFu) << 16 | (abgr >> 16 & 0xFFu) << 8 | 0xFFu;
}

}  // namespace

void equalizer::openColorPicker(EqualizerTab& tab, std::int32_t row) {
    if (row < 0 || static_cast<std::size_t>(row) >= tab.rowList().measurements().size() ||
        !tab.rowList().measurements()[row].measurement)
        return;
    const MeasurementRow& r = tab.rowList().measurements()[row];
    tab.rowMarks().colorPickerRow() = row;
    // This may be 0, and taking the edit back must restore that 0, not the palette colour shown in
    // its place.
    tab.frameUi().colorPickerOriginal = r.colorRgba;
    const std::uint32_t shown = r.colorRgba != 0 ? r.colorRgba : r.paletteRgba;
    tab.frameUi().colorPickerRgb =
        shown != 0 ? toUiOrder(shown) : (equalizer::autoEQTheme(tab).graphResult | 0xFF000000u);
    tab.rowMarks().colorPickerOpen() = true;
}

}  // namespace zemb

namespace zemb::equalizer {

void drawMeasurementColorPopup(EqualizerTab& tab) {
    widgets::ColorPickerPopupOptions options;
    options.width = 340.0f;
    options.alpha = false;
    const widgets::ColorPickerPopupResult result =
        widgets::colorPickerPopup(equalizer::autoEQTheme(tab), "##measurement_color_picker", "MEASUREMENT COLOR",
                                  tab.frameUi().colorPickerRgb, tab.rowMarks().colorPickerOpen(), options);
    if (result.action == widgets::ColorPickerAction::None) return;
    const std::int32_t row = tab.rowMarks().colorPickerRow();
    const bool valid = row >= 0 && static_cast<std::size_t>(row) < tab.rowList().measurements().size();
    if (!valid) {
        // The row no longer exists, so there is nothing to colour. A closing action forgets the
        // index; a mere change leaves it set.
        if (result.action != widgets::ColorPickerAction::Changed) tab.rowMarks().colorPickerRow() = -1;
        return;
    }
    std::uint32_t& colour = tab.rowList().measurements()[row].colorRgba;
    switch (result.action) {
        case widgets::ColorPickerAction::Changed:
            colour = toRowOrder(tab.frameUi().colorPickerRgb);
            tab.graphView().curvesDirty() = true;
            tab.frameHooks().requestFrameAfter(0.0);
            // The row index stays set for the actions still to come, and nothing is saved because
            // the preview may yet be taken back.
            return;
        case widgets::ColorPickerAction::Applied:
        case widgets::ColorPickerAction::Cleared:
            // Clearing stores 0, which openColorPicker reads as a row that shows its palette
            // colour.
            colour =
                result.action == widgets::ColorPickerAction::Applied ? toRowOrder(tab.frameUi().colorPickerRgb) : 0;
            tab.graphView().curvesDirty() = true;
            tab.saveState();
            break;
        default:
            colour = tab.frameUi().colorPickerOriginal;
            tab.graphView().curvesDirty() = true;
            tab.frameHooks().requestFrameAfter(0.0);
            break;
    }
    tab.rowMarks().colorPickerRow() = -1;
}

}  // namespace zemb::equalizer
