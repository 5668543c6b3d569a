// The program's own themed widgets and theme fonts, as immediate-UI commands.
#include "extension_bindings/extension_ui_drawing.hpp"
#include "extension_bindings/immediate_ui_kinds.hpp"
#include "extension_bindings/immediate_ui_scopes.hpp"
#include "extensions/v1/extension_ui_records.hpp"
#include "extensions/v1/immediate_ui_records.hpp"
#include "extensions/v1/record_checks.hpp"
#include "ui/fonts.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"
#include "widgets/list_rows.hpp"
#include "widgets/value_controls.hpp"
#include "widgets/widget_style.hpp"

#include <cstring>

namespace zemb::immediate_ui {

namespace {

namespace ext = extensions::v1;

// A record in the command's input: present, big enough, and its own header says so.
template <typename Record>
const Record* inputRecord(const ZEMBImmediateUiCommandV1& c) {
    // The size is tested before the header is read, because the header lies inside the record.
    // Callers turn the null result into kBadInput.
    if (c.input == nullptr || c.inputSize < sizeof(Record)) return nullptr;
    const auto* record = static_cast<const Record*>(c.input);
    return ext::headerAccepts(record) ? record : nullptr;
}

std::uint64_t flag(bool b) { return b ? 1 : 0; }

// Draws the frame and returns its geometry in the module's output record. The module must fill in
// that record's header beforehand, since it is checked like the input's, and nothing is drawn
// until both records have passed.
ZEMBResult tileFrame(const Theme& theme, ZEMBImmediateUiCommandV1& c) {
    const auto* tile = inputRecord<ZEMBUiTileV1>(c);
    if (tile == nullptr || c.output == nullptr || c.outputCapacity < sizeof(ZEMBImmediateUiTileLayoutV1)) return kBadInput;
    auto* layout = static_cast<ZEMBImmediateUiTileLayoutV1*>(c.output);
    if (!ext::headerAccepts(layout)) return kBadInput;
    // Named copies, so that the texts live until drawTileFrame has returned.
    const std::string title = ownedText(tile->title), button = ownedText(tile->headerButton);
    const widgets::TileFrameResult r = widgets::drawTileFrame(theme, tileFrameDescription(*tile, title, button));
    layout->headerHeight = r.headerHeight;
    // The record uses other names than the result: the horizontal content offset goes to
    // borderWidth and the padded width to innerWidth.
    layout->borderWidth = r.contentX;
    layout->contentTop = r.contentY;
    layout->contentWidth = r.contentWidth;
    layout->contentHeight = r.contentHeight;
    layout->padding = r.padding;
    layout->innerWidth = r.paddedWidth;
    layout->headerButtonClicked = r.button1Clicked ? 1 : 0;
    return kDone;
}

// Edits a local copy of the value and writes it back as four raw bytes, leaving the input record
// unchanged. The output has no header here, so only its size is checked. An option bit that
// sliderFlags does not know ends the call before anything is drawn.
ZEMBResult dragField(const Theme& theme, ZEMBImmediateUiCommandV1& c) {
    const auto* field = inputRecord<ZEMBImmediateUiDragFieldV1>(c);
    if (field == nullptr || c.output == nullptr || c.outputCapacity < 4) return kBadInput;
    const auto flags = sliderFlags(field->flags);
    if (!flags) return kUnsupported;
    const std::string id = ownedText(field->id), format = ownedText(field->format), label = ownedText(field->label);
    float value = field->value;
    // The description points at the local value and, for a non-empty format, into that string's
    // buffer, so both must outlive the widget call. An empty format falls back to two decimals,
    // and a width of 0 or less to ImGui's current item width.
    widgets::LabelledDragDesc desc{label, &value, field->min, field->max, field->speed,
                                   format.empty() ? "%.2f" : format.c_str(),
                                   field->width > 0 ? field->width : ImGui::CalcItemWidth(), field->dimLabel != 0,
                                   *flags};
    // Kind 184 hands the module the dragged value once, when the edit ends.
    c.value = flag(c.kind == 194 ? widgets::labelledDragFloat(theme, id.c_str(), desc)
                                 : widgets::deferredDragFloat(theme, id.c_str(), desc, field->value, &value));
    // Written on each successful call, whatever the widget answered in c.value. memcpy asks no
    // alignment of the module's buffer.
    std::memcpy(c.output, &value, 4);
    return kDone;
}

ZEMBResult listRow(const Theme& theme, ZEMBImmediateUiCommandV1& c) {
    const auto* r = inputRecord<ZEMBImmediateUiListRowV1>(c);
    if (r == nullptr) return kBadInput;
    const std::string id = ownedText(r->id), title = ownedText(r->title), detail = ownedText(r->detail),
                      trailing = ownedText(r->trailing);
    // Kind 186 takes the simple row in every case, kind 187 only when the record is selectable. On
    // this path the record's detail, colours, height and gradient have no effect.
    if (c.kind == 186 || r->selectable != 0) {
        c.value = flag(widgets::simpleListRow(theme, title, trailing, r->selected != 0, id.c_str(), r->width));
        return kDone;
    }
    widgets::ListRowDesc row;
    // Several fields change name on the way: detail becomes the subtitle, trailing the right-hand
    // text, fillFraction the progress and marked the current row. The record's switches are
    // numbers, and any non-zero value counts as set.
    row.title = title;
    row.subtitle = detail;
    row.rightText = trailing;
    row.backgroundA = r->background1;
    row.backgroundB = r->background2;
    row.titleColor = r->titleColor;
    row.outlineColor = r->outlineColor;
    row.width = r->width;
    row.height = r->height;
    row.gradientStrength = r->gradientStrength;
    row.gradientFadeStart = r->gradientFadeStart;
    row.progress = r->fillFraction;
    row.gradientStyle = r->gradientStyle;
    row.selected = r->selected != 0;
    row.dropTarget = r->dropHighlight != 0;
    row.current = r->marked != 0;
    row.tall = r->twoLine != 0;
    row.hatched = r->hatched != 0;
    row.hatchBold = r->hatchBold != 0;
    row.hideRightText = r->hideTrailing != 0;
    c.value = flag(widgets::listRow(theme, row, id.c_str()));
    return kDone;
}

}  // namespace

// Simple answers return in the command itself, in value, out1 or f0 depending on the kind; tiles
// and drag fields also fill the output buffer.
ZEMBResult runThemedWidget(const Theme& theme, ZEMBImmediateUiCommandV1& c) {
    switch (c.kind) {
        case 180: return tileFrame(theme, c);
        case 181: {
            const std::string title = ownedText(c.text0), action = ownedText(c.text1);
            c.value = flag(widgets::sectionHeaderBar(theme, title, action, c.f0));
            return kDone;
        }
        case 182:
            c.value = flag(widgets::styledButton(theme, ownedText(c.text1), c.flags != 0, c.f0, c.f1));
            return kDone;
        case 183: {
            const std::string id = ownedText(c.text0);
            // c.value carries the state both ways: the module sends the current one, the widget
            // may change it through the pointer, and the button's own return value goes separately
            // to out1.
            bool state = c.value != 0;
            c.out1 = flag(widgets::labelledButton(theme, id.c_str(), ownedText(c.text1), &state));
            c.value = flag(state);
            return kDone;
        }
        case 184: case 194: return dragField(theme, c);
        case 185: c.f0 = widgets::controlGap(); return kDone;
        case 186: case 187: return listRow(theme, c);
        // Recorded so that kind 189, or the closing of leftover scopes, can undo the push.
        case 188: widgets::pushControlStyle(theme); openScope(Scope::ControlStyle); return kDone;
        case 189:
            // Must come before the pop. If a style colour pushed after the control style is still
            // open, this refuses, because popping then would take that colour off the shared stack
            // instead.
            if (!takeInnermost(Scope::ControlStyle)) return kBadInput;
            widgets::popControlStyle();
            return kDone;
        case 190: c.f0 = widgets::tileHeaderHeight(); return kDone;
        default: return kUnsupported;
    }
}

// ---- Theme fonts -----------------------------------------------------------------------------------

ZEMBResult pushThemeFont(const Theme& theme, ZEMBImmediateUiCommandV1& c) {
    // Font choices: five roles, then the reduced axis and list-meta fonts the program builds.
    static constexpr FontRole kRoles[] = {FontRole::graphAxis, FontRole::graphAxisTitle, FontRole::graphLabel,
                                          FontRole::listMeta,  FontRole::sectionHeader,  FontRole::graphAxis,
                                          FontRole::listMeta};
    // The value comes from the module and indexes kRoles, which has seven entries (0 to 6), so
    // this limit must change together with the array.
    if (c.value > 6) return kUnsupported;
    const FontRole role = kRoles[c.value];
    // Choices 5 and 6 swap only the font: 5 draws with the compact axis font but still takes its
    // colour from the graphAxis role.
    ImFont* font = c.value == 5 ? compactAxisFont() : c.value == 6 ? compactMetaFont() : roleFont(role);
    if (font != nullptr) ImGui::PushFont(font);
    // The font the theme editor points at shows in the accent, as it does in the program's own text.
    const bool pointedAt = static_cast<int>(role) == widgets::highlightedFontRole();
    ImGui::PushStyleColor(ImGuiCol_Text, pointedAt ? Theme::accentTextColor(theme) : roleTextColour(theme, role));
    // Records whether a font was really pushed. Without one only the colour is on the stacks, and
    // a later PopFont would be unmatched.
    openScope(font != nullptr ? Scope::FontFace : Scope::Font);
    return kDone;
}

ZEMBResult popThemeFont() {
    // Asking for Font also matches FontFace, and the returned kind tells whether a font has to be
    // popped besides the colour. When the scope cannot be reached, nothing is popped.
    const std::optional<Scope> taken = takeInnermost(Scope::Font);
    if (!taken) return kBadInput;
    const bool face = *taken == Scope::FontFace;
    ImGui::PopStyleColor();
    if (face) ImGui::PopFont();
    return kDone;
}

}  // namespace zemb::immediate_ui
