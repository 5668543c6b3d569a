// The settings window: a movable window with six sections (General, Theme, Equalizer, System EQ,
// Tallomir, Diagnostics). Every control acts at once and is saved by the document that owns it;
// there is no OK or Cancel. UI thread, inside the render pass.
#include "app.hpp"
#include "audio_backend/endpoint_apply_log.hpp"

#include "diagnostics/diagnostics_bundle.hpp"
#include "diagnostics/diagnostics_info.hpp"
#include "diagnostics/session_marker.hpp"
#include "frame_wake_scheduler.hpp"
#include "logging/logger.hpp"
#include "native_ui/file_dialogs.hpp"
#include "native_ui/window_placement.hpp"
#include "settings_headings.hpp"
#include "shell_utilities.hpp"
#include "storage/json_files.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/model/graph_constraints.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "ui/font_roles.hpp"
#include "ui/fonts.hpp"
#include "ui/imgui_compat.hpp"
#include "ui/theme_editor_rows.hpp"
#include "ui/theme_state.hpp"
#include "widgets/buttons.hpp"
#include "widgets/colour_editor.hpp"
#include "widgets/containers.hpp"
#include "widgets/list_rows.hpp"
#include "widgets/widget_style.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zemb {

namespace {

// `id` is the value settingsSection holds and the suffix of the recorded control name; `label` is
// the text on screen.
struct Section {
    const char* id;
    const char* label;
};

constexpr Section kSections[] = {{"general", "General"},     {"theme", "Theme"},       {"equalizer", "Equalizer"},
                                 {"system-eq", "System EQ"}, {"tallomir", "Tallomir"}, {"diagnostics", "Diagnostics"}};

constexpr float kScaleChoices[] = {0.75f, 0.8f, 0.9f, 1.0f, 1.1f, 1.25f, 1.5f, 1.75f, 2.0f};

// The text goes through "%s", so a percent sign in a folder name or a renderer error is printed as
// it stands.
void mutedWrapped(const Theme&, const std::string& text) { widgets::mutedTextWrapped("%s", text.c_str()); }

// Rounds to the nearest whole percent, so 1.25 gives "125%". The same text serves as the combo's
// label and as part of a control's recorded name.
std::string percentText(float scale) {
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", static_cast<int>(std::lround(100.0f * scale)));
    return text;
}

}  // namespace

// Stores the screen rectangle of the last item ImGui was given, so it must be called directly
// after the control it names, before another item is drawn. A repeated id overwrites the earlier
// rectangle.
void App::recordSettingsControl(const std::string& id) {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    settingsControlRects[id] = {min.x, min.y, max.x, max.y};
}

// Draws one frame of the window: it works out size and place, then the section list on the left, a
// divider, and the panel of the chosen section on the right. The rectangles of the controls are
// collected anew each frame, so a control that is not drawn has no entry.
void App::drawSettingsWindow() {
    const Theme& scaled = themeSettings.scaledTheme;
    ThemeSettings::applyThemeToImGuiStyle(scaled);
    themeHoverKey() = ThemePreviewKey{};
    settingsControlRects.clear();
    // The request is used up here: it focuses the next window begun, once, and later frames leave
    // the focus alone.
    if (settingsFocusRequest) {
        ImGui::SetNextWindowFocus();
        settingsFocusRequest = false;
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImVec2 size(scalePx(760.0f), scalePx(520.0f));
    ImVec2 minimum(scalePx(440.0f), scalePx(280.0f));
    ImVec2 maximum(FLT_MAX, FLT_MAX);
    // Looks for the monitor whose work area holds the main window's top-left corner. Right and
    // bottom are exclusive, so a corner on the edge shared by two monitors belongs to just one. If
    // none holds it, the sizes stay as set above, with no upper limit.
    for (const native_ui::DisplayMonitor& monitor : native_ui::enumerateMonitors()) {
        const native_ui::ScreenRect& work = monitor.workRect;
        if (viewport->Pos.x >= work.left && viewport->Pos.y >= work.top && viewport->Pos.x < work.right &&
            viewport->Pos.y < work.bottom) {
            maximum = ImVec2(static_cast<float>(work.width()), static_cast<float>(work.height()));
            size = ImVec2(std::min(size.x, maximum.x), std::min(size.y, maximum.y));
            // The minimum shrinks as well, or a small or strongly scaled screen could leave it
            // larger than the maximum.
            minimum = ImVec2(std::min(minimum.x, maximum.x), std::min(minimum.y, maximum.y));
            break;
        }
    }
    widgets::PopoutDesc placement;
    // 380 and 260 are half of 760 and 520, so a window of the full size is centred on the main
    // window. At scale 1, a 1280x720 main window at (100, 100) gives (360, 200).
    placement.position = ImVec2(viewport->Pos.x + static_cast<float>(windowWidth) * 0.5f - scalePx(380.0f),
                                viewport->Pos.y + static_cast<float>(windowHeight) * 0.5f - scalePx(260.0f));
    placement.size = size;
    placement.minSize = minimum;
    placement.maxSize = maximum;
    placement.resizable = true;
    ImFont* compact = themeSettings.fonts.handles[kFontRoleCount];
    // The same pointer decides the push here and the pop at the end, which keeps the font stack
    // balanced. The pop stands outside the popout's branch because the push happens even when the
    // popout is not drawn.
    if (compact != nullptr) ImGui::PushFont(compact);
    if (widgets::beginPopout(scaled, "##settings", "SETTINGS", &settingsWindowOpen, placement)) {
        const ImVec2 available = ImGui::GetContentRegionAvail();
        // The list takes 26% of the width, capped at 140 scaled pixels: at scale 1, a width of 700
        // gives 140 and a width of 430 gives about 112.
        const float listWidth = std::min(available.x * 0.26f, scalePx(140.0f));
        // Whole pixels, at least one: scale 1.5 gives 1 and scale 2 gives 2. The 0.01 keeps a
        // scale stored as slightly under 2 from dropping to 1.
        const float divider = std::max(1.0f, std::floor(interfaceScale() + 0.01f));
        const float panelWidth = available.x - listWidth - divider;
        const bool known = std::any_of(std::begin(kSections), std::end(kSections),
                                       [this](const Section& s) { return settingsSection == s.id; });
        // Corrected before the list is drawn, so that the highlighted entry and the panel agree
        // for an unknown id.
        if (!known) settingsSection = "general";

        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::BeginChild("##set_sections", ImVec2(listWidth, available.y), false);
        // The bound must match the number of entries in kSections. The pushed index keeps the
        // items apart, as they all pass the same "##sec".
        for (int i = 0; i < 6; ++i) {
            ImGui::PushID(i);
            if (widgets::sectionListItem(scaled, kSections[i].label, settingsSection == kSections[i].id, listWidth,
                                         "##sec")) {
                // The panel is chosen further down, so a click changes it within the same frame.
                settingsSection = kSections[i].id;
            }
            recordSettingsControl(std::string("section:") + kSections[i].id);
            ImGui::PopID();
        }
        ImGui::EndChild();
        ImGui::PopStyleVar();

        ImGui::SameLine(0.0f, 0.0f);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // The draw list adds no layout item, so the Dummy below reserves the divider's width. The
        // mask keeps the outline's colour bits and the shift puts 180 in place of its alpha.
        ImGui::GetWindowDrawList()->AddLine(
            ImVec2(at.x + divider * 0.5f, at.y), ImVec2(at.x + divider * 0.5f, at.y + available.y),
            (scaled.outlineColor & 0x00FFFFFFu) | (180u << 24), widgets::clampBorderWidth(scaled.outlineThickness));
        ImGui::Dummy(ImVec2(divider, available.y));
        ImGui::SameLine(0.0f, 0.0f);

        // ImGui reads the padding when the child begins, so it can be popped right after. The flag
        // is needed because a child without a border otherwise ignores the padding.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(scalePx(10.0f), scalePx(6.0f)));
        ImGui::BeginChild("##set_panel", ImVec2(panelWidth, available.y), false,
                          ImGuiWindowFlags_AlwaysUseWindowPadding);
        ImGui::PopStyleVar();
        // Taken between BeginChild and EndChild, where the window functions answer for the panel
        // and not for the popout around it.
        settingsPanelRect = {ImGui::GetWindowPos().x, ImGui::GetWindowPos().y,
                             ImGui::GetWindowPos().x + ImGui::GetWindowSize().x,
                             ImGui::GetWindowPos().y + ImGui::GetWindowSize().y};
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + scalePx(4.0f));
        if (settingsSection == "general")
            drawGeneralSection();
        else if (settingsSection == "theme")
            drawThemeEditor();
        else if (settingsSection == "equalizer")
            drawEqualizerSection();
        else if (settingsSection == "system-eq")
            drawSystemEqSection();
        else if (settingsSection == "tallomir")
            drawTallomirSection();
        else
            drawDiagnosticsSection();
        ImGui::EndChild();
        widgets::endPopout(false);
    }
    if (compact != nullptr) ImGui::PopFont();
}

// The checkboxes write straight into the settings and return true only in the frame of a change,
// which is when the settings are saved.
void App::drawGeneralSection() {
    const Theme& theme = themeSettings.scaledTheme;
    settingsSectionTitle(theme, "General");

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Interface scale");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(scalePx(100.0f));
    // The closed combo shows the clamped scale, while the rows below are compared with the stored
    // one.
    const float current = clampInterfaceScale(themeSettings.baseTheme.uiScale);
    if (ImGui::BeginCombo("##interface_scale", percentText(current).c_str())) {
        for (float choice : kScaleChoices) {
            const std::string label = percentText(choice);
            // The tolerance allows for float rounding in the stored scale. A scale that is not
            // among the choices, such as 0.95, marks no row.
            if (ImGui::Selectable(label.c_str(), std::fabs(choice - themeSettings.baseTheme.uiScale) < 0.001f)) {
                themeSettings.baseTheme.uiScale = choice;
                applyTheme();
                themeSettings.saveThemeSettings();
            }
            recordSettingsControl("interface_scale:" + label);
        }
        ImGui::EndCombo();
    }
    recordSettingsControl("interface_scale");
    if (ImGui::IsItemHovered()) {
        // SetTooltip takes a printf format, hence the doubled percent sign.
        ImGui::SetTooltip(
            "100%% draws the same pixels on every screen; a larger screen just shows more. Lower it for "
            "more room, raise it for larger text.");
    }

    if (ImGui::Checkbox("Automatic updates", &appSettings.automaticUpdates)) {
        saveAppSettings();
        // Switching updates on brings the next check forward to two seconds from now on the UI
        // clock; switching them off leaves the time as it was.
        if (appSettings.automaticUpdates) nextAutomaticUpdateCheck = secondsNow() + 2.0;
    }
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip(
            "Check for updates at startup and once a day, and download a verified release in the "
            "background.\nInstalling always waits for you to choose Restart and install.");
    }
    if (ImGui::Checkbox("Hardware acceleration", &appSettings.hardwareAcceleration)) {
        saveAppSettings();
    }
    const bool cpu = rendererStatus.activeKind != UiRendererKind::Hardware;
    mutedWrapped(theme, std::string("Active UI renderer: ") + uiRendererKindLabel(rendererStatus.activeKind));
    // `cpu` is the opposite of what the switch means, so equal values show that choice and running
    // renderer differ: switched on while the CPU draws, or switched off while the hardware does.
    if (appSettings.hardwareAcceleration == cpu) {
        mutedWrapped(theme, "Restart required to apply this change.");
    }
    if (rendererStatus.fellBack && !rendererStatus.error.empty()) {
        mutedWrapped(theme, "Startup fallback: " + rendererStatus.error);
    }
    mutedWrapped(theme, "This affects the interface only; ZIRK rendering is configured separately.");
    ImGui::Spacing();

    // Both controls feed one flag, so the overlay is updated and the settings are saved at most
    // once a frame. The interval is greyed out in the same frame in which the checkbox is cleared.
    bool telemetryChanged = ImGui::Checkbox("Show resource telemetry", &resourceTelemetrySettings.show);
    ImGui::BeginDisabled(!resourceTelemetrySettings.show);
    ImGui::SetNextItemWidth(scalePx(120.0f));
    int seconds = static_cast<int>(resourceTelemetrySettings.pollSeconds);
    // The flag holds typed values to 1 to 60 as well, not just dragged ones. The edit goes through
    // an int because the stored value is unsigned.
    if (ImGui::DragInt("Poll every", &seconds, 1.0f, 1, 60, "%d seconds", ImGuiSliderFlags_AlwaysClamp)) {
        resourceTelemetrySettings.pollSeconds = static_cast<std::uint32_t>(std::clamp(seconds, 1, 60));
        telemetryChanged = true;
    }
    ImGui::EndDisabled();
    mutedWrapped(theme, "Updates only while Zembroline is the active foreground application.");
    mutedWrapped(theme, "Turning telemetry off hides it and schedules no resource polling.");
    if (telemetryChanged) {
        resourceTelemetryOverlay.applySettings(resourceTelemetrySettings);
        themeSettings.saveThemeSettings();
    }
}

void App::drawEqualizerSection() {
    const Theme& theme = themeSettings.scaledTheme;
    settingsSectionTitle("Equalizer", IM_COL32(200, 200, 200, 255));
    settingsSubHeading(theme, "Graph Constraints");
    if (!equalizerTab) return;
    // A reference into the graph view: the drags below change the live limits in place. Their
    // order is minimum Hz, maximum Hz, minimum dB, maximum dB, and the rows must keep it because
    // the loop uses one index for both.
    GraphLimits& limits = equalizerTab->graphView().constraints();
    struct Row {
        const char* id;
        const char* label;
        float speed;
        float low, high;
        const char* format;
    };
    // Each limit is bounded by its partner, one unit apart: with 20 to 20000 Hz, the minimum can
    // be dragged up to 19999 and the maximum down to 21. The bounds are taken before this frame's
    // edits.
    const Row rows[] = {{"##cminHz", "Min frequency", 1.0f, 1.0f, limits[1] - 1.0f, "%.0f Hz"},
                        {"##cmaxHz", "Max frequency", 10.0f, limits[0] + 1.0f, 96000.0f, "%.0f Hz"},
                        {"##cminDb", "Min dB", 1.0f, -200.0f, limits[3] - 1.0f, "%.0f dB"},
                        {"##cmaxDb", "Max dB", 1.0f, limits[2] + 1.0f, 200.0f, "%.0f dB"}};
    bool changed = false;
    for (std::size_t i = 0; i < 4; ++i) {
        const Row& row = rows[i];
        const widgets::ControlTableRow table = widgets::beginControlTable(theme, row.id, row.label, 0.0f);
        // endControlTable belongs only to a table that opened, so a closed one is skipped whole.
        if (!table.open) continue;
        ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x, 1.0f));
        ImGui::PushID(row.id);
        changed |= ImGui::DragFloat("##value", &limits[i], row.speed, row.low, row.high, row.format);
        ImGui::PopID();
        recordSettingsControl(std::string("equalizer") + row.id);
        widgets::endControlTable(theme, table);
    }
    if (changed) {
        // A value typed into a drag field is not held to its range without the clamp flag, so the
        // four limits are passed through this function together. It must come before the viewport
        // is clamped to them and the state is saved.
        limits = equalizer::consistentGraphConstraints(limits);
        equalizerTab->clampViewportToConstraints();
        equalizerTab->saveState();
    }
    ImGui::Spacing();
    if (widgets::styledButton(theme, "Reset defaults##ceq")) equalizerTab->applyGraphConstraints();
    recordSettingsControl("equalizer:reset");
}

void App::drawSystemEqSection() {
    const Theme& theme = themeSettings.scaledTheme;
    settingsSectionTitle(theme, "System EQ");
    settingsSubHeading(theme, "Runtime smoothing");
    bool changed = ImGui::Checkbox("Smooth live EQ/preset changes", &themeSettings.systemEqRuntimeTransitionEnabled);
    ImGui::SetNextItemWidth(scalePx(120.0f));
    // Edited as a float copy; the stored whole milliseconds are written only when something
    // changed.
    float ms = static_cast<float>(themeSettings.systemEqRuntimeTransitionMs);
    if (ImGui::DragFloat("Fade time", &ms, 1.0f, 0.0f, 250.0f, "%.0f ms")) {
        changed = true;
    }
    mutedWrapped(theme, "Crossfades APO snapshots during band drags, preset previews, and profile/preset changes.");
    if (changed) {
        // The clamp covers typed values, which the drag lets through: 400 is stored as 250.
        // Ticking the checkbox alone also passes the stored time through here.
        themeSettings.systemEqRuntimeTransitionMs =
            static_cast<std::int32_t>(std::lround(std::clamp(ms, 0.0f, 250.0f)));
        themeSettings.saveThemeSettings();
        // The settings are saved with or without the tab; a running tab is given the new values at
        // once.
        if (systemEqTab)
            systemEqTab->setRuntimeSmoothing(themeSettings.systemEqRuntimeTransitionEnabled,
                                             static_cast<float>(themeSettings.systemEqRuntimeTransitionMs));
    }
    ImGui::Spacing();
    settingsSubHeading(theme, "Preset preview");
    // Without the System EQ tab the choice is shown off and cannot change.
    bool allowClipping = systemEqTab && systemEqTab->allowClippingOnPreview();
    ImGui::BeginDisabled(!systemEqTab);
    if (ImGui::Checkbox("Allow clipping on preview", &allowClipping) && systemEqTab)
        systemEqTab->setAllowClippingOnPreview(allowClipping);
    ImGui::EndDisabled();
    mutedWrapped(theme,
                 "Shift- and Ctrl-hover match the previewed preset to the level of the one you are on. Off, the "
                 "match is downward only, so a quieter preset is never raised into clipping.");
}

// Saving and opening the folder are separate buttons; the folder lines at the end are built anew
// each frame.
void App::drawDiagnosticsSection() {
    const Theme& theme = themeSettings.scaledTheme;
    settingsSectionTitle(theme, "Diagnostics");
    mutedWrapped(theme,
                 "When something goes wrong, save diagnostics and send the file to the developer. It holds "
                 "Zembroline's, Tallomir's and ZIRK's logs, crash reports and this computer's system version. Logs "
                 "name your audio devices and folders.");
    ImGui::Spacing();
    if (widgets::styledButton(theme, "Save diagnostics", true)) {
        saveDiagnosticsFromSettings();
    }
    recordSettingsControl("diagnostics:save");
    ImGui::SameLine(0.0f, widgets::controlGap());
    if (widgets::styledButton(theme, "Open log folder")) {
        openOnDesktop(pathToUtf8(diagnostics::preparedLogFolder()));
    }
    ImGui::Spacing();
    for (const std::string& line : diagnosticsFolderLines()) mutedWrapped(theme, line);
}

std::vector<std::string> diagnosticsFolderLines() {
    return {"Log folder: " + pathToUtf8(diagnostics::logsFolder()), "Tallomir logs: " + pathToUtf8(machineLogsDirectory())};
}

// Without a session marker the diagnostics get an empty list of previous sessions. The message is
// shown for success and failure alike, but a folder is opened only when the save succeeded.
void App::saveDiagnosticsFromSettings() {
    const DiagnosticsSaveResult result = diagnostics::saveDiagnostics(
        sessionMarker ? sessionMarker->previousSessions : std::vector<PreviousSession>{}, describeRenderer());
    showTransientStatus(result.ok ? ToastKind::Notice : ToastKind::Problem, result.message);
    if (result.ok) openOnDesktop(pathToUtf8(diagnostics::folderToShow(result.path)));
}

// Builds the text handed to saveDiagnostics. A fallback is mentioned only if it has a reason to
// give. A 1280x720 window at scale 1.25 ends the text with "Window: 1280x720, display scale 125%"
// and a line break.
std::string App::describeRenderer() const {
    std::string text = "Renderer: ";
    text += uiRendererKindLabel(rendererStatus.activeKind);
    if (rendererStatus.fellBack && !rendererStatus.error.empty()) {
        text += " (fallback: " + rendererStatus.error + ")";
    }
    text += "\nWindow: " + std::to_string(windowWidth) + "x" + std::to_string(windowHeight);
    text += ", display scale " + std::to_string(std::lround(100.0f * effectiveUiScale())) + "%\n";
    return text;
}

}  // namespace zemb
