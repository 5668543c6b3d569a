// The command interpreter's dispatch: queries, ids and style pushes, containers, text and
// controls, item and input queries, in-app drag and drop and draw-list shapes. The program's
// themed widgets, fonts and the context menu live in their own files.
//
//   - maps of enumerations and option bits
//   - payloads, points and theme values
//   - the dispatch
#include "extension_bindings/immediate_ui_commands.hpp"

#include "extension_bindings/immediate_ui_kinds.hpp"
#include "extension_bindings/immediate_ui_scopes.hpp"
#include "extensions/v1/record_checks.hpp"
#include "native_ui/popup_menu.hpp"
#include "ui/imgui_compat.hpp"
#include "ui/theme_state.hpp"
#include "widgets/buttons.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <imgui_internal.h>

namespace zemb {

using namespace immediate_ui;

namespace immediate_ui {

// Each known bit is translated and struck off; whatever remains is unknown and refuses the whole
// set. With the slider map, 3 gives both flags, while 5 leaves 4 over and answers nothing, so a
// module learns that an option is not offered instead of having it ignored.
std::optional<int> mapBits(std::uint64_t bits, BitMap map) {
    int out = 0;
    for (const auto& [bit, value] : map) {
        if ((bits & bit) == 0) continue;
        out |= value;
        // The bit is widened before it is inverted. The complement of a narrower unsigned bit
        // would have zeros in its upper half and would silently strike off unknown high bits too.
        bits &= ~static_cast<std::uint64_t>(bit);
    }
    if (bits != 0) return std::nullopt;
    return out;
}

std::optional<int> sliderFlags(std::uint64_t bits) {
    return mapBits(bits, {{1, ImGuiSliderFlags_AlwaysClamp}, {2, ImGuiSliderFlags_Logarithmic}});
}

// A font colour with alpha 0 counts as not set, and the theme's primary text colour takes its
// place. Otherwise the four bytes are packed with the first one lowest: 0x11, 0x22, 0x33, 0xFF
// become 0xFF332211.
std::uint32_t roleTextColour(const Theme& theme, FontRole role) {
    const FontSpec& font = theme.fontFor(static_cast<int>(role));
    if (font.color[3] == 0) return theme.textPrimary;
    return static_cast<std::uint32_t>(font.color[0]) | static_cast<std::uint32_t>(font.color[1]) << 8 |
           static_cast<std::uint32_t>(font.color[2]) << 16 | static_cast<std::uint32_t>(font.color[3]) << 24;
}

// The copy ends in a zero, which the library's plain C string parameters need and a view with a
// length does not promise.
std::string ownedText(const ZEMBStringViewV1& view) { return std::string(extensions::v1::viewText(view)); }

}  // namespace immediate_ui

namespace {

// ---- Maps of enumerations and option bits -----------------------------------------------------

std::optional<int> windowFlags(std::uint64_t bits) {
    // Bits combine freely: 5 gives no scroll bar together with automatic resizing, and 32 is
    // refused. Kinds 40, 49 and 53 share this map, but kind 40 takes the bits from another field
    // of the command.
    return mapBits(bits, {{1, ImGuiWindowFlags_NoScrollbar},
                          {2, ImGuiWindowFlags_AlwaysVerticalScrollbar},
                          {4, ImGuiWindowFlags_AlwaysAutoResize},
                          {8, ImGuiWindowFlags_NoScrollWithMouse},
                          {16, ImGuiWindowFlags_HorizontalScrollbar}});
}

std::optional<int> drawFlags(std::uint64_t bits) { return mapBits(bits, {{1, ImDrawFlags_Closed}}); }

// The numbers a module sends are translated one by one, not cast, so they do not depend on how the
// library numbers its own colours.
std::optional<ImGuiCol> styleColour(std::uint64_t value) {
    switch (value) {
        case 1: return ImGuiCol_Text;
        case 2: return ImGuiCol_TextDisabled;
        case 3: return ImGuiCol_Border;
        default: return std::nullopt;
    }
}

// Style variables: the library's id and whether it is a pair.
struct StyleVariable {
    ImGuiStyleVar id;
    // The library aborts when a single number is pushed for a pair variable or the reverse. The
    // dispatch compares this with the command's kind before it pushes.
    bool pair;
};
std::optional<StyleVariable> styleVariable(std::uint64_t value) {
    switch (value) {
        case 1: return StyleVariable{ImGuiStyleVar_ChildRounding, false};
        case 2: return StyleVariable{ImGuiStyleVar_ItemSpacing, true};
        case 3: return StyleVariable{ImGuiStyleVar_WindowPadding, true};
        case 4: return StyleVariable{ImGuiStyleVar_FrameBorderSize, false};
        default: return std::nullopt;
    }
}

std::optional<ImGuiMouseButton> mouseButton(std::uint64_t value) {
    // The value is unsigned, so a negative number sent by a module arrives as a huge one and is
    // refused here as well.
    if (value > 2) return std::nullopt;
    return static_cast<ImGuiMouseButton>(value);  // 0 left, 1 right, 2 middle, as the library counts
}

std::optional<ImGuiKey> namedKey(std::uint64_t value) {
    switch (value) {
        case 1: return ImGuiKey_Escape;
        case 2: return ImGuiKey_Delete;
        case 3: return ImGuiKey_Backspace;
        case 4: return ImGuiKey_Y;
        case 5: return ImGuiKey_Z;
        default: return std::nullopt;
    }
}

// Reads the style as it stands at this moment, so a value pushed earlier in the same frame, such
// as the frame border size, is the one answered.
std::optional<float> styleNumber(std::uint64_t value) {
    const ImGuiStyle& style = ImGui::GetStyle();
    switch (value) {
        case 1: return style.Alpha;
        case 2: return style.FrameRounding;
        case 3: return style.FrameBorderSize;
        case 4: return style.ScrollbarSize;
        case 5: return style.GrabMinSize;
        default: return std::nullopt;
    }
}

// ---- Payloads, points and theme values --------------------------------------------------------

std::uint32_t lightAccent(std::uint32_t accent) {
    // Alpha is kept, and each of the three lower bytes moves 18 percent of its way towards 255,
    // with the fraction cut off. A byte of 100 becomes 100 + 155 * 0.18 = 127.9, stored as 127; a
    // byte of 255 stays as it is.
    std::uint32_t out = accent & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const float c = static_cast<float>((accent >> shift) & 0xFFu);
        out |= static_cast<std::uint32_t>(std::clamp(c + (255.0f - c) * 0.18f, 0.0f, 255.0f)) << shift;
    }
    return out;
}

std::optional<std::uint32_t> themeColour(const Theme& t, std::uint64_t value) {
    switch (value) {
        case 0: return t.accent;
        case 1: return lightAccent(t.accent);
        case 2: return t.bgInput;
        case 3: return t.bgPanel;
        case 4: return t.bgPanelAlt;
        case 5: return t.accentCopy1;
        case 6: return t.graphBg;
        case 7: return t.graphGrid;
        case 8: return t.graphGridSub;
        case 9: return t.textPrimary;
        case 10: return t.textSecondary;
        // These two roles follow the font's own colour where it has one, so they can differ from
        // the primary text colour of role 9.
        case 11: return roleTextColour(t, FontRole::small);
        case 12: return roleTextColour(t, FontRole::header);
        case 13: return t.graphOutline;
        case 14: return t.graphResult;
        case 15: return t.graphTarget;
        // Roles 16 to 20 are the palette entries 0 to 4; role 18, for example, reads entry 2.
        case 16: case 17: case 18: case 19: case 20: return t.bandPalette[value - 16];
        case 21: return t.textDisabled;
        case 22: return t.sectionHeaderBg;
        default: return std::nullopt;
    }
}

std::optional<float> themeNumber(const Theme& t, std::uint64_t value) {
    switch (value) {
        case 0: return t.styleSpacing;
        case 1: return t.outlineThickness;
        case 2: return t.stylePadding;
        case 3: return t.measurementLineWidth;
        case 4: return t.measurementLineOpacity;
        case 5: return t.targetLineWidth;
        case 6: return t.targetLineOpacity;
        case 7: return t.bandDotSize;
        case 8: return t.bandDotFillOpacity;
        case 9: return t.bandDotOutlineThickness;
        case 10: return t.bandDotOutlineOpacity;
        default: return std::nullopt;
    }
}

// Accepted or peeked payload into the caller's buffer.
ZEMBResult deliverPayload(ZEMBImmediateUiCommandV1& c, const ImGuiPayload* payload) {
    // A payload may carry no bytes (the library then keeps no data pointer): its type alone is news.
    if (payload == nullptr) {
        // No payload is an ordinary answer, not an error: the command succeeds with value 0 and
        // size 0.
        c.outputSize = 0;
        c.value = 0;
        return kDone;
    }
    const auto size = static_cast<std::uint32_t>(payload->DataSize);
    // The size is written before the buffer is checked, so a caller can learn what it needs. A
    // payload of 12 bytes with room for 8 reports 12 and kTooSmall and copies nothing; with no
    // buffer at all the command succeeds and reports 12.
    c.outputSize = size;
    if (c.output != nullptr && c.outputCapacity < size) return kTooSmall;
    if (c.output != nullptr && size > 0) std::memcpy(c.output, payload->Data, size);
    c.value = 1;
    return kDone;
}

// The command's points, or nothing when the input does not hold `inputCount` of them.
std::optional<std::vector<ImVec2>> points(const ZEMBImmediateUiCommandV1& c) {
    // Dividing the size avoids the overflow that multiplying a large count by 8 could cause. Each
    // point is two floats, 8 bytes: 20 bytes hold 2 points, so a count of 3 is refused. Zero
    // points are refused too.
    if (c.input == nullptr || c.inputCount == 0 || c.inputSize / 8u < c.inputCount) return std::nullopt;
    std::vector<ImVec2> out(c.inputCount);
    // Copying the bytes means the caller's buffer need not be aligned for floats.
    std::memcpy(out.data(), c.input, 8u * c.inputCount);
    return out;
}

// The zero-ended items of a combo inside `size` bytes, or nothing when the list does not end there.
std::optional<std::string> comboItems(const void* input, std::uint32_t size) {
    if (input == nullptr) return std::nullopt;
    const auto* bytes = static_cast<const char*>(input);
    // A zero that follows another zero, or stands first, is an empty item and ends the list. The
    // bytes A, zero, B, zero, zero give a string of 5 bytes; with a size of 4 the final zero is
    // out of reach and nothing is returned. The library walks such a list without knowing its
    // length, so the end must be proved first.
    for (std::uint32_t i = 0; i < size; ++i) {
        const bool itemEnds = bytes[i] == '\0';
        if (itemEnds && (i == 0 || bytes[i - 1] == '\0')) return std::string(bytes, i + 1);
    }
    return std::nullopt;
}

ImVec2 vec(const float (&p)[2]) { return {p[0], p[1]}; }
void write(float (&out)[2], ImVec2 p) {
    out[0] = p.x;
    out[1] = p.y;
}
void write(float (&out)[4], const ImVec4& c) {
    out[0] = c.x;
    out[1] = c.y;
    out[2] = c.z;
    out[3] = c.w;
}
ImVec4 colour(const float (&c)[4]) { return {c[0], c[1], c[2], c[3]}; }
// Commands carry colours in 64-bit fields; only the low 32 bits count.
ImU32 packed(std::uint64_t value) { return static_cast<ImU32>(value & 0xFFFFFFFFu); }
std::uint64_t flag(bool b) { return b ? 1 : 0; }

// Pops `count` entries of one kind of style push, only when that many are open and reachable.
template <typename Pop>
ZEMBResult popMany(Scope scope, std::uint64_t count, Pop pop) {
    // The limit is tested first, so the later cast to int keeps the number exact. The scopes must
    // agree before the library pops, because popping more than was pushed makes it abort or
    // disturbs styles that belong to the program.
    if (count > 64 || !takeInnermost(scope, static_cast<std::size_t>(count))) return kBadInput;
    if (count > 0) pop(static_cast<int>(count));
    return kDone;
}

// Ends the innermost open scope of `scope`'s kind; a window or table first ends what is open inside it.
template <typename End>
ZEMBResult endScope(Scope scope, End end) {
    const bool found = isContainer(scope) ? closeInside(scope) : takeInnermost(scope).has_value();
    // An end without a matching begin stops here and never reaches the library, which would abort
    // on it.
    if (!found) return kBadInput;
    end();
    return kDone;
}

// Begins that the library wants ended only when they answered true.
ZEMBResult opened(ZEMBImmediateUiCommandV1& c, bool open, Scope scope) {
    // Only a begin that answered true is recorded. After a false answer the module must not send
    // the matching end, and one sent for it finds no scope of its own.
    if (open) openScope(scope);
    c.value = flag(open);
    return kDone;
}

ZEMBResult runInputText(ZEMBImmediateUiCommandV1& c, int flags) {
    // At least one byte is needed for the terminator alone. The buffer is both the text to edit
    // and the place for the result.
    if (c.output == nullptr || c.outputCapacity == 0) return kBadInput;
    // The library reads up to the terminator: work on a copy that surely ends inside the buffer.
    std::vector<char> text(c.outputCapacity, '\0');
    // The last byte of the copy stays zero whatever the caller sent. With a capacity of 4 and the
    // bytes a, b, c, d, the field shows "abc".
    std::memcpy(text.data(), c.output, c.outputCapacity - 1);
    const std::string label = ownedText(c.text0);
    c.value = flag(ImGui::InputText(label.c_str(), text.data(), text.size(), flags));
    // Written back in each frame, not only when the field reports a change. With the Enter option
    // the answer stays false while the user types, yet the typed text must still reach the caller.
    std::memcpy(c.output, text.data(), c.outputCapacity);
    return kDone;
}

ZEMBResult runCombo(ZEMBImmediateUiCommandV1& c) {
    // The output holds the selected index as a 4-byte integer: it is read before the combo is
    // drawn and written back afterwards.
    if (c.output == nullptr || c.outputCapacity < 4) return kBadInput;
    const std::optional<std::string> items = comboItems(c.input, c.inputSize);
    if (!items) return kBadInput;
    int current = 0;
    std::memcpy(&current, c.output, 4);
    const std::string label = ownedText(c.text0);
    // For a combo the input count is not a length but the number of items the open list shows
    // before it scrolls. 0 becomes -1, the library's own default, and large numbers stop at 1000
    // before the cast to int.
    const int height = c.inputCount == 0 ? -1 : static_cast<int>(std::min<std::uint32_t>(c.inputCount, 1000));
    c.value = flag(ImGui::Combo(label.c_str(), &current, items->c_str(), height));
    std::memcpy(c.output, &current, 4);
    return kDone;
}

ZEMBResult runInputState(ZEMBImmediateUiCommandV1& c) {
    // One command gathers the whole input state, so a module need not ask field by field. It
    // overwrites both positions, f0 to f2, value and out1 to out6; the last three are the left,
    // right and middle buttons.
    const ImGuiIO& io = ImGui::GetIO();
    write(c.pos0, io.MousePos);
    write(c.pos1, io.MouseDelta);
    c.f0 = io.MouseWheel;
    c.f1 = io.MouseWheelH;
    c.f2 = io.DeltaTime;
    c.value = flag(io.KeyCtrl);
    c.out1 = flag(io.KeyShift);
    c.out2 = flag(io.KeyAlt);
    c.out3 = flag(io.KeySuper);
    c.out4 = flag(io.MouseDown[0]);
    c.out5 = flag(io.MouseDown[1]);
    c.out6 = flag(io.MouseDown[2]);
    return kDone;
}

// Kinds whose option bits must be 0; the others translate theirs or leave the field unread.
bool takesNoFlags(std::uint32_t kind) {
    switch (kind) {
        case 44: case 48: case 55: case 57: case 59: case 77: case 90: case 149: return true;
        default: return false;
    }
}

// ---- The kinds, by family: each answers nothing for a kind outside its family ----------------

// Layout queries: the cursor, sizes, time and the style's and theme's values.
std::optional<ZEMBResult> runLayoutQuery(const Theme& theme, ZEMBImmediateUiCommandV1& c, const std::string& text1) {
    // Commands reuse their fields: a query finds its selector in value and may write the answer
    // over it. An unknown selector returns kUnsupported with the command untouched.
    switch (c.kind) {
        case 1: write(c.pos0, ImGui::GetCursorPos()); return kDone;
        case 2: ImGui::SetCursorPos(vec(c.pos0)); return kDone;
        case 3: write(c.pos0, ImGui::GetCursorScreenPos()); return kDone;
        case 4: ImGui::SetCursorScreenPos(vec(c.pos0)); return kDone;
        case 5: write(c.pos0, ImGui::GetContentRegionAvail()); return kDone;
        case 6:
            // The end pointer makes the text count by its length. Nonzero flags leave out
            // everything from a double hash on, as in a label, and f0 is the wrap width.
            write(c.pos0, ImGui::CalcTextSize(text1.c_str(), text1.c_str() + text1.size(), c.flags != 0, c.f0));
            return kDone;
        case 7: c.f0 = ImGui::GetFontSize(); return kDone;
        case 8: c.f0 = static_cast<float>(ImGui::GetTime()); return kDone;
        case 9: {
            const auto number = styleNumber(c.value);
            if (!number) return kUnsupported;
            c.f0 = *number;
            return kDone;
        }
        case 10: {
            const auto col = styleColour(c.value);
            if (!col) return kUnsupported;
            write(c.color, ImGui::GetStyleColorVec4(*col));
            return kDone;
        }
        case 11: write(c.color, ImGui::ColorConvertU32ToFloat4(packed(c.value))); return kDone;
        case 12: {
            const auto col = themeColour(theme, c.value);
            if (!col) return kUnsupported;
            // This replaces the role number that was just looked up. The packed colour is split
            // from the lowest byte up: 0xFF332211 gives 0x11, 0x22, 0x33 and 0xFF.
            c.value = *col & 0xFFu;
            c.out1 = (*col >> 8) & 0xFFu;
            c.out2 = (*col >> 16) & 0xFFu;
            c.out3 = (*col >> 24) & 0xFFu;
            return kDone;
        }
        case 13: {
            const auto number = themeNumber(theme, c.value);
            if (!number) return kUnsupported;
            c.f0 = *number;
            return kDone;
        }
        case 14:
            if (c.value != 1) return kUnsupported;
            write(c.pos0, ImGui::GetStyle().ItemSpacing);
            return kDone;
        default: return std::nullopt;
    }
}

// Ids and style pushes, each ended by its pop.
std::optional<ZEMBResult> runIdOrStylePush(ZEMBImmediateUiCommandV1& c, const std::string& text0) {
    // Refusals come before the library is touched, and each push is recorded right after it is
    // made. The library's stacks and the recorded scopes therefore stay in step, which the pops
    // rely on.
    switch (c.kind) {
        case 20: ImGui::PushID(text0.c_str()); openScope(Scope::Id); return kDone;
        case 21: ImGui::PushID(static_cast<int>(c.value)); openScope(Scope::Id); return kDone;
        case 22: return endScope(Scope::Id, [] { ImGui::PopID(); });
        case 23: {
            const auto col = styleColour(c.value);
            if (!col) return kUnsupported;
            ImGui::PushStyleColor(*col, colour(c.color));
            openScope(Scope::StyleColor);
            return kDone;
        }
        case 24: return popMany(Scope::StyleColor, c.value, [](int n) { ImGui::PopStyleColor(n); });
        // Here value is the number of pushes to undo, up to 64; 0 is accepted and pops nothing.
        case 25: case 26: {
            const auto variable = styleVariable(c.value);
            if (!variable) return kUnsupported;
            // Kind 25 pushes a number and kind 26 a pair. Item spacing is a pair, so asking for it
            // with kind 25 is bad input, while an unknown variable is unsupported.
            if (variable->pair != (c.kind == 26)) return kBadInput;
            if (variable->pair) ImGui::PushStyleVar(variable->id, vec(c.pos0));
            else ImGui::PushStyleVar(variable->id, c.f0);
            openScope(Scope::StyleVar);
            return kDone;
        }
        case 27: return popMany(Scope::StyleVar, c.value, [](int n) { ImGui::PopStyleVar(n); });
        case 28: ImGui::PushTextWrapPos(c.f0); openScope(Scope::TextWrap); return kDone;
        case 29: return endScope(Scope::TextWrap, [] { ImGui::PopTextWrapPos(); });
        default: return std::nullopt;
    }
}

// Containers: children, combos, trees, popups, tooltips and tables.
std::optional<ZEMBResult> runContainer(
    ZEMBImmediateUiCommandV1& c, const std::string& text0, const std::string& text1) {
    // Begins differ in when they must be ended. A child and a disabled block are recorded whatever
    // happens, while combos, trees, popups and tables are recorded only if the library opened
    // them, which opened() takes care of.
    switch (c.kind) {
        case 40: {
            const auto flags = windowFlags(c.value);
            // For a child the window options arrive in value, because flags carries the border
            // switch, 0 or 1. The answer then replaces the options in value.
            if (c.flags > 1 || !flags) return kUnsupported;
            c.value = flag(ImGui::BeginChild(text0.c_str(), vec(c.pos0), c.flags != 0, *flags));
            openScope(Scope::Child);  // ended whatever the begin answered
            return kDone;
        }
        case 41: return endScope(Scope::Child, [] { ImGui::EndChild(); });
        case 42: ImGui::BeginDisabled(c.value != 0); openScope(Scope::Disabled); return kDone;
        case 43: return endScope(Scope::Disabled, [] { ImGui::EndDisabled(); });
        case 44: return opened(c, ImGui::BeginCombo(text0.c_str(), text1.c_str()), Scope::Combo);
        case 45: return endScope(Scope::Combo, [] { ImGui::EndCombo(); });
        case 46:
            if (c.flags > 1) return kUnsupported;
            // The visible text goes in as an argument to "%s", so a percent sign in it is shown
            // and not read as a format. text0 serves only as the id.
            return opened(c,
                          ImGui::TreeNodeEx(text0.c_str(), c.flags != 0 ? ImGuiTreeNodeFlags_SpanAvailWidth : 0, "%s",
                                            text1.c_str()),
                          Scope::Tree);
        case 47: return endScope(Scope::Tree, [] { ImGui::TreePop(); });
        case 48: ImGui::OpenPopup(text0.c_str()); return kDone;
        case 49: {
            const auto flags = windowFlags(c.flags);
            if (!flags) return kUnsupported;
            return opened(c, ImGui::BeginPopup(text0.c_str(), *flags), Scope::Popup);
        }
        case 50: return endScope(Scope::Popup, [] { ImGui::EndPopup(); });
        case 51: ImGui::BeginTooltip(); return opened(c, true, Scope::Tooltip);
        case 52: return endScope(Scope::Tooltip, [] { ImGui::EndTooltip(); });
        case 53: {
            const auto flags = windowFlags(c.flags);
            if (!flags) return kUnsupported;
            // A nonzero out1 gives the dialog a close button. The library may clear this local
            // copy, which is not handed back; it then answers false as well, and the module learns
            // of the closing from value.
            bool open = c.value != 0;
            return opened(c, ImGui::BeginPopupModal(text0.c_str(), c.out1 != 0 ? &open : nullptr, *flags), Scope::Popup);
        }
        case 54: ImGui::CloseCurrentPopup(); return kDone;
        case 55:
            if (c.value < 1 || c.value > 64) return kBadInput;  // the library's column limit
            return opened(c, ImGui::BeginTable(text0.c_str(), static_cast<int>(c.value), 0, vec(c.pos0), c.f0),
                          Scope::Table);
        case 56: return endScope(Scope::Table, [] { ImGui::EndTable(); });
        case 57: {
            // The library aborts on a column declared after the first row or beyond the count.
            const ImGuiTable* table = ImGui::GetCurrentTable();
            // The null test stands before the table's fields are read. A table of 3 columns takes
            // three declarations, and a fourth is refused.
            if (!openHere(Scope::Table) || table == nullptr || table->IsLayoutLocked ||
                table->DeclColumnsCount >= table->ColumnsCount)
                return kBadInput;
            ImGui::TableSetupColumn(text1.c_str(), 0, c.f0, static_cast<ImGuiID>(c.value));
            return kDone;
        }
        case 58:
            if (!openHere(Scope::Table)) return kBadInput;
            ImGui::TableHeadersRow();
            return kDone;
        case 59:
            if (!openHere(Scope::Table)) return kBadInput;
            ImGui::TableNextRow(0, c.f0);
            return kDone;
        case 191: {
            const ImGuiTable* table = ImGui::GetCurrentTable();
            // The comparison is made in 64 bits, before the cast, so a huge index cannot shrink
            // into a valid one. With 3 columns, 0 to 2 are accepted. On success value changes from
            // the index to whether the column is visible.
            if (!openHere(Scope::Table) || table == nullptr || c.value >= static_cast<std::uint64_t>(table->ColumnsCount))
                return kBadInput;
            c.value = flag(ImGui::TableSetColumnIndex(static_cast<int>(c.value)));
            return kDone;
        }
        default: return std::nullopt;
    }
}

// Text and spacing.
std::optional<ZEMBResult> runText(ZEMBImmediateUiCommandV1& c, const std::string& text1) {
    switch (c.kind) {
        case 60: ImGui::Separator(); return kDone;
        case 61: ImGui::SameLine(c.f0, c.f1); return kDone;
        case 62: ImGui::Dummy(vec(c.pos0)); return kDone;
        // Drawn by its length and without formatting, so percent signs need no care here; the two
        // kinds below reach the same through "%s".
        case 63: ImGui::TextUnformatted(text1.c_str(), text1.c_str() + text1.size()); return kDone;
        case 64: ImGui::TextColored(colour(c.color), "%s", text1.c_str()); return kDone;
        case 65: ImGui::TextDisabled("%s", text1.c_str()); return kDone;
        default: return std::nullopt;
    }
}

// Controls: buttons, check boxes, drags and sliders, text input, colour buttons.
std::optional<ZEMBResult> runControl(ZEMBImmediateUiCommandV1& c, const std::string& text0) {
    // Most controls put "pressed" or "changed" into value, replacing what the module sent there.
    // The check box and the controls that edit a number or a text also hand back the new state.
    switch (c.kind) {
        case 70: c.value = flag(ImGui::Button(text0.c_str(), vec(c.pos0))); return kDone;
        case 71: c.value = flag(ImGui::SmallButton(text0.c_str())); return kDone;
        case 72: {
            const auto flags = mapBits(c.flags, {{1, ImGuiButtonFlags_MouseButtonLeft},
                                                 {2, ImGuiButtonFlags_MouseButtonRight},
                                                 {4, ImGuiButtonFlags_MouseButtonMiddle}});
            if (!flags) return kUnsupported;
            // The library refuses a zero size.
            const ImVec2 size(std::max(c.pos0[0], 1.0f), std::max(c.pos0[1], 1.0f));
            // The size was raised to at least 1 in each direction, which also turns negative
            // sizes, otherwise measured by the library from the far edge, into 1. Without option
            // bits the library reacts to the left button.
            c.value = flag(ImGui::InvisibleButton(text0.c_str(), size, *flags));
            return kDone;
        }
        case 73: {
            // The check box keeps value for its state, in and out, and reports the click in out1.
            // Testing value for a click would be true in every frame in which the box is ticked.
            bool state = c.value != 0;
            c.out1 = flag(ImGui::Checkbox(text0.c_str(), &state));
            c.value = flag(state);
            return kDone;
        }
        case 74: case 75: {
            const auto flags = sliderFlags(c.flags);
            if (!flags) return kUnsupported;
            std::string format = ownedText(c.text2);
            if (format.empty()) format = "%.3f";
            // The number is edited in place in f0. The other fields shift between the two kinds: a
            // drag reads f1 as speed and f2 and f3 as its limits, while a slider reads its limits
            // from f1 and f2.
            const bool changed = c.kind == 74
                                     ? ImGui::DragFloat(text0.c_str(), &c.f0, c.f1, c.f2, c.f3, format.c_str(), *flags)
                                     : ImGui::SliderFloat(text0.c_str(), &c.f0, c.f1, c.f2, format.c_str(), *flags);
            c.value = flag(changed);
            return kDone;
        }
        case 76: {
            // The second option changes what the answer means: value is then 1 when Enter is
            // pressed, not whenever the text changes.
            const auto flags =
                mapBits(c.flags, {{1, ImGuiInputTextFlags_AutoSelectAll}, {2, ImGuiInputTextFlags_EnterReturnsTrue}});
            if (!flags) return kUnsupported;
            return runInputText(c, *flags);
        }
        // The module sends whether the row is selected and gets back whether it was clicked; it
        // must keep the selection itself.
        case 77: c.value = flag(ImGui::Selectable(text0.c_str(), c.value != 0, 0, vec(c.pos0))); return kDone;
        case 78: return runCombo(c);
        case 79: {
            const auto flags = mapBits(c.flags, {{1, ImGuiColorEditFlags_NoTooltip}});
            if (!flags) return kUnsupported;
            c.value = flag(ImGui::ColorButton(text0.c_str(), colour(c.color), *flags, vec(c.pos0)));
            return kDone;
        }
        default: return std::nullopt;
    }
}

// The last item's and the input's state, the mouse cursor and focus.
std::optional<ZEMBResult> runItemOrInputQuery(ZEMBImmediateUiCommandV1& c, const std::string& text1) {
    // Item queries speak of the item submitted last, so a module has to send them right after that
    // item and before it draws another.
    switch (c.kind) {
        case 90: c.value = flag(ImGui::IsItemHovered()); return kDone;
        case 91: c.value = flag(ImGui::IsItemActive()); return kDone;
        case 92: c.value = flag(ImGui::IsItemActivated()); return kDone;
        case 93: case 100: case 101: case 102: case 103: {
            // The five kinds share this check because each finds its button number in value. It
            // has to be read before the answer is written to the same field.
            const auto button = mouseButton(c.value);
            if (!button) return kUnsupported;
            bool answer = false;
            switch (c.kind) {
                case 93: answer = ImGui::IsItemClicked(*button); break;
                case 100: answer = ImGui::IsMouseClicked(*button, c.flags != 0); break;
                case 101: answer = ImGui::IsMouseDoubleClicked(*button); break;
                case 102: answer = ImGui::IsMouseDown(*button); break;
                // f0 is the distance the pointer must travel before it counts as dragging; a
                // negative one selects the library's own threshold.
                default: answer = ImGui::IsMouseDragging(*button, c.f0); break;
            }
            c.value = flag(answer);
            return kDone;
        }
        case 94: c.value = flag(ImGui::IsItemDeactivatedAfterEdit()); return kDone;
        case 95: write(c.pos0, ImGui::GetItemRectMin()); return kDone;
        case 96: write(c.pos0, ImGui::GetItemRectMax()); return kDone;
        case 104: {
            const auto key = namedKey(c.value);
            if (!key) return kUnsupported;
            // A context menu holds the keys while it is open: the Escape or Enter that ends it is its own.
            c.value = flag(!native_ui::menuService().isOpen() && imgui_compat::namedKeyPressed(*key, c.flags != 0));
            return kDone;
        }
        case 105: return runInputState(c);
        case 106:
            if (c.value > 1) return kUnsupported;
            // The library goes back to the arrow at the start of each frame, so a module must ask
            // again for as long as it wants the other cursor.
            ImGui::SetMouseCursor(c.value == 0 ? ImGuiMouseCursor_Arrow : ImGuiMouseCursor_ResizeAll);
            return kDone;
        case 107: {
            // Offsets below -1 make the library abort.
            const auto offset = static_cast<std::int64_t>(c.value);
            // The field is unsigned, so -1, meaning the item just drawn, arrives with all bits set
            // and is read back as signed. The upper limit keeps the cast to int exact.
            if (offset < -1 || offset > 1000000) return kBadInput;
            ImGui::SetKeyboardFocusHere(static_cast<int>(offset));
            return kDone;
        }
        case 108: ImGui::SetItemDefaultFocus(); return kDone;
        case 109: ImGui::SetNextItemWidth(c.f0); return kDone;
        case 110:
            // Shown with the theme editor's preview while one is active, like the program's own tooltips.
            widgets::tooltipf(currentTheme().theme(), "%s", text1.c_str());
            return kDone;
        default: return std::nullopt;
    }
}

// In-app drag and drop, and the acknowledgement.
std::optional<ZEMBResult> runDragAndDrop(ZEMBImmediateUiCommandV1& c, const std::string& text0) {
    switch (c.kind) {
        case 120: {
            const auto flags = mapBits(c.flags, {{1, ImGuiDragDropFlags_SourceAllowNullID}});
            if (!flags) return kUnsupported;
            // An item without an id (a text) aborts the library unless the module allowed that.
            if (GImGui->LastItemData.ID == 0 && (*flags & ImGuiDragDropFlags_SourceAllowNullID) == 0) return kBadInput;
            // Recorded only while a drag from this item is under way; payload and end commands are
            // meaningful only then.
            return opened(c, ImGui::BeginDragDropSource(*flags), Scope::DragSource);
        }
        case 121: return endScope(Scope::DragSource, [] { ImGui::EndDragDropSource(); });
        case 122: return opened(c, ImGui::BeginDragDropTarget(), Scope::DragTarget);
        case 123: return endScope(Scope::DragTarget, [] { ImGui::EndDragDropTarget(); });
        case 124:
            if (c.value != 0) return kUnsupported;
            // The library keeps 32 bytes of type name and needs a source open.
            if (text0.empty() || text0.size() > 32 || !openHere(Scope::DragSource)) return kBadInput;
            // No bytes travel as a null pointer: the library insists on the pair.
            c.value = flag(ImGui::SetDragDropPayload(text0.c_str(), c.inputSize == 0 ? nullptr : c.input, c.inputSize));
            return kDone;
        case 125: case 126: {
            const auto flags = mapBits(c.flags, {{2, ImGuiDragDropFlags_AcceptBeforeDelivery}});
            if (!flags) return kUnsupported;
            // Kind 126 looks at the payload being dragged, of whatever type, without accepting it,
            // so it needs no open target. Kind 125 does need one and takes only a payload whose
            // type is text0. The flags are checked for both.
            if (c.kind == 126) return deliverPayload(c, ImGui::GetDragDropPayload());
            if (!openHere(Scope::DragTarget)) return kBadInput;
            return deliverPayload(c, ImGui::AcceptDragDropPayload(text0.c_str(), *flags));
        }

        case 140: c.acknowledged = 1; return kDone;
        default: return std::nullopt;
    }
}

// Shapes on the window's draw list.
std::optional<ZEMBResult> runDrawListShape(ZEMBImmediateUiCommandV1& c, const std::string& text1) {
    // Positions are screen coordinates, as the library's draw lists expect. A module working from
    // its window's layout starts from the cursor's screen position, kind 3, and not from kind 1.
    switch (c.kind) {
        case 141:
            ImGui::GetWindowDrawList()->AddLine(vec(c.pos0), vec(c.pos1), packed(c.value), c.f0);
            return kDone;
        case 142: case 143: {
            const auto flags = drawFlags(c.flags);
            if (!flags) return kUnsupported;
            // f0 is the corner rounding for both kinds; f1, the line thickness, matters only for
            // the outline.
            if (c.kind == 142) ImGui::GetWindowDrawList()->AddRect(vec(c.pos0), vec(c.pos1), packed(c.value), c.f0, *flags, c.f1);
            else ImGui::GetWindowDrawList()->AddRectFilled(vec(c.pos0), vec(c.pos1), packed(c.value), c.f0, *flags);
            return kDone;
        }
        case 144:
            // The four colours go round the rectangle from the top left: top right, bottom right,
            // bottom left.
            ImGui::GetWindowDrawList()->AddRectFilledMultiColor(vec(c.pos0), vec(c.pos1), packed(c.value), packed(c.out1),
                                                                packed(c.out2), packed(c.out3));
            return kDone;
        case 145: case 146: {
            // The library caps segments at 512; more would only cost time.
            const int segments = static_cast<int>(std::min<std::uint64_t>(c.out1, 512));
            if (c.kind == 145) ImGui::GetWindowDrawList()->AddCircle(vec(c.pos0), c.f0, packed(c.value), segments, c.f1);
            else ImGui::GetWindowDrawList()->AddCircleFilled(vec(c.pos0), c.f0, packed(c.value), segments);
            return kDone;
        }
        case 147:
            ImGui::GetWindowDrawList()->AddTriangleFilled(vec(c.pos0), vec(c.pos1), vec(c.pos2), packed(c.value));
            return kDone;
        case 148: case 149: {
            const auto flags = drawFlags(c.flags);
            if (!flags) return kUnsupported;
            const auto shape = points(c);
            if (!shape) return kBadInput;
            const int count = static_cast<int>(shape->size());
            // Closing the outline applies to the line only; for the fill, takesNoFlags has already
            // refused any option. The library's fill expects a convex outline and does not test
            // for one.
            if (c.kind == 148) ImGui::GetWindowDrawList()->AddPolyline(shape->data(), count, packed(c.value), *flags, c.f0);
            else ImGui::GetWindowDrawList()->AddConvexPolyFilled(shape->data(), count, packed(c.value));
            return kDone;
        }
        case 150:
            ImGui::GetWindowDrawList()->AddText(vec(c.pos0), packed(c.value), text1.c_str(), text1.c_str() + text1.size());
            return kDone;
        case 192:
            // Nonzero flags cut the new rectangle down to the clip already in force; with 0 it
            // replaces that clip and can reach beyond it. It stays in force for the window's later
            // drawing until kind 193 ends it.
            ImGui::GetWindowDrawList()->PushClipRect(vec(c.pos0), vec(c.pos1), c.flags != 0);
            openScope(Scope::ClipRect);
            return kDone;
        case 193: return endScope(Scope::ClipRect, [] { ImGui::GetWindowDrawList()->PopClipRect(); });
        default: return std::nullopt;
    }
}

// The program's widgets, fonts and menus.
std::optional<ZEMBResult> runProgramWidget(const Theme& theme, ZEMBImmediateUiCommandV1& c, std::size_t owner) {
    // These kinds are only routed here. The context menu alone is also given the owner, which
    // passes through the dispatch for its sake.
    switch (c.kind) {
        case 180: case 181: case 182: case 183: case 184: case 185: case 186: case 187: case 188: case 189: case 190:
        case 194: return runThemedWidget(theme, c);
        case 195: return runContextMenu(c, owner);
        case 197: return pushThemeFont(theme, c);
        case 198: return popThemeFont();
        default: return std::nullopt;
    }
}

}  // namespace

// ---- The dispatch -------------------------------------------------------------------------------

ZEMBResult runImmediateUiCommand(const Theme& theme, ZEMBImmediateUiCommandV1& c, std::size_t owner) {
    // The families are asked in turn. An empty answer means the kind belongs to another family,
    // while a refusal such as kBadInput is an answer and ends the search. The option check stands
    // before all of them, so a refused command draws nothing.
    if (takesNoFlags(c.kind) && c.flags != 0) return kUnsupported;
    // Both texts are copied once, ahead of the families, and outlive the library calls that
    // receive their pointers.
    const std::string text0 = ownedText(c.text0), text1 = ownedText(c.text1);
    if (const auto done = runLayoutQuery(theme, c, text1)) return *done;
    if (const auto done = runIdOrStylePush(c, text0)) return *done;
    if (const auto done = runContainer(c, text0, text1)) return *done;
    if (const auto done = runText(c, text1)) return *done;
    if (const auto done = runControl(c, text0)) return *done;
    if (const auto done = runItemOrInputQuery(c, text1)) return *done;
    if (const auto done = runDragAndDrop(c, text0)) return *done;
    if (const auto done = runDrawListShape(c, text1)) return *done;
    if (const auto done = runProgramWidget(theme, c, owner)) return *done;
    // No family knew the kind. A module can tell this from kBadInput, which means a known command
    // with arguments or an order that do not fit.
    return kUnsupported;
}

void closeImmediateUiScopes() { closeAll(); }

}  // namespace zemb
