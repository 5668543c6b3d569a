// The Theme section of the settings window: a theme library (Save As, Load) above a live editor
// of the base theme. Every control writes straight into the base theme, which is applied and
// saved to theme_settings.json in the same frame.
#include "app.hpp"

#include "logging/logger.hpp"
#include "storage/section_folders.hpp"
#include "storage/storage_locations.hpp"
#include "native_ui/file_dialogs.hpp"
#include "shell_utilities.hpp"
#include "ui/fonts.hpp"
#include "ui/imgui_compat.hpp"
#include "ui/theme_editor_rows.hpp"
#include "ui/theme_state.hpp"
#include "widgets/buttons.hpp"
#include "widgets/colour_editor.hpp"
#include "widgets/containers.hpp"
#include "widgets/value_controls.hpp"
#include "widgets/widget_style.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zemb {

namespace {

// The search-field preview's text, kept for the life of the process.
char gSearchPreview[96] = {};

template <typename Field>
Field* fieldOf(Theme& theme, const ThemeField& field) {
    const auto* member = std::get_if<Field Theme::*>(&field);
    return member != nullptr ? &(theme.**member) : nullptr;
}

bool comboOf(const char* id, std::int32_t& value, std::span<const char* const> names) {
    bool changed = false;
    if (ImGui::BeginCombo(id, names[static_cast<std::size_t>(value)])) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (ImGui::Selectable(names[i], static_cast<std::size_t>(value) == i)) {
                value = static_cast<std::int32_t>(i);
                changed = true;
            }
        }
        ImGui::EndCombo();
    }
    return changed;
}

}  // namespace

void App::applyAndSaveTheme() {
    applyTheme();
    themeSettings.saveThemeSettings();
}

void App::scanThemeFolder() {
    if (themeSettings.themesFolder.empty()) {
        themeSettings.themesFolder = storage::sectionPath(storage::currentLocations(), storage::StorageSection::Themes);
    }
    std::error_code ec;
    std::filesystem::create_directories(themeSettings.themesFolder, ec);
    const std::filesystem::path previous =
        themeLibrarySelection >= 0 && themeLibrarySelection < static_cast<int>(themeLibrary.size())
            ? themeLibrary[static_cast<std::size_t>(themeLibrarySelection)]
            : std::filesystem::path();
    themeLibrary.clear();
    for (const auto& entry : std::filesystem::directory_iterator(themeSettings.themesFolder, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file(ec) && name.size() >= 6 && name.front() != '.' && name.ends_with(".json")) {
            themeLibrary.push_back(entry.path());
        }
    }
    std::sort(themeLibrary.begin(), themeLibrary.end());
    const auto found = std::find(themeLibrary.begin(), themeLibrary.end(), previous);
    if (!previous.empty() && found != themeLibrary.end()) {
        themeLibrarySelection = static_cast<int>(found - themeLibrary.begin());
    } else {
        themeLibrarySelection = themeLibrary.empty() ? -1 : 0;
    }
}

void App::resetThemeToDefaults() { themeSettings.resetToDefaultTheme(); }

void App::loadThemeFile(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    if (!themeSettings.defaultThemeFileName.empty() && themeSettings.defaultThemeFileName == name) {
        resetThemeToDefaults();
        return;
    }
    if (!themeSettings.loadThemeSettingsFile(file)) {
        // The theme stays as it was; the user learns why nothing changed.
        showTransientStatus(ToastKind::Problem, "Could not load the theme \"" + name + "\": it is not a theme file.");
        return;
    }
    scanThemeFolder();
}

void App::drawThemeLibrary() {
    const float available = ImGui::GetContentRegionAvail().x;
    const bool oneLine = available > scalePx(400.0f);
    ImGui::SetNextItemWidth(oneLine ? available - scalePx(168.0f) : available);
    const bool validSelection =
        themeLibrarySelection >= 0 && themeLibrarySelection < static_cast<int>(themeLibrary.size());
    std::string preview = validSelection ? themeLibrary[static_cast<std::size_t>(themeLibrarySelection)].stem().string()
                          : themeLibrary.empty() ? "Default"
                                                 : "Theme library";
    if (themeSettings.followsDefault) {
        preview = themeSettings.defaultThemeFileName.empty()
                      ? std::string("Default")
                      : std::filesystem::path(themeSettings.defaultThemeFileName).stem().string();
    }
    if (ImGui::BeginCombo("##theme_library", preview.c_str())) {
        if (themeLibrary.empty()) {
            if (ImGui::Selectable("Default")) resetThemeToDefaults();
        }
        for (std::size_t i = 0; i < themeLibrary.size(); ++i) {
            const bool selected = static_cast<int>(i) == themeLibrarySelection;
            if (ImGui::Selectable(themeLibrary[i].stem().string().c_str(), selected)) {
                themeLibrarySelection = static_cast<int>(i);
            }
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    if (oneLine) ImGui::SameLine(0.0f, scalePx(6.0f));
    if (widgets::styledButton(themeSettings.scaledTheme, "Save As", true, scalePx(78.0f)) &&
        themeFileDialog.start(native_ui::themeFileRequest(themeSettings.themesFolder, true))) {
        themeFileDialogSaves = true;
    }
    recordSettingsControl("theme_save_as");
    ImGui::SameLine(0.0f, scalePx(6.0f));
    if (widgets::styledButton(themeSettings.scaledTheme, "Load", false, scalePx(66.0f))) {
        const bool selected =
            themeLibrarySelection >= 0 && themeLibrarySelection < static_cast<int>(themeLibrary.size());
        if (selected) {
            loadThemeFile(themeLibrary[static_cast<std::size_t>(themeLibrarySelection)]);
        } else if (themeFileDialog.start(native_ui::themeFileRequest(themeSettings.themesFolder, false))) {
            themeFileDialogSaves = false;
        }
    }
    recordSettingsControl("theme_load");
}

void App::collectThemeFile() {
    const auto answer = themeFileDialog.take();
    if (!answer) return;
    std::string status;
    const auto path = native_ui::chosenThemeFile(*answer, status);
    if (!path) {
        if (!status.empty()) showTransientStatus(ToastKind::Problem, status);
        return;
    }
    if (!themeFileDialogSaves) {
        loadThemeFile(*path);
        return;
    }
    themeSettings.buildThemeSettingsJson(*path);
    scanThemeFolder();
    const auto found = std::find(themeLibrary.begin(), themeLibrary.end(), *path);
    if (found != themeLibrary.end()) themeLibrarySelection = static_cast<int>(found - themeLibrary.begin());
}

bool App::drawFontPicker(int role, const char* key) {
    Theme& base = themeSettings.baseTheme;
    UiFonts& fonts = themeSettings.fonts;
    FontSpec& roleFont = base.fontFor(role);
    const std::string k(key);
    bool changed = false;

    // The swatch starts from the text colour the role falls back to while it has none of its own.
    const bool secondary =
        role == static_cast<int>(FontRole::small) || role == static_cast<int>(FontRole::sectionHeader) ||
        role == static_cast<int>(FontRole::listMeta) || role == static_cast<int>(FontRole::graphAxis) ||
        role == static_cast<int>(FontRole::graphAxisTitle);
    std::uint32_t colour =
        roleFont.color[3] != 0 ? roleFont.packedColor() : (secondary ? base.textSecondary : base.textPrimary);
    widgets::ColorSwatchOptions swatch;
    swatch.alpha = true;
    if (widgets::colorSwatch(themeSettings.scaledTheme, ("##color_" + k).c_str(), colour, swatch)) {
        roleFont.setPackedColor(colour);
        applyAndSaveTheme();
        changed = true;
    }
    // Size, bold and italic follow on the swatch's line while the row has room for them.
    const auto sameLineWhenWider = [](float width, float spacing) {
        if (ImGui::GetContentRegionAvail().x > scalePx(width)) ImGui::SameLine(0.0f, scalePx(spacing));
    };
    // A font edit is rebuilt on the next frame and saved at once; the edits below end any preview of
    // the role first, so they land on the user's own font.
    const auto styleEdited = [&] {
        fonts.fontsDirty = true;
        themeSettings.saveThemeSettings();
        changed = true;
    };
    sameLineWhenWider(230.0f, 5.0f);
    ImGui::SetNextItemWidth(scalePx(58.0f));
    float size = roleFont.sizePt;
    if (ImGui::DragFloat(("##pt_" + k).c_str(), &size, 1.0f, 6.0f, 36.0f, "%.0f pt")) {
        fonts.resetFontOverride(base, role);
        roleFont.sizePt = std::round(std::clamp(size, 6.0f, 36.0f));
        styleEdited();
    }
    // Bold and italic take the family's face in the new style.
    const auto styleBox = [&](const char* label, bool FontSpec::*flag, const char* control) {
        bool value = roleFont.*flag;
        if (ImGui::Checkbox((label + k).c_str(), &value)) {
            fonts.resetFontOverride(base, role);
            roleFont.*flag = value;
            restyleFontSpec(roleFont, fonts.installedFonts);
            styleEdited();
        }
        recordSettingsControl(control + k);
    };
    sameLineWhenWider(70.0f, 5.0f);
    styleBox("B##", &FontSpec::bold, "font_bold:");
    sameLineWhenWider(50.0f, 3.0f);
    styleBox("I##", &FontSpec::italic, "font_italic:");

    const auto sameFace = [&roleFont](const InstalledFont& face) {
        return face.path == roleFont.path && face.bold == roleFont.bold && face.italic == roleFont.italic;
    };
    const auto shown = std::find_if(fonts.installedFonts.begin(), fonts.installedFonts.end(), sameFace);
    const std::string preview = shown != fonts.installedFonts.end() ? shown->label
                                : roleFont.family.empty()           ? std::string("Default")
                                                                    : roleFont.family;
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    const bool open = ImGui::BeginCombo(("##font_" + k).c_str(), preview.c_str(), ImGuiComboFlags_HeightLarge);
    recordSettingsControl("font:" + k);
    if (!open) {
        fonts.resetFontOverride(base, role);
        return changed;
    }
    // The filter is kept for the process and emptied each time a list opens.
    static ImGuiTextFilter filter;
    if (ImGui::IsWindowAppearing()) filter.Clear();
    ImGui::SetNextItemWidth(-1.0f);
    if (ImGui::InputTextWithHint("##font_search", "Search fonts", filter.InputBuf, 256)) filter.Build();
    recordSettingsControl("font_search:" + k);
    ImGui::Separator();
    for (std::size_t i = 0; i < fonts.installedFonts.size(); ++i) {
        const InstalledFont& face = fonts.installedFonts[i];
        if (!filter.PassFilter(face.label.c_str())) continue;
        ImGui::PushID(static_cast<int>(i));
        const bool selected = sameFace(face);
        if (ImGui::Selectable(face.label.c_str(), selected)) {
            fonts.commitFontSelection(role);
            roleFont.family = face.family;
            roleFont.path = face.path;
            // The picked face alone names the font: a shipped file kept from before would come back
            // in its place once that face's file is gone.
            roleFont.file.clear();
            roleFont.bold = face.bold;
            roleFont.italic = face.italic;
            styleEdited();
        }
        recordSettingsControl("font:" + k + ":" + face.label);
        if (!selected && ImGui::IsItemHovered()) {
            FontSpec previewed = roleFont;
            previewed.family = face.family;
            previewed.path = face.path;
            previewed.file.clear();
            previewed.bold = face.bold;
            previewed.italic = face.italic;
            previewed.sizePt = std::round(std::clamp(previewed.sizePt, 6.0f, 36.0f));
            fonts.requestFontPreview(base, role, previewed, secondsNow());
        }
        ImGui::PopID();
    }
    ImGui::EndCombo();
    return changed;
}

void App::drawThemeRow(const ThemeRow& row, int index) {
    Theme& base = themeSettings.baseTheme;
    const Theme& scaled = themeSettings.scaledTheme;
    if (row.kind == ThemeRowKind::Heading) return;
    if (row.kind == ThemeRowKind::Note) {
        widgets::mutedTextWrapped("%s", row.label);
        return;
    }
    if (row.kind == ThemeRowKind::SearchPreview) {
        // A working search field in the edited colours.
        widgets::SearchFieldDesc desc;
        desc.hint = "Search preview";
        desc.width = ImGui::GetContentRegionAvail().x;
        widgets::searchField(scaled, row.id, gSearchPreview, sizeof gSearchPreview, desc);
        return;
    }
    ImGui::PushID(index);
    ThemePreviewKey key;
    const widgets::ControlTableRow table = widgets::beginControlTable(scaled, "##row", row.label, row.labelIndent);
    if (!table.open) {
        ImGui::PopID();
        return;
    }
    const float controlWidth = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    bool changed = false;
    switch (row.kind) {
        case ThemeRowKind::Colour: {
            std::uint32_t* value = fieldOf<std::uint32_t>(base, row.field);
            key.kind = row.previewKind;
            if (row.previewKind == 0) key.color = findThemeColorEntry(base, value);
            widgets::ColorSwatchOptions options;
            options.alpha = true;
            changed = widgets::colorSwatch(scaled, row.id, *value, options);
            recordSettingsControl(std::string("row") + row.id);
            if (row.field == ThemeField(&Theme::outlineColor)) {
                if (changed) applyAndSaveTheme();
                changed = false;
                base.dividerColor = base.outlineColor;
                base.outlineCopy = base.outlineColor;
            }
            break;
        }
        case ThemeRowKind::GradientStyle: {
            std::int32_t* value = fieldOf<std::int32_t>(base, row.field);
            key = gradientStylePreviewKey(base, value);
            *value = clampGradientStyle(*value);
            ImGui::SetNextItemWidth(controlWidth);
            changed = comboOf(row.id, *value, kGradientStyleNames);
            break;
        }
        case ThemeRowKind::Easing: {
            std::int32_t* value = fieldOf<std::int32_t>(base, row.field);
            *value = clampEasing(*value);
            ImGui::SetNextItemWidth(controlWidth);
            changed = comboOf(row.id, *value, kEasingNames);
            break;
        }
        case ThemeRowKind::BandDensity: {
            std::int32_t* value = fieldOf<std::int32_t>(base, row.field);
            *value = normaliseBandDensity(*value);
            ImGui::SetNextItemWidth(controlWidth);
            changed = comboOf(row.id, *value, kBandDensityNames);
            break;
        }
        case ThemeRowKind::Fraction:
        case ThemeRowKind::Seconds:
        case ThemeRowKind::Pixels: {
            float* value = fieldOf<float>(base, row.field);
            // The frame's thickness shows by itself while it changes; its colour is not what the row edits.
            if (row.field != ThemeField(&Theme::windowOutlineThickness)) key = previewKeyForField(base, value);
            ImGui::SetNextItemWidth(controlWidth);
            const bool pixels = row.kind == ThemeRowKind::Pixels;
            const char* format = pixels ? "%.0f px" : row.kind == ThemeRowKind::Seconds ? "%.2f s" : "%.2f";
            if (ImGui::DragFloat(row.id, value, pixels ? 1.0f : 0.01f, row.min, row.max, format)) {
                *value = pixels                              ? clampPixels(*value, row.min, row.max)
                         : row.kind == ThemeRowKind::Seconds ? clampSeconds(*value, row.max)
                                                             : clampFraction(*value, row.max);
                changed = true;
            }
            break;
        }
        case ThemeRowKind::Percent: {
            float* value = fieldOf<float>(base, row.field);
            key = previewKeyForField(base, value);
            float shown = percentShown(*value);
            ImGui::SetNextItemWidth(controlWidth);
            if (ImGui::DragFloat(row.id, &shown, 1.0f, 0.0f, 100.0f, "%.0f%%")) {
                *value = percentStored(shown);
                changed = true;
            }
            break;
        }
        case ThemeRowKind::Check: {
            bool* value = fieldOf<bool>(base, row.field);
            const bool before = *value;
            changed = ImGui::Checkbox(row.id, value);
            if (changed && row.field == ThemeField(&Theme::reducedAnimations) && before != *value) {
                logging::write(
                    LogLevel::Info, "settings",
                    *value ? "Reduced animations turned on in Settings" : "Reduced animations turned off in Settings");
            }
            break;
        }
        case ThemeRowKind::Integer: {
            std::int32_t* value = fieldOf<std::int32_t>(base, row.field);
            // The motion frame cap keeps the default item width.
            if (row.field != ThemeField(&Theme::pointerMotionFrameCapHz)) ImGui::SetNextItemWidth(controlWidth);
            int v = *value;
            if (ImGui::DragInt(row.id, &v, 1.0f, static_cast<int>(row.min), static_cast<int>(row.max), "%d")) {
                *value = clampInteger(v, static_cast<std::int32_t>(row.min), static_cast<std::int32_t>(row.max));
                changed = true;
            }
            break;
        }
        case ThemeRowKind::Font:
            key.role = row.fontRole;
            drawFontPicker(row.fontRole, row.id);
            break;
        case ThemeRowKind::AxisCaption:
            widgets::mutedTextWrapped("axis markers + titles");
            break;
        default: break;
    }
    if (row.kind != ThemeRowKind::Colour) recordSettingsControl(std::string("row") + row.id);
    if (changed) {
        applyAndSaveTheme();
    }
    if (widgets::endControlTable(scaled, table) && !key.empty()) {
        themeHoverKey() = key;
    }
    ImGui::PopID();
}

void App::drawThemeEditor() {
    themeSettings.fonts.ensureInstalledFontsListed();
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(scalePx(6.0f), scalePx(2.0f)));
    scanThemeFolder();
    drawThemeLibrary();
    ImGui::Dummy(ImVec2(0.0f, scalePx(4.0f)));
    int index = 0;
    for (const ThemeRow& row : themeEditorRows()) {
        if (row.group != nullptr) {
            ImGui::Spacing();
            widgets::headerText(themeSettings.scaledTheme, row.group);
            recordSettingsControl(std::string("group:") + row.group);
            ImGui::Spacing();
        }
        drawThemeRow(row, index++);
    }
    ImGui::Spacing();
    if (widgets::styledButton(themeSettings.scaledTheme, "Reset to defaults", false, scalePx(160.0f))) {
        resetThemeToDefaults();
    }
    ImGui::PopStyleVar(4);
}

}  // namespace zemb
