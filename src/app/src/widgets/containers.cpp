/*
 * Draws the interface's panels and floating windows with Dear ImGui, calculating positions itself
 * rather than leaving them to the layout. Dialogs are built on pop-outs: beginDialog picks the
 * place and calls beginPopout, which opens the window and pushes styles that stay pushed until
 * endPopout. A begin call that reports success therefore needs its matching end call in the same
 * frame, after the contents. Between frames a dialog keeps its last height and whether it was
 * open, in a map keyed by ImGui id. While a dialog is being filled, a file-wide pointer into that
 * map tells closeDialog and endDialog which one they act on.
 */
#include "widgets/containers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>

#include <imgui_internal.h>

#include "ui/font_roles.hpp"
#include "ui/imgui_compat.hpp"
#include "ui/theme_state.hpp"
#include "widgets/buttons.hpp"
#include "widgets/draw_primitives.hpp"
#include "widgets/widget_style.hpp"

namespace zemb::widgets {

namespace {

bool gPlatformWindows = false;
// Points at the remembered height of the dialog whose beginDialog last returned 1, and is null
// again after endDialog. There is a single slot, so a dialog has to be ended before the next one
// begins.
float* gDialogSlot = nullptr;

// Entries are created on first lookup and stay for the life of the program. References to elements
// of an unordered_map survive later insertions, which is what lets gDialogSlot point into one
// while other dialogs are added.
std::unordered_map<ImGuiID, DialogState>& dialogStates() {
    static std::unordered_map<ImGuiID, DialogState> states;
    return states;
}

// The key under which beginPopout marks a window's state storage and isOverPopout looks for it. It
// is hashed without the ImGui id stack, so the same key comes out in whichever window it is asked
// for.
ImGuiID popoutMarker() { return ImHashStr("Zembroline::popout-chrome"); }

}  // namespace

// ---- Tiles ---------------------------------------------------------------------------------------------

TileFrameResult drawTileFrame(const Theme& theme, const TileFrameDesc& d) {
    // The current ImGui window is taken as the tile: its position is the origin, and the results
    // are offsets from it. With width 300, height 200, a header of 24 and a border of 1, the
    // content starts at (1, 25) and measures 298 by 174. Both sizes are kept at 1 or more, so a
    // tile smaller than its frame still gives usable values.
    TileFrameResult r;
    r.headerHeight = d.hasHeader ? roundPx(tileHeaderHeight()) : 0.0f;
    const ImVec2 wp = ImGui::GetWindowPos();
    // The edges are rounded once and shared: the header fill ends at the same yh where the panel
    // fill starts, so neither a gap nor an overlap shows between them.
    const float x0 = roundPx(wp.x), x1 = roundPx(wp.x + d.width), y0 = roundPx(wp.y);
    const float yh = roundPx(wp.y + r.headerHeight), y1 = roundPx(wp.y + d.height);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (d.hasHeader) dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, yh), theme.sectionHeaderBg);
    dl->AddRectFilled(ImVec2(x0, yh), ImVec2(x1, y1), theme.bgPanel);
    // Comes after the two fills, which would otherwise paint over the border lines.
    drawTileBorder(theme, d);
    if (d.hasHeader && !d.title.empty()) {
        ImGui::SetCursorPos(ImVec2(panelPadding(theme), tileHeaderCenterY(ImGui::GetFontSize())));
        headerText(theme, d.title);
    }
    const float border = borderWidth(theme);
    r.contentX = border;
    r.contentY = r.headerHeight + border;
    r.contentWidth = std::max(d.width - 2 * border, 1.0f);
    r.contentHeight = std::max(d.height - r.headerHeight - 2 * border, 1.0f);
    r.padding = panelPadding(theme);
    r.paddedWidth = std::max(d.width - 2 * panelPadding(theme), 1.0f);
    if (d.hasHeader) {
        const float y = tileHeaderCenterY(px(20));
        // x is the right edge for the next button and moves left. Without a first button it stays
        // at the padding, so the second button takes the outermost place.
        float x = d.width - panelPadding(theme);
        if (!d.button1Label.empty()) {
            const float w1 = visibleLabelWidth(theme, d.button1Label, false);
            ImGui::SetCursorPos(ImVec2(x - w1, y));
            if (d.button1Disabled) ImGui::BeginDisabled();
            r.button1Clicked =
                styledButton(theme, generatedId(d.button1Label, "##tileframe_btn"), d.button1Selected, w1);
            if (d.button1Disabled) ImGui::EndDisabled();
            x -= w1 + tileHeaderButtonGap();
        }
        if (!d.button2Label.empty()) {
            const float w2 = visibleLabelWidth(theme, d.button2Label, false);
            ImGui::SetCursorPos(ImVec2(x - w2, y));
            r.button2Clicked = styledButton(theme, generatedId(d.button2Label, "##tileframe_btn2"), false, w2);
        }
    }
    // Leaves the cursor at the content corner, so the caller can go on drawing there whatever the
    // header has moved.
    ImGui::SetCursorPos(ImVec2(r.contentX, r.contentY));
    return r;
}

// The highlight pointer is untyped in the descriptor but is read as a ThemePreviewKey, so callers
// must pass that type or null. An explicit border colour replaces the role colour on the four
// edges only; the line under the header keeps its own role.
void drawTileBorder(const Theme& theme, const TileFrameDesc& d) {
    const ImVec2 wp = ImGui::GetWindowPos();
    const BorderRect r = borderRect(theme, wp.x, wp.y, d.width, d.height);
    const float t = r.thickness;
    const auto* key = static_cast<const ThemePreviewKey*>(d.highlight);
    const uint32_t color = d.useBorderColor ? d.borderColor : Theme::roleTextColor(theme, d.outlineKind, key);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (d.edgeTop) dl->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y0 + t), color);
    if (d.hasHeader) {
        const float c = roundPx(wp.y + roundPx(tileHeaderHeight()));
        dl->AddRectFilled(ImVec2(r.x0, c), ImVec2(r.x1, c + t), Theme::roleTextColor(theme, 2, key));
    }
    if (d.edgeBottom) dl->AddRectFilled(ImVec2(r.x0, r.y1 - t), ImVec2(r.x1, r.y1), color);
    // The side edges start below the top edge and stop above the bottom one when those are drawn.
    // Corner pixels are thus painted once, which matters for a translucent colour because two
    // layers would look darker or brighter there.
    const float top = d.edgeTop ? r.y0 + t : r.y0, bottom = d.edgeBottom ? r.y1 - t : r.y1;
    if (d.edgeLeft) dl->AddRectFilled(ImVec2(r.x0, top), ImVec2(r.x0 + t, bottom), color);
    if (d.edgeRight) dl->AddRectFilled(ImVec2(r.x1 - t, top), ImVec2(r.x1, bottom), color);
}

void tileHeaderBand(const Theme& theme, float width, bool separator) {
    const ImVec2 wp = ImGui::GetWindowPos();
    const float h = tileHeaderHeight();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(wp, ImVec2(wp.x + width, wp.y + h), theme.sectionHeaderBg);
    if (separator) {
        const float t = borderWidth(theme);
        drawCrispHLine(dl, wp.x + t, wp.x + width - t, std::floor(wp.y + h), t, Theme::roleTextColor(theme, 2));
    }
}

// Returns true in the frame the mouse button goes down on the action, not when it is released. A
// width of zero or less takes the available width.
bool sectionHeaderBar(const Theme& theme, std::string_view title, std::string_view actionLabel, float width) {
    const float w = width > 0 ? width : ImGui::GetContentRegionAvail().x;
    const float H = roundPx(ImGui::GetFontSize()) + 6;
    const float sp = std::max(1.0f, roundPx(interfaceScale() * 1.5f));
    const ImVec2 screen = ImGui::GetCursorScreenPos(), local = ImGui::GetCursorPos();
    const float barTop = roundPx(screen.y), barBottom = roundPx(screen.y + H);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Subtracting local.x from the screen position reaches back to the window's left edge when it
    // is not scrolled, and the same amount is added on the right. With local.x 10 and w 280 the
    // bar is 300 wide and covers the padding on both sides.
    dl->AddRectFilled(ImVec2(screen.x - local.x, barTop), ImVec2(screen.x + w + local.x, barBottom),
                      theme.sectionHeaderBg);
    const int role = int(FontRole::sectionHeader);
    const float size = roleFontSize(role, labelTextSize(theme));
    drawSpacedText(dl, theme, role, size, ImVec2(screen.x, screen.y + (H - size) * 0.5f), 0xffc8c8c8u, title, sp,
                   false);
    bool clicked = false;
    if (!actionLabel.empty()) {
        const float titleWidth = measureSpacedText(role, title, size, sp);
        const float actionWidth = measureFontRoleText(int(FontRole::button), actionLabel).x;
        // The label shrinks to a plus sign when title and action don't fit side by side. A title
        // of 120 and an action of 60 need 208, so at a width of 200 the plus is shown.
        const std::string shown = w < titleWidth + actionWidth + 28 ? std::string("+") : std::string(actionLabel);
        const float textWidth = measureFontRoleText(int(FontRole::button), shown).x;
        const float bw = roundPx(textWidth + 16), bh = px(20);
        char id[96];
        std::snprintf(id, sizeof id, "%.*s##%.*s", int(shown.size()), shown.data(), int(title.size()), title.data());
        ImGui::SetCursorPos(ImVec2(roundPx(local.x + w - bw), local.y + roundPx((barBottom - barTop - bh) * 0.5f)));
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::InvisibleButton(id, ImVec2(bw, bh));
        clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
        const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
        // The factors multiply: at rest 0.88 of the dropdown colour, hovered about 1.04, and held
        // while hovered about 0.96, so a press looks darker than a hover but lighter than rest.
        uint32_t fill = scaleColor(theme.dropdownBg, 0.88f);
        if (hovered) fill = scaleColor(fill, 1.18f);
        if (held) fill = scaleColor(fill, 0.92f);
        const ImVec2 mx(at.x + bw, at.y + bh);
        dl->AddRectFilled(at, mx, fill, px(3));
        drawBottomShine(dl, theme, at, mx, 3, 46);
        drawCrispRectOutline(dl, at, mx, Theme::roleTextColor(theme, 6), px(3), borderWidth(theme));
        const ImVec2 ts = measureFontRoleText(int(FontRole::button), shown);
        drawRoleText(dl, int(FontRole::button), labelTextSize(theme),
                     ImVec2(at.x + roundPx((bw - ts.x) * 0.5f), at.y + roundPx((bh - ts.y) * 0.5f)),
                     withAlpha(theme.textPrimary, 235), shown);
        if (hovered) setMouseCursor(1);
    }
    const float hl = hairlineWidth();
    drawCrispHLine(dl, screen.x - local.x, screen.x + w + local.x, std::floor(barBottom) - hl, hl, 0xc8464646u);
    // Puts the cursor directly under the bar at the starting x, undoing the move made for the
    // button and leaving no item spacing.
    ImGui::SetCursorPos(ImVec2(local.x, local.y + H));
    return clicked;
}

// ---- Pop-outs ------------------------------------------------------------------------------------------

bool beginPopout(const Theme& theme, const char* id, std::string_view title, bool* open, const PopoutDesc& d) {
    // Returns true when the contents are to be drawn, and only then may endPopout be called. A
    // null open pointer means the pop-out is not switched by a flag, and it then gets no close
    // button either. This test comes before the SetNextWindow calls, which would otherwise stay
    // queued for some other window.
    if (open && !*open) return false;
    // The maximum size takes effect only together with a minimum size, since only the minimum is
    // tested.
    if (d.minSize.x > 0 || d.minSize.y > 0) ImGui::SetNextWindowSizeConstraints(d.minSize, d.maxSize);
    ImGui::SetNextWindowPos(d.position, d.positionCondition);
    // Applied only when the window appears, so a size the user has dragged is kept. A zero size
    // leaves alone whatever size the caller has already set for the next window, which beginDialog
    // relies on.
    if (d.size.x > 0 && d.size.y > 0) ImGui::SetNextWindowSize(d.size, ImGuiCond_Appearing);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(panelPadding(theme), panelPadding(theme)));
    ImGui::PushStyleVar(d.popup ? ImGuiStyleVar_PopupRounding : ImGuiStyleVar_WindowRounding, panelRounding(theme));
    ImGui::PushStyleColor(d.popup ? ImGuiCol_PopupBg : ImGuiCol_WindowBg, theme.bgPanel);
    ImGui::PushStyleColor(ImGuiCol_Border, Theme::roleTextColor(theme, 6));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoScrollbar |
                             ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings;
    if (!d.resizable) flags |= ImGuiWindowFlags_NoResize;
    if (!d.movable) flags |= ImGuiWindowFlags_NoMove;
    bool visible;
    if (d.popup)
        visible = d.modal ? ImGui::BeginPopupModal(id, nullptr, flags) : ImGui::BeginPopup(id, flags);
    else
        visible = ImGui::Begin(id, nullptr, flags);
    if (!visible) {
        // ImGui wants End after Begin even when Begin returns false, but EndPopup only after a
        // popup that did open. The pushed styles are undone here too, because the caller won't
        // call endPopout.
        if (!d.popup) ImGui::End();
        ImGui::PopStyleColor(2);
        ImGui::PopStyleVar(2);
        return false;
    }
    // Marks the window as a pop-out for isOverPopout. The mark lives in the window's own storage,
    // so it lasts beyond this frame.
    ImGui::GetStateStorage()->SetBool(popoutMarker(), true);
    const float startX = ImGui::GetCursorPosX();
    const float width = ImGui::GetWindowWidth();
    tileHeaderBand(theme, width, true);
    ImGui::SetCursorPos(ImVec2(panelPadding(theme), tileHeaderCenterY(ImGui::GetFontSize())));
    headerText(theme, title);
    if (d.closeButton && open) {
        ImGui::SetCursorPos(ImVec2(width - panelPadding(theme) - px(20), tileHeaderCenterY(px(20))));
        // Clearing the flag doesn't stop this frame: the function still returns true, the contents
        // are drawn once more and endPopout is still due.
        if (closeButton(theme, "##popout_close", px(20))) {
            *open = false;
            if (d.popup) ImGui::CloseCurrentPopup();
        }
    }
    ImGui::SetCursorPos(ImVec2(startX, tileHeaderHeight() + itemGap(theme)));
    return true;
}

// The argument must equal the descriptor's popup field used in beginPopout, since it chooses
// between EndPopup and End. The two colours and two variables popped here are those pushed there.
void endPopout(bool popup) {
    if (popup)
        ImGui::EndPopup();
    else
        ImGui::End();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(2);
}

bool isOverPopout(ImVec2 p, ImGuiID viewportId) {
    // This UI library version has one viewport, which every window belongs to.
    (void)viewportId;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (ImGuiWindow* w : g.Windows) {
        // Windows active in the previous frame count as well, so the answer also holds before the
        // pop-outs have been submitted in this frame.
        if (!(w->Active || w->WasActive) || w->Hidden) continue;
        if (!w->StateStorage.GetBool(popoutMarker(), false)) continue;
        if (w->Rect().Contains(p)) return true;
    }
    return false;
}

void setPlatformWindowsSupported(bool supported) { gPlatformWindows = supported; }
bool platformWindowsSupported() { return gPlatformWindows; }

// ---- Dialogs -------------------------------------------------------------------------------------------

ImVec2 placeBeside(ImVec2 aMin, ImVec2 aMax, float width, float height, ImVec2 areaMin, ImVec2 areaMax, float gap) {
    float x, y;
    // An empty anchor, such as the default of two zero points, centres the box in the area.
    if (!(aMin.x < aMax.x && aMin.y < aMax.y)) {
        x = areaMin.x + (areaMax.x - areaMin.x - width) * 0.5f;
        y = areaMin.y + (areaMax.y - areaMin.y - height) * 0.5f;
    } else {
        const float right = aMax.x + gap;
        // The right side is preferred, then the left. In an area from 0 to 1000 with an anchor
        // from 700 to 800, width 300 and gap 8, the right would end at 1108, so x becomes 392. If
        // the left overflows too, the side with more room wins, and the right on a tie.
        if (areaMax.x >= right + width) {
            x = right;
        } else {
            x = aMin.x - gap - width;
            if (x < areaMin.x && areaMax.x - aMax.x >= aMin.x - areaMin.x) x = right;
        }
        y = aMin.y;
    }
    // The far edges are applied first and the near edges last, so a box larger than the area keeps
    // its top left corner visible. For width 500 in an area from 0 to 400, x goes to -100 and then
    // back to 0.
    x = std::min(x, areaMax.x - width);
    y = std::min(y, areaMax.y - height);
    x = std::max(x, areaMin.x);
    y = std::max(y, areaMin.y);
    return ImVec2(roundPx(x), roundPx(y));
}

// Returns 0 while closed, 1 while open, and 2 when the dialog has been dismissed. Only after 1 may
// the contents be drawn and endDialog called. The id is hashed with the current ImGui id stack, so
// the call has to come from the same id scope every frame.
int beginDialog(const Theme& theme, const char* id, const DialogDesc& desc) {
    DialogState& state = dialogStates()[ImGui::GetID(id)];
    // Meant to be set for a single frame: if it stayed true, a closed dialog would open again on
    // the next call.
    if (desc.openNow) ImGui::OpenPopup(id);
    if (!ImGui::IsPopupOpen(id)) {
        // The popup was open at the last call and has since gone without closeDialog, so the
        // dismissal is reported once; the next call returns 0.
        const int result = state.wasOpen ? 2 : 0;
        state.wasOpen = false;
        return result;
    }
    const float width = desc.width > 0 ? desc.width : px(300);
    // The position has to be chosen before the contents are laid out, so the height of the
    // previous frame stands in for the real one. 120 scaled pixels serve until endDialog has
    // stored a first height.
    const float height = state.rememberedHeight > 0 ? state.rememberedHeight : px(120);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 areaMax(viewport->WorkPos.x + viewport->WorkSize.x, viewport->WorkPos.y + viewport->WorkSize.y);
    PopoutDesc pd;
    pd.position =
        placeBeside(desc.anchorMin, desc.anchorMax, width, height, viewport->WorkPos, areaMax, itemGap(theme));
    pd.positionCondition = ImGuiCond_Always;
    pd.movable = false;
    pd.popup = pd.modal = true;
    // A height of 0 lets ImGui fit the window to its contents, while the width is fixed. The
    // descriptor's size stays zero so that beginPopout doesn't replace this.
    ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Always);
    bool open = true;
    if (!beginPopout(theme, id, desc.title, &open, pd)) {
        state.wasOpen = false;
        return 2;
    }
    state.wasOpen = true;
    // The close button has cleared the flag, or Escape was pressed with the focus in the dialog.
    // The popup is ended here because a result of 2 tells the caller not to call endDialog.
    if (!open ||
        (ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows) && imgui_compat::namedKeyPressed(ImGuiKey_Escape))) {
        ImGui::CloseCurrentPopup();
        state.wasOpen = false;
        endPopout(true);
        return 2;
    }
    gDialogSlot = &state.rememberedHeight;
    return 1;
}

void dialogText(const Theme& theme, std::string_view text, int index) {
    const uint32_t colors[3] = {theme.textPrimary, theme.textSecondary, theme.textDisabled};
    ImGui::PushStyleColor(ImGuiCol_Text, colors[std::clamp(index, 0, 2)]);
    // The wrap position is measured from the window's left edge, so this leaves the same padding
    // on the right as the window has.
    ImGui::PushTextWrapPos(ImGui::GetWindowWidth() - panelPadding(theme));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// Returns the index of the chosen button, or -1 for none. A click comes before Enter. A default
// index outside the list highlights nothing and turns Enter off.
int dialogButtons(const Theme& theme, std::span<const std::string_view> labels, int defaultIndex, bool enterActivates) {
    const int n = int(labels.size());
    if (n == 0) return -1;
    ImGui::Dummy(ImVec2(1, itemGap(theme)));
    const float gap = controlGap();
    const float avail = ImGui::GetContentRegionAvail().x;
    const float each = std::floor((avail - float(n - 1) * gap) / float(n));
    int clicked = -1;
    for (int i = 0; i < n; ++i) {
        if (i > 0) ImGui::SameLine(0, gap);
        // The last button takes what rounding down left over, so the row ends flush. For 281
        // available, three labels and a gap of 8, the first two are 88 wide and the last 89.
        const float w = i == n - 1 ? avail - float(n - 1) * (each + gap) : each;
        if (styledButton(theme, labels[size_t(i)], i == defaultIndex, w)) clicked = i;
    }
    if (clicked >= 0) return clicked;
    // Enter is ignored while a text field wants the keyboard, so finishing an entry there doesn't
    // also confirm the dialog.
    if (enterActivates && defaultIndex >= 0 && defaultIndex < n &&
        ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows) && !ImGui::GetIO().WantTextInput &&
        (imgui_compat::namedKeyPressed(ImGuiKey_Enter) || imgui_compat::namedKeyPressed(ImGuiKey_KeyPadEnter)))
        return defaultIndex;
    return -1;
}

// Call between beginDialog and endDialog, which is still needed afterwards. Clearing wasOpen makes
// the next beginDialog return 0 instead of 2, so a dialog closed by its own button isn't also
// reported as dismissed. The state is found by comparing addresses, as the slot holds only the
// height's pointer.
void closeDialog() {
    if (gDialogSlot) {
        for (auto& [id, state] : dialogStates())
            if (&state.rememberedHeight == gDialogSlot) state.wasOpen = false;
    }
    ImGui::CloseCurrentPopup();
}

void endDialog() {
    const float h = ImGui::GetWindowHeight();
    // The height is read before the window ends, while it is still the current one. Heights of 1
    // or less are not stored, so they can't spoil the next placement.
    if (gDialogSlot && h > 1) *gDialogSlot = h;
    gDialogSlot = nullptr;
    endPopout(true);
}

// ---- Control tables ------------------------------------------------------------------------------------

ControlTableRow beginControlTable(const Theme& theme, const char* id, std::string_view label, float indent) {
    ControlTableRow row;
    row.position = ImGui::GetCursorScreenPos();
    row.width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const bool narrow = row.width < px(390);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(px(7), px(5)));
    row.open =
        ImGui::BeginTable(id, narrow ? 1 : 2, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_NoSavedSettings);
    // The padding is popped here when the table doesn't open, and by endControlTable when it does,
    // so passing a row that isn't open to endControlTable stays balanced.
    if (!row.open) {
        ImGui::PopStyleVar();
        return row;
    }
    if (!narrow) {
        // At a scale of 1, a row 400 wide gives the label 168, and one 500 wide gives it the cap
        // of 172 instead of 210.
        ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, std::min(row.width * 0.42f, px(172)));
        ImGui::TableSetupColumn("control", ImGuiTableColumnFlags_WidthStretch);
    }
    ImGui::TableNextRow();
    ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, withAlpha(theme.bgPanelAlt, 100));
    ImGui::TableSetColumnIndex(0);
    const float shift = interfaceScale() != 1.0f ? roundPx(indent * interfaceScale()) : indent;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + shift);
    ImGui::PushStyleColor(ImGuiCol_Text, withAlpha(theme.textPrimary, 255));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(label.data(), label.data() + label.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    if (narrow) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
    } else {
        ImGui::TableSetColumnIndex(1);
    }
    return row;
}

bool endControlTable(const Theme& theme, const ControlTableRow& row) {
    if (!row.open) return false;
    ImGui::EndTable();
    ImGui::PopStyleVar();
    // The row's height is known only now: it runs from the position saved before the table to the
    // cursor after it.
    const ImVec2 max(row.position.x + row.width, ImGui::GetCursorScreenPos().y);
    // The window test keeps a row from lighting up when another window lies over it.
    const bool hovered = ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(row.position, max);
    if (hovered)
        drawCrispRectOutline(ImGui::GetWindowDrawList(), row.position, max,
                             withAlpha(Theme::accentTextColor(theme), 160), 0, hairlineWidth());
    return hovered;
}

// ---- Splitter ------------------------------------------------------------------------------------------

float splitterResize(float size, float delta, float total, float thickness, float minimum, float reserveAfter) {
    const float v = size + delta, upper = total - thickness - reserveAfter;
    if (v > upper) return upper;
    if (v < minimum) return minimum;
    return v;
}

// Moving right or down enlarges the value, so size belongs to the pane before the bar. Returns
// true whenever a drag moved the mouse along the bar's axis, even if the limits left the size as
// it was.
bool splitter(const Theme& theme, const char* id, bool horizontalBar, float* size, float total, float minimum,
              float reserveAfter) {
    const float t = px(4);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 barSize = horizontalBar ? ImVec2(std::max(avail.x, 1.0f), t) : ImVec2(t, std::max(avail.y, 1.0f));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton(id, barSize);
    const bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 end(at.x + barSize.x, at.y + barSize.y);
    if (!hovered && !active) {
        dl->AddRectFilled(at, end, 0xdc3c3c3cu);
        return false;
    }
    dl->AddRectFilled(at, end, withAlpha(theme.accent, 200));
    setMouseCursor(horizontalBar ? 4 : 3);
    // A null size still draws the bar and its highlight but makes it impossible to drag.
    if (!active || !size) return false;
    const ImVec2 delta = ImGui::GetIO().MouseDelta;
    const float d = horizontalBar ? delta.y : delta.x;
    if (d == 0) return false;
    *size = splitterResize(*size, d, total, t, minimum, reserveAfter);
    return true;
}

}  // namespace zemb::widgets
