#include "widgets/curve_editor.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "ui/font_roles.hpp"
#include "widgets/buttons.hpp"
#include "widgets/colour_editor.hpp"
#include "widgets/containers.hpp"
#include "widgets/value_controls.hpp"
#include "widgets/widget_style.hpp"

namespace zemb::widgets {
namespace {

constexpr const char* kPopupId = "##curve_editor";
constexpr const char* kCouplerNames[] = {"Unspecified", "IEC 711", "B&K 5128"};
constexpr std::uint32_t kDangerColor = 0xFF3C3CDCu;  // RGB 220, 60, 60

const char* shownTitle(const CurveEditorSpec& desc) {
    if (desc.title) return desc.title;
    return desc.isTarget ? "TARGET" : "MEASUREMENT";
}

std::uint32_t rgbaToDrawColor(std::uint32_t rgba, std::uint32_t alpha) {
    return ((rgba >> 24) & 0xFFu) | (((rgba >> 16) & 0xFFu) << 8) | (((rgba >> 8) & 0xFFu) << 16) | (alpha << 24);
}

std::uint32_t channelByte(float value) {
    return static_cast<std::uint32_t>(std::floor(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f));
}

// Moves the cursor down by a gap, from where the last row left it.
void gap(float height) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + height); }

}  // namespace

std::array<float, 4> curveEditorHeights{};

bool CurveEditorResult::closesPopup() const {
    return moreOptions || deleteRequested || exportAs || bake || addTemporaryTarget || duplicate || extraAction >= 0;
}

int curveEditorKind(const CurveEditorSpec& desc) {
    if (desc.title) return std::string_view(desc.title) == "PROFILE" ? 2 : 3;
    return desc.isTarget ? 1 : 0;
}

ImVec2 curveEditorSize(const Theme& theme, const CurveEditorSpec& desc) {
    const int rows = (desc.coupler >= 0 ? 1 : 0) + (desc.sourceCount > 0 ? 1 : 0) + (desc.smoothingCount > 0 ? 1 : 0) -
                     (desc.showTiltOffset ? 0 : 2);
    const int buttons = ((desc.showDuplicate || desc.showExportAs || desc.showBake) ? 1 : 0) +
                        (desc.showDelete ? 1 : 0) + (desc.showAddTemporaryTarget ? 1 : 0) +
                        static_cast<int>((desc.extraActionCount + 1) / 2) - (desc.showMoreOptions ? 0 : 1);
    const float estimate =
        scalePx(170.0f + 28.0f * float(rows) + 27.0f * float(buttons) + (desc.readOnly ? 30.0f : 0.0f));
    const float stored = curveEditorHeights[static_cast<std::size_t>(curveEditorKind(desc))];
    const float measured = stored > 0.0f ? tileHeaderHeight() + stored + 3.0f * panelPadding(theme) : 0.0f;
    float height = std::max(measured, estimate);
    if (desc.paletteCount == 0) return {scalePx(300.0f), height};
    height = std::max(height, scalePx(350.0f));
    return {controlGap() + scalePx(220.0f) + scalePx(300.0f), height};
}

std::pair<ImVec2, ImVec2> fitPopupToArea(ImVec2 anchor, ImVec2 size, ImVec2 areaMin, ImVec2 areaMax) {
    const ImVec2 fitted(std::min(size.x, std::max(areaMax.x - areaMin.x, 0.0f)),
                        std::min(size.y, std::max(areaMax.y - areaMin.y, 0.0f)));
    const ImVec2 at(std::clamp(anchor.x, areaMin.x, areaMax.x - fitted.x),
                    std::clamp(anchor.y, areaMin.y, areaMax.y - fitted.y));
    return {at, fitted};
}

CurveEditorResult initialCurveEditorResult(const CurveEditorSpec& desc) {
    CurveEditorResult r;
    r.tiltDbPerOct = desc.tiltDbPerOct;
    r.offsetDb = desc.offsetDb;
    r.smoothingIndex = desc.smoothingIndex;
    r.coupler = desc.coupler;
    r.sourceIndex = desc.sourceIndex;
    r.extraAction = -1;
    return r;
}

CurveEditorResult curveEditor(const Theme& theme, bool* open, const CurveEditorSpec& desc) {
    CurveEditorResult r = initialCurveEditorResult(desc);
    if (!open || !*open) return r;
    if (desc.openRequest) ImGui::OpenPopup(kPopupId);
    if (!ImGui::IsPopupOpen(kPopupId)) {
        *open = false;
        return r;
    }
    const int kind = curveEditorKind(desc);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 areaMax(viewport->WorkPos.x + viewport->WorkSize.x, viewport->WorkPos.y + viewport->WorkSize.y);
    const auto [position, size] = fitPopupToArea(desc.anchor, curveEditorSize(theme, desc), viewport->WorkPos, areaMax);

    if (desc.paletteCount == 0) {
        PopoutDesc popout;
        popout.position = position;
        popout.positionCondition = ImGuiCond_Always;
        // Sized on every frame, not only when it appears: the first opening of a kind is sized by
        // the estimate, which can fall short of its rows, and from its second frame on the
        // measured height shows every row, the last one ("Delete") included.
        ImGui::SetNextWindowSize(size, ImGuiCond_Always);
        popout.popup = true;
        popout.movable = false;
        if (beginPopout(theme, kPopupId, shownTitle(desc), open, popout)) {
            ImGui::BeginChild("##curve_editor_body", ImVec2(0, 0), false, ImGuiWindowFlags_NoScrollbar);
            curveEditorActions(theme, desc, r);
            curveEditorHeights[static_cast<std::size_t>(kind)] = r.contentHeight;
            ImGui::EndChild();
            if (r.closesPopup()) {
                *open = false;
                ImGui::CloseCurrentPopup();
            }
            endPopout(true);
        }
        return r;
    }

    ImGui::SetNextWindowPos(position, ImGuiCond_Always);
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings;
    if (!ImGui::BeginPopup(kPopupId, flags)) {
        ImGui::PopStyleVar(3);
        *open = false;
        return r;
    }
    const float padding = panelPadding(theme);
    const float controlSpace = controlGap();
    const float editorWidth = std::min(std::max((size.x - controlSpace) * 0.58f, 1.0f), scalePx(300.0f));
    bool closeClicked = false;
    // The height is captured by value: clang 14 cannot capture a structured binding.
    const auto tile = [&, height = size.y](const char* id, float x, float width, const char* title, bool withClose,
                                           auto&& body) {
        ImGui::SetCursorPos(ImVec2(x, 0));
        ImGui::BeginChild(id, ImVec2(width, height), false, ImGuiWindowFlags_NoScrollbar);
        TileFrameDesc frame;
        frame.title = title;
        frame.width = width;
        frame.height = height;
        const TileFrameResult f = drawTileFrame(theme, frame);
        if (withClose) {
            ImGui::SetCursorPos(ImVec2(width - padding - scalePx(20.0f), (f.headerHeight - scalePx(20.0f)) / 2.0f));
            closeClicked = closeButton(theme, "##tile_close", scalePx(20.0f));
        }
        ImGui::SetCursorPos(ImVec2(f.contentX, f.contentY));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(padding, padding));
        ImGui::BeginChild("##body", ImVec2(f.contentWidth, f.contentHeight), false, ImGuiWindowFlags_NoScrollbar);
        body();
        ImGui::EndChild();
        ImGui::PopStyleVar();
        drawTileBorder(theme, frame);
        ImGui::EndChild();
    };
    tile("##curve_editor_tile", 0.0f, editorWidth, shownTitle(desc), true, [&] {
        curveEditorActions(theme, desc, r);
        curveEditorHeights[static_cast<std::size_t>(kind)] = r.contentHeight;
    });
    tile("##curve_color_tile", editorWidth + controlSpace, std::max(size.x - editorWidth - controlSpace, 1.0f), "COLOR",
         false, [&] { curveColorPicker(theme, desc, r); });
    ImGui::PopStyleVar(3);
    if (closeClicked || r.closesPopup()) {
        *open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
    return r;
}

void curveEditorActions(const Theme& theme, const CurveEditorSpec& desc, CurveEditorResult& r) {
    pushControlStyle(theme);
    const float controlSpace = controlGap();
    const float small = scalePx(6.0f);
    if (desc.nameBuffer && desc.nameCapacity > 0) {
        if (desc.readOnly) ImGui::BeginDisabled();
        ImGui::SetNextItemWidth(-FLT_MIN);
        if (ImGui::InputText("##name", desc.nameBuffer, desc.nameCapacity, ImGuiInputTextFlags_EnterReturnsTrue))
            r.nameCommitted = true;
        if (ImGui::IsItemDeactivatedAfterEdit()) r.nameCommitted = true;
        if (desc.readOnly) ImGui::EndDisabled();
        gap(small);
    }
    const float rowWidth = ImGui::GetContentRegionAvail().x;
    const bool anyChoiceRow = desc.smoothingCount > 0 || desc.coupler >= 0 || desc.sourceCount > 0;
    const float labelWidth =
        anyChoiceRow
            ? std::round(controlSpace + std::max(ImGui::CalcTextSize("Coupler").x, ImGui::CalcTextSize("Smoothing").x))
            : std::round(controlSpace + ImGui::CalcTextSize("Offset").x);
    const auto rowAt = [] { return ImGui::GetCursorPos(); };
    const auto nextRow = [&](ImVec2 start, const RowResult& row, float after) {
        ImGui::SetCursorPos(ImVec2(start.x, start.y + row.height + after));
    };

    if (desc.showTiltOffset) {
        ImVec2 at = rowAt();
        const RowResult tilt = dragFloatRow(theme, "##tilt", "Tilt", &r.tiltDbPerOct, 0.05f, -12.0f, 12.0f,
                                            "%+.2f dB/oct", at, rowWidth, labelWidth);
        if (tilt.changed) r.tiltChanged = true;
        if (ImGui::IsItemHovered()) tooltipf(theme, "Pivot: 1 kHz");
        nextRow(at, tilt, 0.0f);
        if (desc.readOnly) {
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + rowWidth);
            ImGui::TextWrapped("Adjusting creates an editable copy in Measurements.");
            ImGui::PopTextWrapPos();
        }
        gap(small);
        at = rowAt();
        const RowResult offset = dragFloatRow(theme, "##offset", "Offset", &r.offsetDb, 0.1f, -60.0f, 60.0f, "%+.1f dB",
                                              at, rowWidth, labelWidth);
        if (offset.changed) r.offsetChanged = true;
        nextRow(at, offset, small);
    }
    if (desc.smoothingCount > 0) {
        const int count = static_cast<int>(desc.smoothingCount);
        int index = std::clamp(desc.smoothingIndex, 0, count - 1);
        const ImVec2 at = rowAt();
        const RowResult row =
            comboRow(theme, "##smoothing", "Smoothing", &index, desc.smoothingOptions, count, at, rowWidth, labelWidth);
        if (row.changed) {
            r.smoothingChanged = true;
            r.smoothingIndex = index;
        }
        nextRow(at, row, small);
    }
    if (desc.sourceCount > 0) {
        const int count = static_cast<int>(desc.sourceCount);
        int index = std::clamp(desc.sourceIndex, 0, count - 1);
        const ImVec2 at = rowAt();
        const RowResult row =
            comboRow(theme, "##source", "Source", &index, desc.sourceOptions, count, at, rowWidth, labelWidth);
        if (row.changed && index != desc.sourceIndex) {
            r.sourceChanged = true;
            r.sourceIndex = index;
        }
        nextRow(at, row, small);
    }
    if (desc.coupler >= 0) {
        int index = std::clamp(desc.coupler, 0, 2);
        const ImVec2 at = rowAt();
        if (!desc.couplerEditable) ImGui::BeginDisabled();
        const RowResult row =
            comboRow(theme, "##coupler", "Coupler", &index, kCouplerNames, 3, at, rowWidth, labelWidth);
        if (!desc.couplerEditable) ImGui::EndDisabled();
        if (desc.couplerTooltip && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            tooltip(theme, desc.couplerTooltip);
        if (row.changed && index != desc.coupler) {
            r.couplerChanged = true;
            r.coupler = index;
        }
        nextRow(at, row, small);
    }
    gap(controlSpace - small);

    const float x0 = ImGui::GetCursorPosX();
    const int shared = (desc.showDuplicate ? 1 : 0) + (desc.showExportAs ? 1 : 0) + (desc.showBake ? 1 : 0);
    if (shared > 0) {
        const float each = std::floor((rowWidth - float(shared - 1) * controlSpace) / float(shared));
        float x = x0;
        const float y = ImGui::GetCursorPosY();
        int placed = 0;
        const auto button = [&](bool shown, const char* label, bool& flag) {
            if (!shown) return;
            ++placed;
            const float width = placed == shared ? x0 + rowWidth - x : each;
            ImGui::SetCursorPos(ImVec2(x, y));
            if (styledButton(theme, label, false, width)) flag = true;
            x += width + controlSpace;
        };
        button(desc.showDuplicate, "Duplicate", r.duplicate);
        button(desc.showExportAs, "Export As", r.exportAs);
        button(desc.showBake, "Bake", r.bake);
        ImGui::SetCursorPosX(x0);
        gap(controlSpace / 2.0f);
    }
    for (std::size_t i = 0; i < desc.extraActionCount; i += 2) {
        const float y = ImGui::GetCursorPosY();
        const bool last = i + 1 >= desc.extraActionCount;
        const float first = last ? rowWidth : std::floor((rowWidth - controlSpace) / 2.0f);
        ImGui::PushID(static_cast<int>(i));
        ImGui::SetCursorPos(ImVec2(x0, y));
        if (styledButton(theme, desc.extraActions[i], false, first)) r.extraAction = static_cast<int>(i);
        ImGui::PopID();
        if (!last) {
            ImGui::PushID(static_cast<int>(i + 1));
            ImGui::SetCursorPos(ImVec2(x0 + first + controlSpace, y));
            if (styledButton(theme, desc.extraActions[i + 1], false, rowWidth - first - controlSpace))
                r.extraAction = static_cast<int>(i + 1);
            ImGui::PopID();
        }
        ImGui::SetCursorPosX(x0);
        gap(controlSpace / 2.0f);
    }
    if (desc.showAddTemporaryTarget) {
        if (styledButton(theme, "Add temporary target", false, rowWidth)) r.addTemporaryTarget = true;
        gap(controlSpace / 2.0f);
    }
    if (desc.showMoreOptions) {
        if (styledButton(theme, "More options", false, rowWidth)) r.moreOptions = true;
    }
    if (desc.showDelete) {
        gap(controlSpace / 2.0f);
        const std::uint32_t danger = scaleColor(kDangerColor, 0.72f) | 0xFF000000u;
        if (styledButton(theme, "Delete", true, rowWidth, 0.0f, danger)) r.deleteRequested = true;
    }
    r.contentHeight = ImGui::GetCursorPosY();
    popControlStyle();
}

void curveColorPicker(const Theme& theme, const CurveEditorSpec& desc, CurveEditorResult& r) {
    const float width = ImGui::GetContentRegionAvail().x;
    const float itemSpace = itemGap(theme);
    if (desc.wheelRgb) {
        std::array<float, 3> rgb{desc.wheelRgb[0], desc.wheelRgb[1], desc.wheelRgb[2]};
        if (colorEditorRgb(theme, "##measurement_wheel", rgb, width)) {
            std::copy(rgb.begin(), rgb.end(), desc.wheelRgb);
            r.colorChanged = true;
            r.color = (channelByte(rgb[0]) << 24) | (channelByte(rgb[1]) << 16) | (channelByte(rgb[2]) << 8) | 0xFFu;
        }
        gap(itemSpace);
    }
    const float side = std::max(std::floor((width - 6.0f * itemSpace) / 7.0f), 1.0f);
    const float rounding = scalePx(3.0f);
    const float outline = std::max(1.0f, std::round(2.0f * interfaceScale()));
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    for (std::size_t i = 0; i < desc.paletteCount; ++i) {
        ImGui::PushID(static_cast<int>(i));
        if (i % 7 != 0) ImGui::SameLine(0.0f, itemSpace);
        if (ImGui::InvisibleButton("##swatch", ImVec2(side, side))) {
            r.colorChanged = true;
            r.color = desc.palette[i];
        }
        const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
        drawList->AddRectFilled(lo, hi, rgbaToDrawColor(desc.palette[i], 0xFF), rounding);
        if ((desc.palette[i] & 0xFFFFFF00u) == (desc.currentColor & 0xFFFFFF00u))
            drawList->AddRect(lo, hi, 0xFFFFFFFFu, rounding, 0, outline);
        else if (ImGui::IsItemHovered())
            drawList->AddRect(lo, hi, 0x8CFFFFFFu, rounding, 0, outline);
        ImGui::PopID();
        if (i % 7 != 6 && i + 1 < desc.paletteCount) continue;
        gap(itemSpace - ImGui::GetStyle().ItemSpacing.y);
    }
}

void TemporaryTargetMenu::appendItems(std::vector<native_ui::NativeMenuItem>& items) {
    profiles = listProfiles ? listProfiles() : std::vector<std::pair<std::string, std::string>>{};
    native_ui::NativeMenuItem submenu;
    submenu.label = "Add temporary target";
    submenu.kind = 2;
    submenu.enabled = static_cast<bool>(addTarget);
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        native_ui::NativeMenuItem item;
        item.id = kFirstCommand + static_cast<std::uint32_t>(i);
        item.label = profiles[i].second;
        submenu.children.push_back(std::move(item));
    }
    if (profiles.empty()) {
        native_ui::NativeMenuItem none;
        none.label = "No System EQ profiles";
        none.enabled = false;
        submenu.children.push_back(std::move(none));
    }
    items.push_back(std::move(submenu));
}

std::string TemporaryTargetMenu::profileIdForCommand(std::uint32_t id) const {
    if (id < kFirstCommand) return {};
    const std::size_t index = id - kFirstCommand;
    return index < profiles.size() ? profiles[index].first : std::string();
}

void TemporaryTargetMenu::chooseProfile(std::function<void(const std::string&)> chosen) {
    std::vector<native_ui::NativeMenuItem> items;
    appendItems(items);
    native_ui::showNativeContextMenu(std::move(items.front().children),
                                     [this, chosen = std::move(chosen)](std::uint32_t id) {
                                         if (chosen) chosen(profileIdForCommand(id));
                                     });
}

}  // namespace zemb::widgets
