#include "widgets/colour_editor.hpp"

#include "system_eq_presets/color_text.hpp"
#include "ui/font_roles.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"
#include "widgets/undo_shortcut.hpp"
#include "widgets/widget_style.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace zemb::widgets {

std::int32_t colorEditorShortcutFrame = -10;

namespace {

constexpr double kMessageSeconds = 2.5;
constexpr const char* kStateId = "##color_editor_state";

std::unordered_map<ImGuiID, EditorState>& editorStates() {
    static std::unordered_map<ImGuiID, EditorState> states;
    return states;
}

struct PopupState {
    std::string openId;
    bool wasOpen = false;
    ColorFloats working{};
    std::uint32_t openingColor = 0xFF000000;
    float measuredHeight = 0.0f;
};

PopupState& popupState() {
    static PopupState state;
    return state;
}

void setMessage(EditorState& state, std::string text) {
    state.message = std::move(text);
    state.messageUntil = ImGui::GetTime() + kMessageSeconds;
}

ImU32 opaque(std::uint32_t colour) { return colour | 0xFF000000u; }

// The colour that a parsed text gives: its alpha only when alpha is edited.
ColorFloats fromParsed(std::uint32_t parsed, const ColorFloats& current, bool alpha) {
    ColorFloats next = unpackColor(parsed);
    if (!alpha) next[3] = current[3];
    return next;
}

bool applyText(EditorState& state, ColorFloats& color, const char* text, bool alpha, const char* failure) {
    const auto parsed = parseColorText(text != nullptr ? text : "");
    if (!parsed) {
        setMessage(state, failure);
        return false;
    }
    const ColorFloats next = fromParsed(*parsed, color, alpha);
    if (sameColor(next, color)) {
        return false;
    }
    const ColorFloats before = color;
    color = next;
    pushStep(state, before, next);
    return true;
}

bool textField(EditorState& state, ColorFloats& color, bool alpha, const char* label, char* buffer,
               std::size_t capacity, bool& editing, const std::string& display, float width) {
    if (!editing) {
        const std::size_t n = std::min(display.size(), capacity - 1);
        std::memcpy(buffer, display.data(), n);
        buffer[n] = '\0';
    }
    ImGui::SetNextItemWidth(width);
    ImGui::InputText(label, buffer, capacity, ImGuiInputTextFlags_AutoSelectAll);
    editing = ImGui::IsItemActive();
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        return applyText(state, color, buffer, alpha, kNotAColour);
    }
    return false;
}

bool keyPressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

}  // namespace

std::uint32_t packColor(const ColorFloats& color) {
    std::uint32_t packed = 0;
    for (int i = 0; i < 4; ++i) {
        const float c = std::clamp(color[i], 0.0f, 1.0f);
        packed |= static_cast<std::uint32_t>(std::floor(c * 255.0f + 0.5f)) << (8 * i);
    }
    return packed;
}

ColorFloats unpackColor(std::uint32_t color) {
    ColorFloats out{};
    for (int i = 0; i < 4; ++i) out[i] = static_cast<float>((color >> (8 * i)) & 0xFF) / 255.0f;
    return out;
}

bool sameColor(const ColorFloats& a, const ColorFloats& b) {
    for (int i = 0; i < 4; ++i) {
        if (std::fabs(a[i] - b[i]) > 1e-6f) return false;
    }
    return true;
}

void pushStep(EditorState& state, const ColorFloats& before, const ColorFloats& after) {
    if (sameColor(before, after)) {
        return;
    }
    EditorState* s = &state;
    state.history.push({"Colour", [s, before] { s->pending = before; }, [s, after] { s->pending = after; }});
}

EditorState* findEditorState(const char* id) {
    ImGui::PushID(id);
    const ImGuiID key = ImGui::GetID(kStateId);
    ImGui::PopID();
    auto it = editorStates().find(key);
    return it == editorStates().end() ? nullptr : &it->second;
}

bool colorEditor(const Theme& theme, const char* id, ColorFloats& color, const ColorEditorOptions& options) {
    ImGui::PushID(id);
    EditorState& state = editorStates()[ImGui::GetID(kStateId)];
    const int frame = ImGui::GetFrameCount();
    if (state.lastFrame < frame - 1) {
        state.focused = false;
        state.pickerEditing = false;
    }
    state.lastFrame = frame;
    const ImGuiStyle& style = ImGui::GetStyle();
    float width = options.width > 0.0f ? options.width : ImGui::GetContentRegionAvail().x;
    width = std::max(width, scalePx(80.0f));
    bool changed = false;

    ImGui::BeginGroup();
    const ColorFloats remembered = color;
    ImGuiColorEditFlags flags = ImGuiColorEditFlags_NoSmallPreview | ImGuiColorEditFlags_NoInputs |
                                ImGuiColorEditFlags_NoTooltip | ImGuiColorEditFlags_NoLabel |
                                ImGuiColorEditFlags_NoSidePreview | ImGuiColorEditFlags_InputRGB;
    flags |= options.alpha ? ImGuiColorEditFlags_AlphaBar : ImGuiColorEditFlags_NoAlpha;
    flags |= options.hueWheel ? ImGuiColorEditFlags_PickerHueWheel : ImGuiColorEditFlags_PickerHueBar;
    ImGui::SetNextItemWidth(width);
    const bool picked = ImGui::ColorPicker4("##picker", color.data(), flags);
    if (picked) {
        changed = true;
        if (!state.pickerEditing) {
            state.pickerEditing = true;
            state.beforeEdit = remembered;
        }
    }
    if (state.pickerEditing && !ImGui::IsMouseDown(0)) {
        state.pickerEditing = false;
        pushStep(state, state.beforeEdit, color);
    }

    // Text fields, on one row when they fit.
    const float previewSpace = options.showPreview ? ImGui::GetFrameHeight() + style.ItemSpacing.x : 0.0f;
    const char* decimalLabel = options.alpha ? "RGBA" : "RGB";
    const float hexWidth = 2 * style.FramePadding.x + ImGui::CalcTextSize(options.alpha ? "#DDDDDDDD" : "#DDDDDDD").x;
    const float decimalWidth =
        2 * style.FramePadding.x + ImGui::CalcTextSize(options.alpha ? "255, 255, 255, 255" : "255, 255, 255").x;
    const float hexLabel = ImGui::CalcTextSize("Hex").x;
    const float decLabel = ImGui::CalcTextSize(decimalLabel).x;
    const bool oneRow = width + 0.5f >= previewSpace + hexLabel + style.ItemInnerSpacing.x + hexWidth +
                                            style.ItemSpacing.x + decLabel + style.ItemInnerSpacing.x + decimalWidth;
    if (options.showPreview) {
        const ImGuiColorEditFlags previewFlags =
            ImGuiColorEditFlags_NoDragDrop | ImGuiColorEditFlags_NoTooltip |
            (options.alpha ? ImGuiColorEditFlags_AlphaPreviewHalf : ImGuiColorEditFlags_NoAlpha);
        ImGui::ColorButton("##preview", ImVec4(color[0], color[1], color[2], color[3]), previewFlags,
                           ImVec2(ImGui::GetFrameHeight(), ImGui::GetFrameHeight()));
        ImGui::SameLine(0.0f, style.ItemSpacing.x);
    }
    const std::uint32_t packed = packColor(color);
    const float rowStart = ImGui::GetCursorPosX();
    if (oneRow) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Hex");
        ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
        changed |= textField(state, color, options.alpha, "##hex", state.hexText, sizeof state.hexText,
                             state.hexEditing, formatColorHex(packed, options.alpha), hexWidth);
        ImGui::SameLine(0.0f, style.ItemSpacing.x);
        ImGui::TextUnformatted(decimalLabel);
        ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
        const float used = ImGui::GetCursorPosX() - rowStart;
        changed |=
            textField(state, color, options.alpha, "##rgb", state.rgbText, sizeof state.rgbText, state.rgbEditing,
                      formatColorDecimal(packed, options.alpha), std::max(width - used - previewSpace, 1.0f));
    } else {
        const float labelColumn = std::max(hexLabel, decLabel);
        const float fieldWidth = std::max(width - previewSpace - labelColumn - style.ItemInnerSpacing.x, 1.0f);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Hex");
        ImGui::SameLine(rowStart + labelColumn + style.ItemInnerSpacing.x);
        changed |= textField(state, color, options.alpha, "##hex", state.hexText, sizeof state.hexText,
                             state.hexEditing, formatColorHex(packed, options.alpha), fieldWidth);
        ImGui::SetCursorPosX(rowStart);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(decimalLabel);
        ImGui::SameLine(rowStart + labelColumn + style.ItemInnerSpacing.x);
        changed |= textField(state, color, options.alpha, "##rgb", state.rgbText, sizeof state.rgbText,
                             state.rgbEditing, formatColorDecimal(packed, options.alpha), fieldWidth);
    }
    if (!state.message.empty() && ImGui::GetTime() < state.messageUntil) {
        ImGui::PushStyleColor(ImGuiCol_Text, opaque(theme.textSecondary));
        ImGui::TextUnformatted(state.message.c_str());
        ImGui::PopStyleColor();
    }
    ImGui::EndGroup();
    state.rectMin = ImGui::GetItemRectMin();
    state.rectMax = ImGui::GetItemRectMax();

    const bool hovered =
        ImGui::IsMouseHoveringRect(state.rectMin, state.rectMax) &&
        ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    for (int button = 0; button < 5; ++button) {
        if (ImGui::IsMouseClicked(button)) state.focused = hovered;
    }
    const bool active = hovered || state.focused ||
                        (options.shortcutsWhenWindowFocused && ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows));
    const ImGuiIO& io = ImGui::GetIO();
    const bool busy = io.WantTextInput || ImGui::IsAnyItemActive();
    if (active) {
        claimUndoKeys();
        const bool plainCtrl = io.KeyCtrl && !io.KeyAlt && !io.KeyShift && !busy;
        if (plainCtrl && keyPressed(ImGuiKey_C)) {
            const std::string text = formatColorHex(packColor(color), options.alpha);
            ImGui::SetClipboardText(text.c_str());
            setMessage(state, "Copied " + text);
        } else if (plainCtrl && keyPressed(ImGuiKey_V)) {
            const char* clip = ImGui::GetClipboardText();
            if (clip == nullptr || *clip == '\0' || !parseColorText(clip)) {
                setMessage(state, kNoColourOnClipboard);
            } else {
                changed |= applyText(state, color, clip, options.alpha, kNoColourOnClipboard);
                state.message.clear();
            }
        } else if (io.KeyCtrl && !busy && !state.pickerEditing) {
            if (keyPressed(ImGuiKey_Y)) {
                state.history.redo();
            } else if (keyPressed(ImGuiKey_Z)) {
                if (io.KeyShift)
                    state.history.redo();
                else
                    state.history.undo();
            }
        }
    }
    if (state.pending) {
        const ColorFloats next = *state.pending;
        state.pending.reset();
        if (!sameColor(next, color)) {
            color = next;
            changed = true;
        }
    }
    ImGui::PopID();
    return changed;
}

bool colorEditorRgb(const Theme& theme, const char* id, std::array<float, 3>& rgb, float sizeX) {
    const float a = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x;
    const float width = std::min(std::max(ImGui::GetContentRegionAvail().x, a + 1.0f), std::max(sizeX, 1.0f) + a);
    ColorFloats color{rgb[0], rgb[1], rgb[2], 1.0f};
    ColorEditorOptions options;
    options.width = width;
    options.hueWheel = true;
    if (!colorEditor(theme, id, color, options)) {
        return false;
    }
    rgb = {color[0], color[1], color[2]};
    return true;
}

bool colorSwatch(const Theme& theme, const char* id, std::uint32_t& color, const ColorSwatchOptions& options) {
    ColorFloats floats = unpackColor(color);
    ImGui::PushID(id);
    const float side = ImGui::GetFrameHeight();
    ImGuiColorEditFlags flags = ImGuiColorEditFlags_NoDragDrop | ImGuiColorEditFlags_NoTooltip;
    if (!options.alpha) flags |= ImGuiColorEditFlags_NoAlpha;
    if (options.alphaPreviewHalf) flags |= ImGuiColorEditFlags_AlphaPreviewHalf;
    if (ImGui::ColorButton(
            "##swatch", ImVec4(floats[0], floats[1], floats[2], floats[3]), flags,
            ImVec2(options.width > 0 ? options.width : side, options.height > 0 ? options.height : side))) {
        ImGui::OpenPopup("##color_swatch_editor");
    }
    bool changed = false;
    if (ImGui::BeginPopup("##color_swatch_editor")) {
        ColorEditorOptions editor;
        editor.width = options.editorWidth > 0 ? options.editorWidth : scalePx(240.0f);
        editor.alpha = options.alpha;
        editor.showPreview = true;
        editor.shortcutsWhenWindowFocused = true;
        changed = colorEditor(theme, "##editor", floats, editor);
        if (keyPressed(ImGuiKey_Escape)) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    ImGui::PopID();
    if (changed) {
        const std::uint32_t packed = packColor(floats);
        color = options.alpha ? packed : ((packed & 0x00FFFFFFu) | (color & 0xFF000000u));
    }
    return changed;
}

ColorPickerPopupResult colorPickerPopup(const Theme& theme, const char* id, const char* title, std::uint32_t& color,
                                        bool& open, const ColorPickerPopupOptions& options) {
    PopupState& popup = popupState();
    if (open && (!popup.wasOpen || popup.openId != id)) {
        popup.openId = id;
        popup.openingColor = color;
        popup.working = unpackColor(color);
    }
    if (!open) {
        popup.wasOpen = false;
        return {ColorPickerAction::None, color};
    }
    const float w = scalePx(options.width);
    const float h = popup.measuredHeight > 0.0f ? popup.measuredHeight : scalePx(400.0f);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    auto place = [](float want, float low, float high) { return std::min(std::max(want, low), std::max(low, high)); };
    const ImVec2 position(place(mouse.x + scalePx(12.0f), viewport->Pos.x, viewport->Pos.x + viewport->Size.x - w),
                          place(mouse.y + scalePx(12.0f), viewport->Pos.y, viewport->Pos.y + viewport->Size.y - h));
    ImGui::SetNextWindowSize(ImVec2(w, h));
    PopoutDesc chrome;
    chrome.position = position;
    chrome.positionCondition = ImGuiCond_Appearing;
    chrome.closeButton = true;
    chrome.movable = true;
    chrome.resizable = false;
    chrome.ownPlatformWindow = true;
    bool applied = false, cleared = false, cancelled = false, edited = false;
    if (beginPopout(theme, id, title, &open, chrome)) {
        ColorEditorOptions editor;
        editor.width = std::max(w - 2.0f * panelPadding(theme), 1.0f);
        editor.alpha = options.alpha;
        editor.hueWheel = options.hueWheel;
        editor.showPreview = options.showPreview;
        editor.shortcutsWhenWindowFocused = true;
        if (colorEditor(theme, "##zemb_color_picker", popup.working, editor)) {
            edited = true;
            std::uint32_t packed = packColor(popup.working);
            if (!options.alpha) packed |= 0xFF000000u;
            color = packed;
        }
        ImGui::Dummy(ImVec2(0.0f, scalePx(6.0f)));
        cleared = styledButton(theme, options.clearLabel, false, scalePx(104.0f));
        ImGui::SameLine();
        applied = styledButton(theme, options.applyLabel, true, scalePx(82.0f));
        ImGui::SameLine();
        cancelled = styledButton(theme, options.cancelLabel, false, scalePx(82.0f));
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true)) cancelled = true;
        if (applied || cleared || cancelled) open = false;
        popup.measuredHeight =
            std::ceil(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + panelPadding(theme));
        endPopout(false);
    }
    ColorPickerPopupResult result{ColorPickerAction::None, color};
    if (applied) {
        result.action = ColorPickerAction::Applied;
    } else if (cleared) {
        result.action = ColorPickerAction::Cleared;
    } else if (!cancelled && open) {
        result.action = edited ? ColorPickerAction::Changed : ColorPickerAction::None;
    } else {
        // Cancelled, or closed with the window's own close button: the colour goes back.
        color = popup.openingColor;
        popup.working = unpackColor(popup.openingColor);
        result = {ColorPickerAction::Cancelled, color};
    }
    popup.wasOpen = open;
    return result;
}

}  // namespace zemb::widgets
