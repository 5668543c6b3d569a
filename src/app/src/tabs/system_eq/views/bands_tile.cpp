// The bands tile: the edited preset's or correction side's bands as table rows, with "+ Band",
// "Sort" and the preset's preamp above them.
#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>

#include "graph/band_row_looks.hpp"
#include "graph/graph_display_settings.hpp"
#include "graph/headroom.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/views/views.hpp"
#include "ui/font_roles.hpp"
#include "ui/layout_utils.hpp"
#include "ui/theme_state.hpp"
#include "widgets/autoeq_settings_editor.hpp"
#include "widgets/band_table.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"
#include "widgets/curve_drawing.hpp"
#include "widgets/widget_style.hpp"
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
constexpr float kPreampFieldPadX = 4.0f;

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

namespace {

// The header's controls as wide as they are drawn. They keep their set widths while the header has
// room for them beside the title and narrow towards what their texts need as it has less; where
// even that is too much, "+ Band" reads "+". The title stays whole at every tile width.
struct HeaderControls {
    float add = 0, sort = 0, field = 0;  // the field is 0 without a preamp
    const char* addLabel = "+ Band###add_band";
};

HeaderControls fitHeaderControls(const SystemEQTab& tab, const Theme& theme, bool withPreamp, float room) {
    const float gaps = widgets::tileHeaderButtonGap() * (withPreamp ? 2.0f : 1.0f);
    HeaderControls least;
    least.add = widgets::visibleLabelWidth(theme, least.addLabel, false);
    least.sort = widgets::visibleLabelWidth(theme, "Sort", false);
    if (withPreamp) least.field = std::ceil(ImGui::CalcTextSize("-60.0").x) + 2.0f * kPreampFieldPadX;
    const HeaderControls set{std::max(px(tab, 62), least.add), std::max(px(tab, 52), least.sort),
                             withPreamp ? std::max(px(tab, 58), least.field) : 0.0f, least.addLabel};
    const float setSum = set.add + set.sort + set.field, leastSum = least.add + least.sort + least.field;
    if (setSum + gaps <= room) return set;
    if (leastSum + gaps <= room) {
        const float share = (room - gaps - leastSum) / std::max(setSum - leastSum, 1.0f);
        const auto between = [share](float low, float high) { return std::floor(low + (high - low) * share); };
        return {between(least.add, set.add), between(least.sort, set.sort), between(least.field, set.field),
                least.addLabel};
    }
    least.addLabel = "+###add_band";
    least.add = widgets::visibleLabelWidth(theme, least.addLabel, false);
    return least;
}

// The preset's preamp: a small field in the header, tinted by the headroom of what the output
// carries, its label to the left where that leaves the title (ending at `titleRight`) clear.
void drawPreampField(SystemEQTab& tab, const Theme& theme, Preset& preset, float right, float fieldW,
                     float titleRight) {
    PageViews& views = tab.pageViews();
    const float fieldH = px(tab, 20);
    const float fieldX = right - fieldW;
    ImGui::SetCursorPos(ImVec2(fieldX, widgets::tileHeaderCenterY(fieldH)));
    const std::uint32_t status = preampStatusColour(tab, theme, preset);
    for (ImGuiCol role : {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive})
        ImGui::PushStyleColor(role, status);
    ImGui::PushStyleColor(ImGuiCol_Border,
                          widgets::fontRoleColor(theme, int(FontRole::sectionHeader), theme.textPrimary) | 0xFF000000u);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(kPreampFieldPadX, std::max(0.0f, (fieldH - ImGui::GetTextLineHeight()) / 2.0f)));
    ImGui::SetNextItemWidth(fieldW);
    float preamp = preset.preamp;
    if (ImGui::DragFloat("##system_preamp", &preamp, 0.1f, kPreampMin, kPreampMax, "%.1f",
                         ImGuiSliderFlags_AlwaysClamp)) {
        preset.preamp = withinRange(preamp, kPreampMin, kPreampMax, preset.preamp);
        tab.curves().setCurvesDirty(true);
        tab.publisher().setPublishPending(true);
        tab.editMarks().markPresetEdited(preset);
    }
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(4);
    if (ImGui::IsItemHovered()) {
        views.preampHovered = true;
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Right))
            widgets::preampMenuItems(false, false, [&tab](std::int32_t choice) {
                if (choice == widgets::kPreampMenuRecalculate) recalculatePreamp(tab);
            });
    }
    const float labelW = ImGui::CalcTextSize("Preamp").x;
    const float labelX = fieldX - widgets::tileHeaderButtonGap() - labelW;
    if (labelX < titleRight + widgets::tileHeaderButtonGap()) return;
    ImGui::SetCursorPos(ImVec2(labelX, widgets::tileHeaderCenterY(ImGui::GetTextLineHeight())));
    ImGui::TextUnformatted("Preamp");
    if (ImGui::IsItemHovered()) views.preampHovered = true;
}

// "+ Band", "Sort" and, for a preset, its preamp, right-aligned in the tile's header.
void drawHeaderControls(SystemEQTab& tab, const Theme& theme, std::vector<EQBand>& bands, float right,
                        float titleRight) {
    const float gap = widgets::tileHeaderButtonGap();
    const float buttonY = widgets::tileHeaderCenterY(px(tab, 20));
    Preset* preset = tab.library().activePreset();
    if (tab.library().editingCorrection()) preset = nullptr;
    const HeaderControls widths = fitHeaderControls(tab, theme, preset != nullptr, right - titleRight - gap);
    float x = right - widths.add;
    ImGui::SetCursorPos(ImVec2(x, buttonY));
    // A new band and a sort are whole edits: a correction side's profile is written at once.
    if (widgets::styledButton(theme, widths.addLabel, true, widths.add)) {
        bands.push_back(EQBand{EQFilterType::Peaking, 1000.0f, 0.0f, 1.0f, true});
        tab.library().selectedBand() = static_cast<std::int32_t>(bands.size()) - 1;
        tab.editMarks().markBandsEdited(true);
    }
    x -= gap + widths.sort;
    ImGui::SetCursorPos(ImVec2(x, buttonY));
    if (widgets::styledButton(theme, "Sort##sort_bands", false, widths.sort)) {
        std::sort(bands.begin(), bands.end(), [](const EQBand& a, const EQBand& b) { return a.freqHz < b.freqHz; });
        tab.editMarks().markBandsEdited(true);
    }
    if (preset) drawPreampField(tab, theme, *preset, x - gap, widths.field, titleRight);
}

}  // namespace

const char* bandsTileTitle(const SystemEQTab& tab) {
    return !tab.library().editingCorrection()    ? "EQ BANDS"
           : tab.library().correctionSide() == 0 ? "L CORRECTION"
                                                 : "R CORRECTION";
}

void drawBandsTile(SystemEQTab& tab, float width, float height) {
    const Theme& theme = currentTheme().theme();
    PageViews& views = tab.pageViews();
    views.bandsTileHovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows);
    views.preampHovered = false;
    widgets::TileFrameDesc frame;
    frame.title = bandsTileTitle(tab);
    frame.width = width;
    frame.height = height;
    const widgets::TileFrameResult tile = widgets::drawTileFrame(theme, frame);
    const float titleRight = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x;  // the title is the frame's item
    std::vector<EQBand>* bands = tab.library().activeBands();
    if (bands) drawHeaderControls(tab, theme, *bands, width - tile.padding, titleRight);

    const float padding = tile.padding;
    ImGui::SetCursorPos(ImVec2(padding, tile.headerHeight + px(tab, 4)));
    const float available = std::max(width - 2.0f * padding, 1.0f);
    const std::int32_t count = bands ? static_cast<std::int32_t>(bands->size()) : 0;
    const CompactRowRules rules{theme.bandAutoCompact, theme.bandAutoCompactThreshold, 150.0f, 200.0f};
    const std::int32_t density = useCompactBandRows(theme.bandDensity, count, available, rules) ? 1 : 0;
    const float tableWidth = std::max(available - ImGui::GetStyle().ScrollbarSize, 1.0f);
    float maxGain = 0.0f;
    if (bands)
        for (const EQBand& band : *bands) maxGain = std::max(maxGain, std::fabs(band.gainDb));
    const float gainRange = widgets::bandGainRange(maxGain);
    ImGui::SetCursorPos(ImVec2(padding, ImGui::GetCursorPosY() + 2.0f));
    widgets::drawBandTableHeader(theme, density, tableWidth, gainRange);
    ImGui::SetCursorPosX(padding);
    const float rowsHeight = std::max(1.0f, height - ImGui::GetCursorPosY() - padding);
    ImGui::BeginChild("##system_band_rows", ImVec2(available, rowsHeight), false);
    if (!bands) {
        drawEmptyListMessage(tab, theme, "No active preset", "", available, rowsHeight);
        ImGui::EndChild();
        return;
    }
    // Rows follow frequency; the stored order stays until "Sort".
    const std::vector<std::int32_t> shown = bandsByFrequency(*bands);
    // Rows take the colour of their band's frequency region, as the graph's band handles do.
    const std::vector<BandRowLook> looks = bandRowLooks(*bands, shown, graphDisplaySettings().labels);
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
        row.color = looks[position].color;
        row.regionLabel = looks[position].regionLabel.c_str();
        row.selected = i == tab.library().selectedBand();
        row.focused = row.scrollIntoView = i == views.hoveredBand;
        row.frequencyMin = kFrequencyMin;
        row.frequencyMax = kFrequencyMax;
        row.gainMin = kGainMin;
        row.gainMax = kGainMax;
        row.qMin = kQMin;
        row.qMax = kQMax;
        row.density = density;
        row.width = tableWidth;
        row.bandNumber = static_cast<std::int32_t>(position) + 1;
        row.chipJoinAbove = looks[position].joinsAbove;
        row.chipJoinBelow = looks[position].joinsBelow;
        row.gainRange = gainRange;
        ImGui::PushID(i);
        const widgets::BandRowResult result = widgets::drawBandTableRow(theme, "band", row);
        ImGui::PopID();
        if (result.scrolled) tab.requestFrameIn(0.0);  // the scroll shows on the next frame
        if (result.hovered) {
            views.highlightedBandCandidate = i;
            // Heard and drawn off while Ctrl stays on it; on a value field Ctrl starts a Ctrl+click
            // that opens the field to type, which leaves the band as heard.
            if (mayAudition && !result.valueFieldHovered) views.auditionBandCandidate = i;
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
}

}  // namespace zemb::system_eq
