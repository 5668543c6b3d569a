/*
 * Builds the table of callbacks through which an extension's structured UI is drawn with ImGui and
 * the program's own widgets. Each helper fills one group of callbacks, and each callback acts at
 * once on the current ImGui window, so calls must come in drawing order and every opened scope
 * must be ended in reverse. Scopes that hold module content also open a barrier for immediate-UI
 * commands, closed just before the ImGui scope is. The canvas callbacks share one state object:
 * beginCanvas sets its origin and open flag, and the shapes rely on both until endCanvas.
 */
#include "extension_bindings/extension_ui_drawing.hpp"

#include "extension_bindings/immediate_ui_scopes.hpp"
#include "extensions/v1/record_checks.hpp"
#include "native_ui/popup_menu.hpp"
#include "ui/imgui_compat.hpp"
#include "ui/ui_renderer.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"
#include "widgets/list_rows.hpp"
#include "widgets/value_controls.hpp"

#include <imgui_internal.h>

#include <string>

namespace zemb {

namespace ext = extensions::v1;
using ext::Sv;

namespace {

// The UI calls take NUL-terminated labels.
std::string z(Sv text) { return std::string(text); }
std::string z(const ZEMBStringViewV1& view) { return std::string(ext::viewText(view)); }

// Canvas coordinates start at the canvas's top left corner: with the origin at (100, 50), the
// point (10, 5) lands on screen at (110, 55).
ImVec2 at(const ExtensionCanvasRenderState& canvas, float x, float y) { return {canvas.origin.x + x, canvas.origin.y + y}; }

// The UI style's short hover delay (the UI library of this build has no such setting).
constexpr double kShortHoverDelaySeconds = 0.15;

// Whether the last item has been hovered, frame after frame, for the short hover delay.
bool hoveredPastShortDelay() {
    struct Hover {
        ImGuiID item = 0;
        // Starting at -2 makes the first hovered item begin a new hover even in frame 0.
        int frame = -2;
        double since = 0.0;
    };
    // One record serves all tooltips of the thread, as it follows a single hovered item at a time.
    thread_local Hover hover;
    if (!ImGui::IsItemHovered()) return false;
    // Items without an id of their own (texts) are told apart by where they stand.
    const ImVec2 corner = ImGui::GetItemRectMin();
    // The corner is hashed with the item's id as the seed, so an item that moves under the pointer
    // counts as a new one and its delay starts again.
    const ImGuiID item = ImHashData(&corner, sizeof corner, ImGui::GetItemID());
    const int frame = ImGui::GetFrameCount();
    // A frame without a hovered call breaks the hover: last seen in frame 41, the delay goes on in
    // frame 42 but starts again in frame 43, since 41 < 42.
    if (item != hover.item || hover.frame < frame - 1) hover = {item, frame, ImGui::GetTime()};
    hover.frame = frame;
    return ImGui::GetTime() - hover.since >= kShortHoverDelaySeconds;
}

ImU32 withAlpha(ImU32 colour, float opacity) {
    // Fits the top byte for an opacity from 0 to 1; the fraction is cut off, so 0.5 gives 127. The
    // colour's own alpha is replaced, not multiplied.
    const auto alpha = static_cast<ImU32>(opacity * 255.0f);
    return (colour & 0x00FFFFFFu) | (alpha << 24);
}

// Segments between consecutive points, and the closing one when asked and there are 3 or more.
void drawSegments(const ExtensionCanvasRenderState& canvas, const std::vector<float>& xy, bool closed, float thickness,
                  const std::function<ImU32(std::size_t)>& colourOf) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Two floats make a point, and an odd float at the end is ignored.
    const std::size_t points = xy.size() / 2;
    // Written as i + 1 < points because points - 1 would wrap around for an empty list. Segment i
    // takes the colour of its first point, so 4 points ask for colours 0 to 2.
    for (std::size_t i = 0; i + 1 < points; ++i)
        list->AddLine(at(canvas, xy[2 * i], xy[2 * i + 1]), at(canvas, xy[2 * i + 2], xy[2 * i + 3]), colourOf(i), thickness);
    // With two points the closing line would only retrace the first one. It takes the last point's
    // colour, so a closed shape of 4 points also asks for colour 3.
    if (closed && points >= 3)
        list->AddLine(at(canvas, xy[2 * points - 2], xy[2 * points - 1]), at(canvas, xy[0], xy[1]), colourOf(points - 1),
                      thickness);
}

// A scope the structured UI opened: immediate-UI commands stay inside it.
bool barrierWhen(bool opened) {
    // ImGui's tab bars, tabs and popups are ended only when their begin call returned true, so a
    // barrier opened after a false one would never be closed.
    if (opened) immediate_ui::openBarrier();
    return opened;
}

// The extension's key number is the index into this table, 0 for Enter up to 4 for Tab, so the
// order must stay as it is.
constexpr ImGuiKey kKeys[] = {ImGuiKey_Enter, ImGuiKey_Escape, ImGuiKey_Delete, ImGuiKey_Backspace, ImGuiKey_Tab};

using ThemeSource = std::function<const Theme&()>;

// Text, and controls that report an event.
void addEventControls(ext::UiCallbacks& c, const ThemeSource& theme) {
    // The theme is kept as a function and asked again at every draw, so the callbacks need not be
    // rebuilt when it changes.
    c.text = [theme](Sv text, std::uint32_t tone) {
        const std::string s = z(text);
        switch (tone) {
            case 1: widgets::sectionHeaderBar(theme(), s, {}); break;
            // The text is an argument to "%s" and not the format itself, so a percent sign in it
            // is drawn as it stands.
            case 2: ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(theme().textSecondary), "%s", s.c_str()); break;
            case 3: ImGui::TextColored(ImVec4(1.0f, 0.78f, 0.3f, 1.0f), "%s", s.c_str()); break;
            case 4: ImGui::TextColored(ImVec4(1.0f, 0.35f, 0.35f, 1.0f), "%s", s.c_str()); break;
            default: ImGui::TextUnformatted(s.data(), s.data() + s.size()); break;
        }
    };
    c.button = [theme](Sv id, Sv label, bool enabled) {
        // The pushed id keeps controls with equal labels apart.
        ImGui::PushID(z(id).c_str());
        ImGui::BeginDisabled(!enabled);
        const bool clicked = widgets::styledButton(theme(), label);
        ImGui::EndDisabled();
        ImGui::PopID();
        return clicked;
    };
    c.toolbarButton = [theme](Sv id, Sv label, bool active) {
        ImGui::PushID(z(id).c_str());
        const bool clicked = widgets::toolbarButton(theme(), label, active, theme().accent);
        ImGui::PopID();
        return clicked;
    };
    c.toggleButton = [theme](Sv id, Sv label, bool selected) {
        ImGui::PushID(z(id).c_str());
        const bool clicked = widgets::styledButton(theme(), label, selected);
        ImGui::PopID();
        return clicked;
    };
    c.sectionHeader = [theme](Sv title, Sv action, float width) {
        return widgets::sectionHeaderBar(theme(), title, action, width);
    };
    c.listItem = [theme](const ZEMBUiListItemV1& item) {
        widgets::ListRowDesc row;
        row.title = ext::viewText(item.title);
        row.subtitle = ext::viewText(item.detail);
        row.rightText = ext::viewText(item.trailing);
        row.backgroundA = 0xFF783C28;
        row.backgroundB = 0xFF502814;
        row.width = item.width;
        row.height = item.height;
        row.selected = item.selected != 0;
        row.tall = item.twoLine != 0;
        return widgets::listRow(theme(), row, z(item.id).c_str());
    };
    c.menuItem = [](const ZEMBUiMenuItemV1& item) {
        ImGui::PushID(z(item.id).c_str());
        const std::string shortcut = z(item.shortcut);
        // An empty shortcut is passed as null, which MenuItem takes as no shortcut text.
        const bool chosen = ImGui::MenuItem(z(item.label).c_str(), shortcut.empty() ? nullptr : shortcut.c_str(),
                                            item.checked != 0, item.enabled != 0);
        ImGui::PopID();
        return chosen;
    };
}

// Controls that edit a value.
void addValueControls(ext::UiCallbacks& c, const ThemeSource& theme) {
    c.slider = [theme](const ZEMBUiSliderV1& s, float& value) {
        return widgets::valueSlider(theme(), z(s.id).c_str(), &value, s.min, s.max, z(s.format).c_str(), s.width, s.height);
    };
    c.scalarField = [theme](const ZEMBUiScalarFieldV1& f, float& value) {
        // These must be named locals: desc holds a pointer into format, which has to live until
        // the widget has returned.
        const std::string label = z(f.label), format = z(f.format);
        // Copied before the widget runs, because desc points at value itself and the deferred drag
        // needs the number as it was.
        const float current = value;
        widgets::LabelledDragDesc desc{label, &value, f.min, f.max, f.speed, format.c_str(),
                                       f.width > 0 ? f.width : ImGui::CalcItemWidth(), f.dimLabel != 0, 0};
        if (f.commitOnRelease != 0) return widgets::deferredDragFloat(theme(), z(f.id).c_str(), desc, current, &value);
        return widgets::labelledDragFloat(theme(), z(f.id).c_str(), desc);
    };
    c.checkbox = [theme](const ZEMBUiCheckboxV1& b, bool& checked) {
        return widgets::labelledButton(theme(), z(b.id).c_str(), ext::viewText(b.label), &checked);
    };
    c.combo = [theme](const ZEMBUiComboV1& combo, const std::vector<std::string>& items, std::uint32_t& index) {
        // index must already name an entry of items, since that entry's text is the closed box's
        // preview.
        ImGui::PushID(z(combo.id).c_str());
        bool clicked = false;  // also a click on the item already chosen: the module may act on any pick
        if (ImGui::BeginCombo("##combo", items[index].c_str())) {
            for (std::uint32_t i = 0; i < items.size(); ++i) {
                // Every row uses the same "##item" id, so the row number in the id scope is what
                // tells them apart.
                ImGui::PushID(static_cast<int>(i));
                if (widgets::selectableRow(theme(), items[i], i == index, "##item")) {
                    clicked = true;
                    index = i;
                    ImGui::CloseCurrentPopup();
                }
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::PopID();
        return clicked;
    };
    c.splitter = [theme](const ZEMBUiSplitterV1& s, float& position) {
        return widgets::splitter(theme(), z(s.id).c_str(), s.horizontalBar != 0, &position, s.total, s.minFirst, s.minSecond);
    };
    c.textEdit = [](const ZEMBUiTextEditV1& e, std::string& text, std::size_t capacity, bool& committed) {
        // ImGui takes the id from "###" onwards, so "Name###n1" and "Title###n1" are the same
        // field and a changed label does not interrupt an edit.
        const std::string label = z(e.label) + "###" + z(e.id);
        std::vector<char> buffer(capacity, '\0');
        // capacity counts the closing NUL and must be at least 1: with 8, no more than 7 bytes are
        // copied and the zero-filled buffer ends the text.
        text.copy(buffer.data(), std::min(text.size(), capacity - 1));
        const ImGuiInputTextFlags flags = e.readOnly != 0 ? ImGuiInputTextFlags_ReadOnly : 0;
        bool changed;
        if (e.multiline != 0) {
            changed = ImGui::InputTextMultiline(label.c_str(), buffer.data(), capacity, ImVec2(e.width, e.height), flags);
        } else {
            // Applies to the next item only; without a positive width ImGui's current item width
            // is used.
            if (e.width > 0) ImGui::SetNextItemWidth(e.width);
            const std::string hint = z(e.hint);
            changed = hint.empty() ? ImGui::InputText(label.c_str(), buffer.data(), capacity, flags)
                                   : ImGui::InputTextWithHint(label.c_str(), hint.c_str(), buffer.data(), capacity, flags);
        }
        // Asks about the last item, so it must directly follow the input field. It is true in the
        // frame an edit ends, when changed may well be false.
        committed = ImGui::IsItemDeactivatedAfterEdit();
        if (changed) text = buffer.data();
        return changed;
    };
}

// The canvas's surface: its child window, background and the input it reports.
void addCanvasSurface(ext::UiCallbacks& c, const std::shared_ptr<ExtensionCanvasRenderState>& canvas) {
    c.beginCanvas = [canvas](Sv id, float height, ZEMBUiCanvasInputV1& input) {
        // Only one canvas can be open, as the shared state has room for one origin. A refused call
        // has pushed nothing, so it must not be matched by an endCanvas.
        if (canvas->open) return false;
        ImGui::PushID(z(id).c_str());
        const ImVec2 available = ImGui::GetContentRegionAvail();
        // A height that is not positive or does not fit gives all the space left: with 300
        // available, 200 stays 200, while 0 and 500 both become 300.
        const float h = height > 0 && height <= available.y ? height : available.y;
        // Both flags are needed to leave the wheel to the canvas: without NoScrollbar, ImGui
        // passes a child's unused wheel on to its parent window.
        ImGui::BeginChild("##extension-canvas", ImVec2(0, h), true,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        // Read before the button below, which moves the cursor on.
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        ImVec2 size = ImGui::GetContentRegionAvail();
        // InvisibleButton does not accept a size of zero, which a collapsed panel could give.
        size.x = std::max(size.x, 1.0f);
        size.y = std::max(size.y, 1.0f);
        // The button claims the mouse, so a drag on the canvas does not move the window. The
        // hovered and active questions below are about this item; drawing the background adds no
        // item and so does not disturb them.
        ImGui::InvisibleButton("##canvas-surface", size,
                               ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                                   ImGuiButtonFlags_MouseButtonMiddle);
        canvas->open = true;
        canvas->origin = origin;
        immediate_ui::openBarrier();
        ImGui::GetWindowDrawList()->AddRectFilled(origin, ImVec2(origin.x + size.x, origin.y + size.y),
                                                  canvasColorForRole(0));
        const ImGuiIO& io = ImGui::GetIO();
        const bool hovered = ImGui::IsItemHovered();
        input.width = size.x;
        input.height = size.y;
        // Relative to the canvas, and not clamped: left of or above it the values are negative, as
        // in a drag that leaves it.
        input.pointerX = io.MousePos.x - origin.x;
        input.pointerY = io.MousePos.y - origin.y;
        input.hovered = hovered ? 1 : 0;
        input.active = ImGui::IsItemActive() ? 1 : 0;
        // One bit per button, reported wherever the pointer is: left and middle together give 1 +
        // 4 = 5. The modifiers are packed the same way.
        input.buttons = (io.MouseDown[0] ? 1u : 0u) | (io.MouseDown[1] ? 2u : 0u) | (io.MouseDown[2] ? 4u : 0u);
        input.modifiers = (io.KeyCtrl ? 1u : 0u) | (io.KeyShift ? 2u : 0u) | (io.KeyAlt ? 4u : 0u) | (io.KeySuper ? 8u : 0u);
        // Unlike the buttons, the wheel counts only over the canvas, so scrolling elsewhere does
        // not reach it.
        input.wheelX = hovered ? io.MouseWheelH : 0.0f;
        input.wheelY = hovered ? io.MouseWheel : 0.0f;
        return true;
    };
    c.endCanvas = [canvas] {
        // Without an open canvas there is nothing to end, and an extra EndChild or PopID would
        // unbalance ImGui's stacks.
        if (!canvas->open) return;
        immediate_ui::closeBarrier();
        ImGui::EndChild();
        ImGui::PopID();
        canvas->open = false;
    };
}

// Shapes on an open canvas, and the pointer over its regions.
void addCanvasShapes(ext::UiCallbacks& c, const std::shared_ptr<ExtensionCanvasRenderState>& canvas) {
    // Like the other shapes, this draws nothing while no canvas is open: the origin would be left
    // over from an earlier one and the draw list would be another window's.
    c.canvasLine = [canvas](const ZEMBUiCanvasLineV1& l) {
        if (canvas->open)
            ImGui::GetWindowDrawList()->AddLine(at(*canvas, l.x1, l.y1), at(*canvas, l.x2, l.y2),
                                                canvasColorForRole(l.color), l.thickness);
    };
    c.canvasCircle = [canvas](const ZEMBUiCanvasCircleV1& circle) {
        if (!canvas->open) return;
        ImDrawList* list = ImGui::GetWindowDrawList();
        const ImVec2 centre = at(*canvas, circle.centerX, circle.centerY);
        // A filled circle ignores the thickness; for the outline, 0 segments lets ImGui choose the
        // number from the radius.
        if (circle.filled != 0)
            list->AddCircleFilled(centre, circle.radius, canvasColorForRole(circle.color));
        else
            list->AddCircle(centre, circle.radius, canvasColorForRole(circle.color), 0, circle.thickness);
    };
    c.canvasText = [canvas](const ZEMBUiCanvasTextV1& t, Sv text) {
        if (canvas->open)
            ImGui::GetWindowDrawList()->AddText(at(*canvas, t.x, t.y), canvasColorForRole(t.color), text.data(),
                                                text.data() + text.size());
    };
    c.canvasRect = [canvas](const ZEMBUiCanvasRectV1& r) {
        if (!canvas->open) return;
        ImDrawList* list = ImGui::GetWindowDrawList();
        const ImVec2 a = at(*canvas, r.x, r.y), b = at(*canvas, r.x + r.width, r.y + r.height);
        if (r.filled != 0)
            list->AddRectFilled(a, b, canvasColorForRole(r.color));
        else
            list->AddRect(a, b, canvasColorForRole(r.color), 0.0f, 0, r.thickness);
    };
    c.canvasPolyline = [canvas](const ZEMBUiCanvasPolylineV1& p, std::vector<float> xy) {
        if (canvas->open)
            drawSegments(*canvas, xy, p.closed != 0, p.thickness,
                         [&](std::size_t) { return canvasColorForRole(p.color); });
    };
    c.canvasColoredPolyline = [canvas](const ZEMBUiCanvasColoredPolylineV1& p, std::vector<float> xy,
                                       std::vector<std::uint32_t> colours) {
        // colours is indexed without a check here, so it needs one entry per point when closed and
        // one fewer when open.
        if (canvas->open) drawSegments(*canvas, xy, p.closed != 0, p.thickness, [&](std::size_t i) { return colours[i]; });
    };
    c.canvasConvexFill = [canvas](const ZEMBUiCanvasConvexFillV1& f, std::vector<float> xy) {
        if (!canvas->open) return;
        std::vector<ImVec2> points;
        // Takes the floats in pairs and leaves out an odd one at the end.
        for (std::size_t i = 0; i + 1 < xy.size(); i += 2) points.push_back(at(*canvas, xy[i], xy[i + 1]));
        ImGui::GetWindowDrawList()->AddConvexPolyFilled(points.data(), static_cast<int>(points.size()),
                                                        withAlpha(canvasColorForRole(f.color), f.opacity));
    };
    c.canvasImage = [canvas](const ZEMBUiCanvasImageV1& image) {
        if (!canvas->open) return;
        // The texture number goes through a pointer-sized integer because ImTextureID may be a
        // pointer type.
        ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(image.image)),
                                             at(*canvas, image.x, image.y),
                                             at(*canvas, image.x + image.width, image.y + image.height),
                                             ImVec2(image.uvLeft, image.uvTop), ImVec2(image.uvRight, image.uvBottom),
                                             image.tint);
    };
    c.canvasHitRegion = [canvas](ZEMBUiCanvasHitRegionV1& region) {
        if (!canvas->open) return;
        const ImVec2 p = ImGui::GetIO().MousePos;
        const ImVec2 a = at(*canvas, region.x, region.y);
        // All four edges belong to the region: from x = 10 with width 20, both 10 and 30 hit, so
        // neighbours that share an edge are both hovered on it.
        const bool hovered = p.x >= a.x && p.x <= a.x + region.width && p.y >= a.y && p.y <= a.y + region.height;
        region.hovered = hovered ? 1 : 0;
        region.clicked = hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left, false) ? 1 : 0;
        // Down and released do not depend on hovering, so a drag that began in the region can be
        // followed and ended outside it.
        region.down = ImGui::IsMouseDown(ImGuiMouseButton_Left) ? 1 : 0;
        region.released = ImGui::IsMouseReleased(ImGuiMouseButton_Left) ? 1 : 0;
    };
    c.beginPointerCapture = [](Sv) {
        imgui_compat::wantMouseNextFrame();
        return true;
    };
    // These callbacks keep no capture state, so there is nothing to undo here.
    c.endPointerCapture = [](Sv) {};
}

// Scopes: tiles, regions, tab bars, popups and disabled parts.
void addScopes(ext::UiCallbacks& c, const ThemeSource& theme) {
    c.beginTile = [theme](const ZEMBUiTileV1& tile) {
        const std::string title = z(tile.title), button = z(tile.headerButton);
        const widgets::TileFrameDesc desc = tileFrameDescription(tile, title, button);
        // Taken before the frame is drawn, which may move the cursor. The content then starts
        // inside the frame: from (20, 40) with padding 8 and contentY 30, at (28, 70).
        const ImVec2 start = ImGui::GetCursorPos();
        const widgets::TileFrameResult layout = widgets::drawTileFrame(theme(), desc);
        ImGui::SetCursorPos(ImVec2(start.x + layout.padding, start.y + layout.contentY));
        return true;
    };
    // beginTile opened neither an ImGui scope nor a barrier, so only the line is ended.
    c.endTile = [] { ImGui::NewLine(); };
    c.beginRegion = [](const ZEMBUiRegionV1& region) {
        // The result is ignored because EndChild is due whatever BeginChild returns; reporting
        // true makes the caller always reach endRegion.
        ImGui::BeginChild(z(region.id).c_str(), ImVec2(region.width, region.height), false, 0);
        immediate_ui::openBarrier();
        return true;
    };
    c.endRegion = [] {
        immediate_ui::closeBarrier();
        ImGui::EndChild();
    };
    // A negative spacing means the style's own item spacing to ImGui.
    c.sameLine = [](float spacing) { ImGui::SameLine(0.0f, spacing); };
    c.beginTabBar = [](Sv id) { return barrierWhen(ImGui::BeginTabBar(z(id).c_str())); };
    c.endTabBar = [] {
        immediate_ui::closeBarrier();
        ImGui::EndTabBar();
    };
    c.beginTab = [](const ZEMBUiTabV1& tab) {
        const std::string label = z(tab.label) + "###" + z(tab.id);
        // The flag selects the tab in every frame it is sent, so it should be set for a single
        // switch and then cleared, or the user cannot leave the tab.
        return barrierWhen(ImGui::BeginTabItem(label.c_str(), nullptr, tab.flag != 0 ? ImGuiTabItemFlags_SetSelected : 0));
    };
    c.endTab = [] {
        immediate_ui::closeBarrier();
        ImGui::EndTabItem();
    };
    // The popup's id depends on the id scope around the call, so openPopup and beginPopup must be
    // called in the same one.
    c.openPopup = [](Sv id) { ImGui::OpenPopup(z(id).c_str()); };
    c.beginPopup = [](Sv id) { return barrierWhen(ImGui::BeginPopup(z(id).c_str())); };
    c.beginContextPopup = [](Sv id, std::uint32_t button) {
        // Belongs to the item drawn just before. The number is used as ImGui's popup flags, where
        // 0 is the left button, 1 the right and 2 the middle one.
        return barrierWhen(ImGui::BeginPopupContextItem(z(id).c_str(), static_cast<ImGuiPopupFlags>(button)));
    };
    c.endPopup = [] {
        immediate_ui::closeBarrier();
        ImGui::EndPopup();
    };
    c.closeCurrentPopup = [] { ImGui::CloseCurrentPopup(); };
    c.collapsible = [](const ZEMBUiCollapsibleV1& section) {
        const std::string label = z(section.label) + "###" + z(section.id);
        // The flag only sets the state before the user first folds the section. The header opens
        // no scope, so it has no end call.
        return ImGui::CollapsingHeader(label.c_str(), section.flag != 0 ? ImGuiTreeNodeFlags_DefaultOpen : 0);
    };
    c.tooltip = [theme](Sv text) {
        // Asks about the last item, so the call must directly follow the item it explains. The
        // length is passed along because the view need not end in a NUL.
        if (hoveredPastShortDelay())
            widgets::tooltipf(theme(), "%.*s", static_cast<int>(text.size()), text.data());
    };
    c.beginDisabled = [](bool disabled) {
        // Pushed even when disabled is false, so endDisabled can always pop one level.
        ImGui::BeginDisabled(disabled);
        immediate_ui::openBarrier();
    };
    c.endDisabled = [] {
        immediate_ui::closeBarrier();
        ImGui::EndDisabled();
    };
    c.isItemHovered = [] { return ImGui::IsItemHovered(); };
    // While a context menu is open the keys are the menu's, the Escape or Enter that ends it too.
    c.isKeyPressed = [](std::uint32_t key, bool repeat) {
        // The menu is asked first, and key must be an index of kKeys.
        return !native_ui::menuService().isOpen() && imgui_compat::namedKeyPressed(kKeys[key], repeat);
    };
}

// Textures, through the renderer when there is one.
void addTextures(ext::UiCallbacks& c, UiRenderer* renderer) {
    c.createTexture = [renderer](std::uint32_t w, std::uint32_t h, const std::uint8_t* pixels,
                                 std::uint64_t bytes) -> std::optional<std::uint64_t> {
        if (renderer == nullptr) return std::nullopt;
        // Passing kNoTexture asks for a new texture; getting it back means the upload failed.
        const std::uint64_t id = renderer->uploadTexture(kNoTexture, w, h, pixels, bytes);
        if (id == kNoTexture) return std::nullopt;
        return id;
    };
    c.updateTexture = [renderer](std::uint64_t texture, std::uint32_t w, std::uint32_t h, const std::uint8_t* pixels,
                                 std::uint64_t bytes) {
        if (renderer == nullptr) return false;
        // Success means the texture kept its number, since the extension goes on drawing with the
        // one it holds.
        return renderer->uploadTexture(texture, w, h, pixels, bytes) == texture;
    };
    c.releaseTexture = [renderer](std::uint64_t texture) {
        if (renderer != nullptr) renderer->releaseTexture(texture);
    };
}

}  // namespace

// Roles 0 to 2 and the text colour come from the ImGui style, so they follow its colours and fade
// with its alpha in a disabled part; the fixed ones do neither. Role 6 and unknown numbers get the
// text colour.
ImU32 canvasColorForRole(std::uint32_t role) {
    switch (role) {
        case 0: return ImGui::GetColorU32(ImGuiCol_FrameBg);
        case 1: return ImGui::GetColorU32(ImGuiCol_Separator);
        case 2: return ImGui::GetColorU32(ImGuiCol_TextDisabled);
        case 3: return 0xFF84D65E;
        case 4: return 0xFFEBBE5B;
        case 5: return 0xFF52CDFF;
        case 7: return 0xFF489AFF;
        default: return ImGui::GetColorU32(ImGuiCol_Text);
    }
}

widgets::TileFrameDesc tileFrameDescription(const ZEMBUiTileV1& tile, const std::string& title, const std::string& button) {
    widgets::TileFrameDesc desc;
    desc.title = title;
    // A tile without a header gets no button label, even when a text for one was sent.
    desc.button1Label = tile.header != 0 ? std::string_view(button) : std::string_view{};
    desc.width = tile.width;
    desc.height = tile.height;
    desc.hasHeader = tile.header != 0;
    desc.edgeTop = tile.topEdge != 0;
    desc.edgeBottom = tile.bottomEdge != 0;
    desc.edgeLeft = tile.leftEdge != 0;
    desc.edgeRight = tile.rightEdge != 0;
    return desc;
}

// The callbacks hold their own copies of the theme function and of the shared canvas pointer, so
// those outlive the context. The renderer is a plain pointer: it may be null, and otherwise must
// live as long as the callbacks are used.
ext::UiCallbacks makeExtensionUiDrawing(ExtensionUiDrawingContext context) {
    ext::UiCallbacks c;
    auto theme = context.theme;
    auto canvas = context.canvas;
    UiRenderer* renderer = context.renderer;
    addEventControls(c, theme);
    addValueControls(c, theme);
    addCanvasSurface(c, canvas);
    addCanvasShapes(c, canvas);
    addScopes(c, theme);
    addTextures(c, renderer);
    return c;
}

}  // namespace zemb
