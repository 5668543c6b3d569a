// The bands tile: the edited preset's or correction side's bands as table rows, with "+ Band",
// "Sort" and the preset's preamp above them.
#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>

#include "graph/headroom.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/views/views.hpp"
#include "ui/theme_state.hpp"
#include "widgets/autoeq_settings_editor.hpp"
#include "widgets/band_table.hpp"
#include "widgets/buttons.hpp"
#include "widgets/curve_drawing.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"

namespace zemb::system_eq {

namespace {

constexpr std::int32_t kTypeCount = 8;
const char* const kTypeNames[kTypeCount] = {"PK", "LS", "HS", "LP", "HP", "NO", "AP", "BP"};
constexpr std::size_t kMaxBands = 64;
// What a row lets the user set; values set elsewhere (a graph wheel's Q 30) stay until a row changes them.
constexpr float kFrequencyMin = 20.0f, kFrequencyMax = 20000.0f;
constexpr float kGainMin = -60.0f, kGainMax = 24.0f;
constexpr float kQMin = 0.05f, kQMax = 100.0f;

float withinRange(float value, float low, float high, float fallback) {
    return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
}

// The preamp field's colour: clipping, more attenuation than the preset needs, or plain, by the
// headroom of what the output carries.
std::uint32_t preampStatusColour(SystemEQTab& tab, const Theme& theme, const Preset& preset) {
    return headroomStatusColor(theme, profileHeadroomStatus(tab.curves().presetResponse(), preset.preamp,
                                                            tab.curves().combinedResponse(), kHeadroomLimitDb));
}

// "Recalculate preamp": the preamp that keeps the preset's peak at 0 dB.
void recalculatePreamp(SystemEQTab& tab) {
    Preset* preset = tab.library().activePreset();
    if (!preset || tab.library().editingCorrection()) return;
    preset->preamp = autoPreampDb(tab.curves().presetResponse(), kHeadroomLimitDb);
    tab.curves().setCurvesDirty(true);
    tab.publisher().setPublishPending(true);
    tab.editMarks().markPresetEdited(*preset);
}

}  // namespace

void drawBandsTile(SystemEQTab& tab, float width, float height) {
    const Theme& theme = currentTheme().theme();
    tab.pageViews().bandsTileHovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows);
    tab.pageViews().preampHovered = false;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(px(tab, 6), px(tab, 2)));
    const char* title = !tab.library().editingCorrection()    ? "EQ BANDS"
                        : tab.library().correctionSide() == 0 ? "L CORRECTION"
                                                              : "R CORRECTION";
    widgets::headerText(theme, title);
    std::vector<EQBand>* bands = tab.library().activeBands();
    if (!bands) {
        ImGui::PushStyleColor(ImGuiCol_Text, theme.textSecondary);
        ImGui::TextUnformatted("No preset selected.");
        ImGui::PopStyleColor();
        ImGui::PopStyleVar();
        return;
    }
    ImGui::BeginDisabled(bands->size() >= kMaxBands);
    // A new band and a sort are whole edits: a correction side's profile is written at once.
    if (widgets::styledButton(theme, "+ Band##add_band", true, px(tab, 62))) {
        bands->push_back(EQBand{EQFilterType::Peaking, 1000.0f, 0.0f, 1.0f, true});
        tab.library().selectedBand() = static_cast<std::int32_t>(bands->size()) - 1;
        tab.editMarks().markBandsEdited(true);
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (widgets::styledButton(theme, "Sort##sort_bands", false, px(tab, 52))) {
        std::sort(bands->begin(), bands->end(), [](const EQBand& a, const EQBand& b) { return a.freqHz < b.freqHz; });
        tab.editMarks().markBandsEdited(true);
    }
    if (Preset* preset = tab.library().activePreset(); preset && !tab.library().editingCorrection()) {
        ImGui::SameLine();
        // At the narrowest tile the field gives way, so that its label still fits beside it.
        const float labelW = ImGui::CalcTextSize("Preamp").x + ImGui::GetStyle().ItemInnerSpacing.x;
        ImGui::SetNextItemWidth(std::clamp(ImGui::GetContentRegionAvail().x - labelW, px(tab, 60), px(tab, 120)));
        const std::uint32_t status = preampStatusColour(tab, theme, *preset);
        for (ImGuiCol role : {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive})
            ImGui::PushStyleColor(role, status);
        float preamp = preset->preamp;
        if (ImGui::DragFloat("Preamp##preamp", &preamp, 0.1f, -100.0f, 100.0f, "%.1f dB")) {
            preset->preamp = withinRange(preamp, -100.0f, 100.0f, preset->preamp);
            tab.editMarks().markPresetEdited(*preset);
        }
        ImGui::PopStyleColor(3);
        if (ImGui::IsItemHovered()) {
            tab.pageViews().preampHovered = true;
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Right))
                widgets::preampMenuItems(false, false, [&tab](std::int32_t choice) {
                    if (choice == widgets::kPreampMenuRecalculate) recalculatePreamp(tab);
                });
        }
    }
    float maxGain = 0.0f;
    for (const EQBand& band : *bands) maxGain = std::max(maxGain, std::fabs(band.gainDb));
    const float gainRange = widgets::bandGainRange(maxGain);
    widgets::drawBandTableHeader(theme, 0, width, gainRange);
    ImGui::BeginChild("##system_eq_band_rows", ImVec2(width, std::max(1.0f, ImGui::GetContentRegionAvail().y)), false);
    std::int32_t pendingDelete = -1;
    for (std::size_t i = 0; i < bands->size(); ++i) {
        EQBand& band = (*bands)[i];
        std::int32_t type = static_cast<std::int32_t>(band.type);
        float freq = band.freqHz, gain = band.gainDb, q = band.q;
        bool enabled = band.enabled;
        widgets::BandRowDesc row;
        row.typeIndex = &type;
        row.frequency = &freq;
        row.gain = &gain;
        row.q = &q;
        row.enabled = &enabled;
        row.typeNames = kTypeNames;
        row.typeCount = kTypeCount;
        row.selected = static_cast<std::int32_t>(i) == tab.library().selectedBand();
        row.frequencyMin = kFrequencyMin;
        row.frequencyMax = kFrequencyMax;
        row.gainMin = kGainMin;
        row.gainMax = kGainMax;
        row.qMin = kQMin;
        row.qMax = kQMax;
        row.width = width;
        row.bandNumber = static_cast<std::int32_t>(i) + 1;
        row.gainRange = gainRange;
        ImGui::PushID(static_cast<int>(i));
        const widgets::BandRowResult result = widgets::drawBandTableRow(theme, "band", row);
        ImGui::PopID();
        if (result.changed || result.enableToggled) {
            // Only the field the row changed is written back.
            if (type != static_cast<std::int32_t>(band.type))
                band.type = static_cast<EQFilterType>(std::clamp(type, 0, kTypeCount - 1));
            if (freq != band.freqHz) band.freqHz = withinRange(freq, kFrequencyMin, kFrequencyMax, band.freqHz);
            if (gain != band.gainDb) band.gainDb = withinRange(gain, kGainMin, kGainMax, band.gainDb);
            if (q != band.q) band.q = withinRange(q, kQMin, kQMax, band.q);
            band.enabled = enabled;
            tab.editMarks().markBandsEdited(false);
        }
        if (result.clicked)
            tab.library().selectedBand() =
                tab.library().selectedBand() == static_cast<std::int32_t>(i) ? -1 : static_cast<std::int32_t>(i);
        if (result.removeRequested) pendingDelete = static_cast<std::int32_t>(i);
    }
    ImGui::EndChild();
    if (pendingDelete >= 0) {
        bands->erase(bands->begin() + pendingDelete);
        tab.library().selectedBand() = -1;
        tab.editMarks().markBandsEdited(false);
    }
    (void)height;
    ImGui::PopStyleVar();
}

}  // namespace zemb::system_eq
