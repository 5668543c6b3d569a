// The Theme section of the settings window: a theme library (Save As, Load) above a live editor
// of the base theme. Every control writes straight into the base theme, which is applied and
// saved to theme_settings.json in the same frame.
#include "app.hpp"

#include "logging/logger.hpp"
#include "storage/section_folders.hpp"
#include "storage/storage_locations.hpp"
#include "native_ui/file_dialogs.hpp"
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

ImU32 solidColour(std::uint32_t colour) { return colour | 0xFF000000u; }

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
    if (widgets::styledButton(themeSettings.scaledTheme, "Save As", false, scalePx(78.0f)) &&
        themeFileDialog.start(native_ui::themeFileRequest(themeSettings.themesFolder, true))) {
        themeFileDialogSaves = true;
    }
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
    FontSpec& roleFont = base.fontFor(role);
    const std::string k(key);
    bool changed = false;
    std::uint32_t colour = roleFont.packedColor();
    widgets::ColorSwatchOptions swatch;
    swatch.alpha = true;
    if (widgets::colorSwatch(themeSettings.scaledTheme, ("##font_color_" + k).c_str(), colour, swatch)) {
        roleFont.setPackedColor(colour);
        changed = true;
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(scalePx(64.0f));
    float size = roleFont.sizePt;
    if (ImGui::DragFloat(("##font_size_" + k).c_str(), &size, 1.0f, 6.0f, 36.0f, "%.0f pt")) {
        roleFont.sizePt = std::round(std::clamp(size, 6.0f, 36.0f));
        changed = true;
    }
    ImGui::SameLine();
    changed |= ImGui::Checkbox(("B##font_bold_" + k).c_str(), &roleFont.bold);
    recordSettingsControl("font_bold:" + k);
    ImGui::SameLine();
    changed |= ImGui::Checkbox(("I##font_italic_" + k).c_str(), &roleFont.italic);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x, scalePx(80.0f)));
    const std::string family = roleFont.family.empty() ? std::string("Default") : roleFont.family;
    if (ImGui::BeginCombo(("##font_family_" + k).c_str(), family.c_str())) {
        static char search[64] = {};
        ImGui::InputTextWithHint("##font_search", "Search fonts", search, sizeof search);
        std::string last;
        for (const InstalledFont& font : themeSettings.fonts.installedFonts) {
            if (font.family == last) continue;
            last = font.family;
            if (search[0] != '\0' && font.family.find(search) == std::string::npos) continue;
            if (ImGui::Selectable(font.family.c_str(), font.family == family)) {
                roleFont.family = font.family == "Default" ? std::string() : font.family;
                changed = true;
            }
        }
        ImGui::EndCombo();
    }
    if (changed) {
        themeSettings.fonts.refreshFontChoices(base);
        themeSettings.fonts.fontsDirty = true;
        applyAndSaveTheme();
    }
    return changed;
}

void App::drawThemeRow(const ThemeRow& row, int index) {
    Theme& base = themeSettings.baseTheme;
    const Theme& scaled = themeSettings.scaledTheme;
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
            key = previewKeyForField(base, value);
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
            ImGui::PushStyleColor(ImGuiCol_Text, solidColour(scaled.textSecondary));
            ImGui::TextUnformatted("axis markers + titles");
            ImGui::PopStyleColor();
            break;
        default: break;
    }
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
