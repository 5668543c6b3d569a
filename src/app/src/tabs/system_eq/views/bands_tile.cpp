// The bands tile: the edited preset's or correction side's bands as table rows, with "+ Band",
// "Sort" and the preset's preamp above them.
#include <algorithm>
#include <cmath>
#include <numeric>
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
// What a row lets the user set; values set elsewhere (a graph wheel's Q 30) stay until a row changes them.
constexpr float kFrequencyMin = 20.0f, kFrequencyMax = 20000.0f;
constexpr float kGainMin = -60.0f, kGainMax = 24.0f;
constexpr float kQMin = 0.05f, kQMax = 100.0f;
constexpr float kPreampMin = -60.0f, kPreampMax = 24.0f;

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

void eraseEditedBand(SystemEQTab& tab, std::vector<EQBand>& bands, std::int32_t index) {
    bands.erase(bands.begin() + index);
    std::int32_t& selected = tab.library().selectedBand();
    if (selected == index)
        selected = -1;
    else if (selected > index)
        --selected;
    tab.editMarks().markBandsEdited(true);
    // Indices past the erased band now name other bands: nothing stays pointed at or held off.
    PageViews& views = tab.pageViews();
    views.hoveredBand = -1;
    views.highlightedBand = views.highlightedBandCandidate = -1;
    views.auditionBand = views.auditionBandCandidate = -1;
}

void drawBandsTile(SystemEQTab& tab, float width, float height) {
    const Theme& theme = currentTheme().theme();
    PageViews& views = tab.pageViews();
    views.bandsTileHovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows);
    views.preampHovered = false;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(px(tab, 6), px(tab, 2)));
    const char* title = !tab.library().editingCorrection()    ? "EQ BANDS"
                        : tab.library().correctionSide() == 0 ? "L CORRECTION"
                                                              : "R CORRECTION";
    widgets::headerText(theme, title);
    std::vector<EQBand>* bands = tab.library().activeBands();
    if (bands) {
        // A new band and a sort are whole edits: a correction side's profile is written at once.
        if (widgets::styledButton(theme, "+ Band##add_band", true, px(tab, 62))) {
            bands->push_back(EQBand{EQFilterType::Peaking, 1000.0f, 0.0f, 1.0f, true});
            tab.library().selectedBand() = static_cast<std::int32_t>(bands->size()) - 1;
            tab.editMarks().markBandsEdited(true);
        }
        ImGui::SameLine();
        if (widgets::styledButton(theme, "Sort##sort_bands", false, px(tab, 52))) {
            std::sort(bands->begin(), bands->end(),
                      [](const EQBand& a, const EQBand& b) { return a.freqHz < b.freqHz; });
            tab.editMarks().markBandsEdited(true);
        }
    }
    if (Preset* preset = tab.library().activePreset(); bands && preset && !tab.library().editingCorrection()) {
        ImGui::SameLine();
        // At the narrowest tile the field gives way, so that its label still fits beside it.
        const float labelW = ImGui::CalcTextSize("Preamp").x + ImGui::GetStyle().ItemInnerSpacing.x;
        ImGui::SetNextItemWidth(std::clamp(ImGui::GetContentRegionAvail().x - labelW, px(tab, 60), px(tab, 120)));
        const std::uint32_t status = preampStatusColour(tab, theme, *preset);
        for (ImGuiCol role : {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive})
            ImGui::PushStyleColor(role, status);
        float preamp = preset->preamp;
        if (ImGui::DragFloat("Preamp##preamp", &preamp, 0.1f, kPreampMin, kPreampMax, "%.1f dB",
                             ImGuiSliderFlags_AlwaysClamp)) {
            preset->preamp = withinRange(preamp, kPreampMin, kPreampMax, preset->preamp);
            tab.curves().setCurvesDirty(true);
            tab.publisher().setPublishPending(true);
            tab.editMarks().markPresetEdited(*preset);
        }
        ImGui::PopStyleColor(3);
        if (ImGui::IsItemHovered()) {
            views.preampHovered = true;
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Right))
                widgets::preampMenuItems(false, false, [&tab](std::int32_t choice) {
                    if (choice == widgets::kPreampMenuRecalculate) recalculatePreamp(tab);
                });
        }
    }
    float maxGain = 0.0f;
    if (bands)
        for (const EQBand& band : *bands) maxGain = std::max(maxGain, std::fabs(band.gainDb));
    const float gainRange = widgets::bandGainRange(maxGain);
    widgets::drawBandTableHeader(theme, 0, width, gainRange);
    ImGui::BeginChild("##system_band_rows", ImVec2(width, std::max(1.0f, ImGui::GetContentRegionAvail().y)), false);
    if (!bands) {
        drawEmptyListMessage(tab, theme, "No active preset", "", width, ImGui::GetContentRegionAvail().y);
        ImGui::EndChild();
        ImGui::PopStyleVar();
        return;
    }
    // Rows follow frequency; the stored order stays until "Sort".
    std::vector<std::int32_t> shown(bands->size());
    std::iota(shown.begin(), shown.end(), 0);
    std::sort(shown.begin(), shown.end(),
              [bands](std::int32_t a, std::int32_t b) { return (*bands)[a].freqHz < (*bands)[b].freqHz; });
    const bool mayAudition = tab.canUseUndoShortcut() && ImGui::GetIO().KeyCtrl && !views.graphDragging;
    std::int32_t pendingDelete = -1;
    for (std::size_t position = 0; position < shown.size(); ++position) {
        const std::int32_t i = shown[position];
        EQBand& band = (*bands)[static_cast<std::size_t>(i)];
        std::int32_t type = static_cast<std::int32_t>(band.type);
        float freq = band.freqHz, gain = band.gainDb, q = band.q;
        bool enabled = band.enabled;
        widgets::BandRowDesc row;
        row.opacity = i == views.auditionBand ? std::clamp(theme.tempBandDisableOpacity, 0.0f, 1.0f) : 1.0f;
        row.typeIndex = &type;
        row.frequency = &freq;
        row.gain = &gain;
        row.q = &q;
        row.enabled = &enabled;
        row.typeNames = kTypeNames;
        row.typeCount = kTypeCount;
        row.selected = i == tab.library().selectedBand();
        row.focused = row.scrollIntoView = i == views.hoveredBand;
        row.frequencyMin = kFrequencyMin;
        row.frequencyMax = kFrequencyMax;
        row.gainMin = kGainMin;
        row.gainMax = kGainMax;
        row.qMin = kQMin;
        row.qMax = kQMax;
        row.width = width;
        row.bandNumber = static_cast<std::int32_t>(position) + 1;
        row.gainRange = gainRange;
        ImGui::PushID(i);
        const widgets::BandRowResult result = widgets::drawBandTableRow(theme, "band", row);
        ImGui::PopID();
        if (result.hovered) {
            views.highlightedBandCandidate = i;
            if (mayAudition) views.auditionBandCandidate = i;  // heard and drawn off while Ctrl stays on it
        }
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
        if (result.clicked) tab.library().selectedBand() = tab.library().selectedBand() == i ? -1 : i;
        if (result.removeRequested) pendingDelete = i;
    }
    ImGui::EndChild();
    if (pendingDelete >= 0) eraseEditedBand(tab, *bands, pendingDelete);
    (void)height;
    ImGui::PopStyleVar();
}

}  // namespace zemb::system_eq
