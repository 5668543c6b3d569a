#include "gallery.hpp"

#include "raster_rgba.hpp"

#include <array>
#include <cstdio>
#include <cmath>
#include <string_view>

#include "ui/font_roles.hpp"
#include "ui/ui_rasterizer.hpp"
#include "widgets/apply_button.hpp"
#include "widgets/autoeq_settings_editor.hpp"
#include "widgets/channel_correction_dialog.hpp"
#include "widgets/graph_toolbar.hpp"
#include "widgets/update_window.hpp"
#include "widgets/band_table.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"
#include "widgets/curve_drawing.hpp"
#include "widgets/draw_primitives.hpp"
#include "widgets/graph_chrome.hpp"
#include "widgets/graph_labels_popup.hpp"
#include "widgets/level_meter.hpp"
#include "widgets/list_rows.hpp"
#include "widgets/toast.hpp"
#include "widgets/value_controls.hpp"
#include "widgets/widget_style.hpp"

namespace zemb::testing {

using namespace zemb::widgets;

Theme lightGalleryTheme() {
    Theme t;
    t.bgWindow = 0xffeef0f2;
    t.bgPanel = 0xfff7f8fa;
    t.bgPanelAlt = 0xffe6e8eb;
    t.bgInput = 0xffdfe2e6;
    t.sectionHeaderBg = 0xffe0e3e7;
    t.subheaderBg = 0xffd6dade;
    t.subheaderText = 0xff505050;
    t.dropdownBg = 0xffe9ecef;
    t.textPrimary = 0xff202020;
    t.textSecondary = 0xff5a5a5a;
    t.textDisabled = 0xffa0a0a0;
    t.outlineColor = 0xffc0c4c8;
    t.searchFieldBg = 0xfffcfcfc;
    t.searchFieldText = 0xff202020;
    t.searchFieldHint = 0xffa0a0a0;
    t.graphBg = 0xffffffff;
    t.graphGrid = 0xffe0e0e0;
    t.graphGridSub = 0xffeeeeee;
    t.graphOutline = 0xc8a0a0a0;
    t.accent = 0xffd47a1e;
    t.bottomShineStrength = 0.6f;
    Theme::deriveAccentColors(t);
    return t;
}

WidgetGallery::WidgetGallery(int width, int height, float s, const Theme& base)
    : ui(width, height, s), theme(Theme::scaled(base, s)), scale(s) {}

ImDrawData* WidgetGallery::buildFrame() {
    ImGui::SetCurrentContext(ui.context);
    setInterfaceScale(scale);
    if (!settled_) {
        settled_ = true;
        ImGui::NewFrame();
        draw();
        ImGui::Render();
    }
    ImGui::NewFrame();
    draw();
    ImGui::Render();
    return ImGui::GetDrawData();
}

std::vector<uint8_t> WidgetGallery::renderRgba() {
    ImDrawData* data = buildFrame();
    UiRasterizer r(-1);
    r.render(*data, 1, 1, ui.width, ui.height, ui.atlas);
    return test::rasterizerRgba(r, ui.width, ui.height);
}

namespace {

float S(float v) { return scalePx(v); }

void drawPrimitives(const Theme& theme, ImVec2 at) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float w = S(70), h = S(26);
    for (int style = 0; style < 4; ++style) {
        const ImVec2 mn(at.x + float(style) * (w + S(6)), at.y);
        drawGradientRect(dl, mn, ImVec2(mn.x + w, mn.y + h), theme.accent, theme.bgPanelAlt, style, 1.0f, 0.2f);
    }
    const float y2 = at.y + h + S(6);
    drawHatch(dl, ImVec2(at.x, y2), ImVec2(at.x + w, y2 + h), theme.bgPanelAlt, false);
    drawHatch(dl, ImVec2(at.x + w + S(6), y2), ImVec2(at.x + 2 * w + S(6), y2 + h), theme.bgPanelAlt, true);
    drawSelectionRect(dl, ImVec2(at.x + 2 * (w + S(6)), y2), ImVec2(at.x + 3 * w + 2 * S(6), y2 + h), theme);
    drawCaret(dl, 1, at.x + 3 * (w + S(6)), y2 + h * 0.5f, S(9), S(14), theme.textPrimary);
    drawCaret(dl, 2, at.x + 3 * (w + S(6)) + S(16), y2 + h * 0.5f, S(9), S(14), theme.textPrimary);
    const uint32_t chipColors[4] = {0xff40cdf0u, 0xff783c28u, bandColor(theme, 2), bandColor(theme, 0)};
    for (int i = 0; i < 4; ++i) {
        const float x = at.x + float(i) * S(30);
        drawNumberChip(
            dl, theme,
            NumberChip{x, x + S(24), y2 + h + S(6), y2 + h + S(30), i + 1, chipColors[i], i == 3, false, false, false});
    }
    const float y3 = y2 + h + S(6);
    drawSliderTrack(dl, theme, ImVec2(at.x + S(130), y3 + S(10)), ImVec2(at.x + S(230), y3 + S(14)));
    drawSliderFill(dl, at.x + S(131), at.x + S(180), y3 + S(10), y3 + S(14), theme.accent);
    drawSliderKnob(dl, theme, at.x + S(180), y3 + S(12), false);
    drawCrispRectOutline(dl, ImVec2(at.x + S(250), y3), ImVec2(at.x + S(300), y3 + S(24)), theme.accent, S(6), S(1));
    drawRotatedText(dl, int(FontRole::graphAxisTitle), ImVec2(at.x + S(310), y3 + S(60)), theme.textSecondary,
                    "Level (dB)", float(-M_PI / 2));
}

// A small frequency graph: regions, axis values, the outline and the special curves.
void drawGraph(const Theme& t, float x, float y, float w, float h) {
    EQGraphLayout plot;
    plot.x = x + S(34);
    plot.y = y;
    plot.width = w - S(40);
    plot.height = h - S(40);
    const GraphViewport viewport{20, 20000, -12, 12};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    dl->AddRectFilled(ImVec2(origin.x + plot.x, origin.y + plot.y),
                      ImVec2(origin.x + plot.x + plot.width, origin.y + plot.y + plot.height), t.graphBg);
    // The demo data is made once, so a steady gallery frame shows only the widgets' own allocations.
    static GraphLabelSettings regions = [] {
        GraphLabelSettings r;
        r.opacity = 0.4f;
        r.reducedMode = false;
        r.regions = {{"Sub bass", 20, 60, 0, true}, {"Upper mids", 2000, 4000, 0, true}};
        return r;
    }();
    regions.regions[0].color = t.bandPalette[4];
    regions.regions[1].color = t.bandPalette[8];
    drawFrequencyHighlights(t, plot, viewport, regions, FrequencyHighlightOptions{});
    static const FrequencyAxisEntry entries[] = {{20},   {50},   {100},  {200},   {500},
                                                 {1000}, {2000}, {5000}, {10000}, {20000}};
    GraphAxisValuesDesc axis;
    axis.showMinorTicks = true;
    axis.frequencyEntries = entries;
    drawGraphAxisValues(t, plot, viewport, axis);
    GraphAxisMetrics axisMetrics;
    axisMetrics.labelFontSize = S(12);
    axisMetrics.axisTitleFontSize = S(14);
    axisMetrics.labelGap = 5;
    axisMetrics.axisTitles = true;
    GraphMargins margins;
    margins.bottom = S(40);
    drawFrequencyAxisTitle(t, plot, axisMetrics, margins);

    struct Curves {
        std::vector<float> f, result, band, cross, direct;
    };
    static const Curves curves = [] {
        Curves c;
        for (int i = 0; i < 160; ++i) {
            const float hz = 20.0f * std::pow(1000.0f, float(i) / 159.0f);
            c.f.push_back(hz);
            c.band.push_back(7.0f * std::exp(-std::pow(std::log2(hz / 3000.0f), 2.0f)) -
                             3.0f * std::exp(-std::pow(std::log2(hz / 120.0f), 2.0f)));
            c.result.push_back(c.band.back() - 4.0f);
            c.cross.push_back(-9.0f - 3.0f * std::log10(hz / 20.0f));
            c.direct.push_back(-2.0f - 0.5f * std::log10(hz / 20.0f));
        }
        return c;
    }();
    const auto& [f, result, band, cross, direct] = curves;
    Scene2D scene(dl, origin.x, origin.y);
    scene.pushClip(plot.x, plot.y, plot.width, plot.height);
    static ResponsePairBuffers pair;
    drawResponsePair(pair, scene, plot, viewport, f, cross, direct, 0.6f, t.graphConvolutionColor2,
                     t.graphConvolutionColor1, false);
    GradientSettings gradient;
    gradient.lowValue = -3;
    gradient.midValue = 0;
    gradient.highValue = 7;
    gradient.lowColor = Color::fromPacked(t.graphHeatLow);
    gradient.midColor = Color::fromPacked(t.graphHeatMid);
    gradient.highColor = Color::fromPacked(t.graphHeatHigh);
    drawGradientCurve(scene, plot, viewport, f, result, band, gradient, 2.0f);
    static std::vector<FrequencyRange> over;
    findOverLevelRegions(f, band, over, 3.0f);
    drawCurveInRanges(scene, plot, viewport, f, band, over, withAlpha(t.graphClip, 230), 2.0f);
    const float midXs[] = {plot.x, plot.x + plot.width}, midYs[] = {plot.y + plot.height / 2, plot.y + plot.height / 2};
    scene.polyline(midXs, midYs, t.graphGrid, 1.0f);
    drawOverLevelSegments(scene, plot, viewport, f, result, band, withAlpha(t.graphClip, 255), 3.0f, 5.0f);
    scene.popClip();
    drawGraphBorder(t, plot);
}

}  // namespace

void WidgetGallery::draw() {
    const Theme& t = theme;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSize(display, ImGuiCond_Always);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, t.bgWindow);
    ImGui::PushStyleColor(ImGuiCol_Text, t.textPrimary);
    ImGui::Begin("##gallery", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    const float col = S(412);

    // Column 1: buttons, header text, section bar, value controls.
    ImGui::SetCursorPos(ImVec2(S(12), S(12)));
    headerText(t, "BUTTONS");
    ImGui::SetCursorPos(ImVec2(S(12), S(36)));
    styledButton(t, "Generate", true, S(96));
    ImGui::SameLine(0, controlGap());
    styledButton(t, "Cancel", false, S(80));
    ImGui::SameLine(0, controlGap());
    styledButton(t, "Sort##caret", false, 0, 0, 0, {}, 2);
    ImGui::SetCursorPos(ImVec2(S(12), S(64)));
    toolbarButton(t, "Smoothing", true, t.accent);
    ImGui::SameLine(0, S(4));
    toolbarButton(t, "Normalize", false, 0);
    static bool on = true, off = false;
    ImGui::SameLine(0, S(4));
    labelledButton(t, "toggle_a", "Bypass", &on, ToggleStyle{0, 0, 0, 2});
    ImGui::SameLine(0, S(4));
    labelledButton(t, "toggle_b", "Mute", &off, ToggleStyle{0, 0, 0, 2});
    ImGui::SetCursorPos(ImVec2(S(12), S(96)));
    for (int kind = 0; kind < 4; ++kind) {
        ImGui::PushID(kind);
        titleBarButton(t, "##glyph", TitleBarButtonDesc{kind, S(30), S(24), scale});
        ImGui::PopID();
        ImGui::SameLine(0, S(2));
    }
    ImGui::SetCursorPos(ImVec2(S(150), S(96)));
    padButton(t, "##pad1", PadButtonDesc{"Rain", "0:42", S(90), S(52), 0.4f, true, false, false, false});
    ImGui::SameLine(0, S(6));
    padButton(t, "##pad2", PadButtonDesc{"A very long pad title", "", S(90), S(30), -1, false, true, false, false});
    ImGui::SetCursorPos(ImVec2(S(12), S(156)));
    headerText(t, "BANDED HEADER", HeaderTextOptions{true, col - S(24)});
    ImGui::SetCursorPos(ImVec2(S(12), S(184)));
    sectionHeaderBar(t, "PRESETS", "New preset", col - S(24));

    float low = 80, high = 12000, slider = 0.35f;
    ImGui::SetCursorPos(ImVec2(S(12), S(214)));
    valueSliderRow(t, "##strength", "Strength", &slider, 0, 1, "%.2f", ImGui::GetCursorPos(), col - S(24), -1, S(22));
    logSliderRow(t, "##band", "Band", &low, &high, 20, 20000, ImVec2(S(12), S(242)), col - S(24), -1, S(36));
    float allOff = 0, allHigh = 0;
    logSliderRow(t, "##band_off", "Open", &allOff, &allHigh, 20, 20000, ImVec2(S(12), S(282)), col - S(24), -1, S(36),
                 {}, {}, true);
    pushControlStyle(t);
    static int combo = 1;
    static const char* const items[] = {"Peak", "Low shelf", "High shelf"};
    comboRow(t, "##type", "Type", &combo, items, 3, ImVec2(S(12), S(324)), col - S(24));
    static float drag = -3.5f;
    dragFloatRow(t, "##preamp", "Preamp", &drag, 0.1f, -60, 24, "%.1f dB", ImVec2(S(12), S(352)), col - S(24));
    static bool precise = false, shelves = true, autoPre = true;  // disabled while on: drawn off
    const PillDesc pills[] = {{"Precise", &precise, nullptr, false},
                              {"Shelves", &shelves, nullptr, false},
                              {"Auto preamp", &autoPre, nullptr, true}};
    pillRow(t, "##pills", pills, ImVec2(S(12), S(382)), col - S(24));
    static float bands = 10, maxPre = 12, lowHz = 20, highHz = 16000;
    const ValueCell cells[] = {{"BANDS", &bands, 1, 64, 0.1f, "%.0f", nullptr, false},
                               {"MAX PREAMP", &maxPre, 0, 30, 0.1f, "%.1f dB", nullptr, false},
                               {"LOW", &lowHz, 10, 19990, 1, "%.0f Hz", nullptr, false},
                               {"HIGH", &highHz, 20, 20000, 10, "%.0f Hz", nullptr, true},
                               {"SMOOTHING", nullptr, 0, 1, 0.01f, "%.2f", nullptr, false}};
    valueRow(t, "##cells", cells, ImVec2(S(12), S(410)), col - S(24), 2);
    popControlStyle();
    ImGui::SetCursorPos(ImVec2(S(12), S(540)));
    drawPrimitives(t, ImGui::GetCursorScreenPos());

    // The graph labels pop-out's body on a settings record of its own, in a framed child.
    static GraphDisplaySettings labels = [] {
        GraphDisplaySettings d;
        d.labels.regions = {{"Sub bass", 20, 60, 0xff3c78c8u, true}, {"Presence", 2000, 5000, 0xff28a0e6u, false}};
        d.labels.presets = {{"Studio", {}, 0.5f, true}};
        d.labels.activePreset = 0;
        return d;
    }();
    static GraphLabelsPopupState labelsState;
    ImGui::SetCursorPos(ImVec2(S(12), S(668)));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, t.bgPanel);
    ImGui::BeginChild("##labels_body", ImVec2(col - S(24), display.y - S(680)), true, ImGuiWindowFlags_NoScrollbar);
    drawGraphLabelsBody(t, labels, labelsState, true);
    ImGui::EndChild();
    ImGui::PopStyleColor();

    // Column 2: a tile with lists, the segmented control and the band table.
    ImGui::SetCursorPos(ImVec2(col, S(12)));
    const float tileW = col - S(12), tileH = display.y - S(24);
    ImGui::BeginChild("##tile", ImVec2(tileW, tileH), false, ImGuiWindowFlags_NoScrollbar);
    TileFrameDesc tile;
    tile.title = "MEASUREMENTS";
    tile.button1Label = "Import";
    tile.button2Label = "Sort";
    tile.width = tileW;
    tile.height = tileH;
    const TileFrameResult frame = drawTileFrame(t, tile);
    const float innerW = frame.paddedWidth;
    ImGui::SetCursorPos(ImVec2(frame.padding, frame.contentY + frame.padding));
    ListRowDesc row;
    row.title = "Over-ear, left channel with a long title";
    row.subtitle = "Measured 2026-11-02";
    row.rightText = "48 kHz";
    row.badge = "EQ";
    row.warning = true;
    row.tall = true;
    row.selected = true;
    row.backgroundA = t.bgPanelAlt;
    row.backgroundB = t.bgPanel;
    row.chipNumber = 3;
    row.width = innerW;
    listRow(t, row, "##row1");
    ImGui::SetCursorPosX(frame.padding);
    ListRowDesc row2;
    row2.title = "In-ear reference";
    row2.rightText = "44.1 kHz";
    row2.backgroundA = t.bgPanelAlt;
    row2.backgroundB = t.bgPanel;
    row2.progress = 0.25f;
    row2.current = true;
    row2.width = innerW;
    listRow(t, row2, "##row2");
    ImGui::SetCursorPosX(frame.padding);
    ListRowDesc row3 = row2;
    row3.title = "Dropped file";
    row3.progress = -1;
    row3.current = false;
    row3.dropTarget = true;
    row3.hatched = true;
    listRow(t, row3, "##row3");
    ImGui::SetCursorPosX(frame.padding);
    simpleListRow(t, "Simple row", "meta", false, "##simple1", innerW);
    ImGui::SetCursorPosX(frame.padding);
    simpleListRow(t, "Selected simple row", "", true, "##simple2", innerW);
    ImGui::SetCursorPosX(frame.padding);
    static SegmentAnimation segment;
    static int segmentIndex = 1;
    static const std::string_view segments[] = {"Left", "Both", "Right"};
    segmentedControl(t, "##segments", segments, &segmentIndex, segment, innerW);
    ImGui::SetCursorPos(ImVec2(frame.padding, ImGui::GetCursorPosY() + S(8)));
    drawBandTableHeader(t, 0, innerW, bandGainRange(7.5f));
    static const char* const types[] = {"PK", "LS", "HS"};
    static int32_t typeA = 0, typeB = 1;
    static float fA = 1500, gA = 7.5f, qA = 1.41f, fB = 105, gB = -3, qB = 0.7f;
    static bool enA = true, enB = false;
    BandRowDesc a;
    a.typeIndex = &typeA, a.frequency = &fA, a.gain = &gA, a.q = &qA, a.enabled = &enA;
    a.typeNames = types, a.typeCount = 3, a.color = t.bandPalette[0], a.bandNumber = 1, a.width = innerW;
    a.gainRange = bandGainRange(7.5f), a.selected = true, a.chipJoinBelow = true;
    ImGui::SetCursorPosX(frame.padding);
    drawBandTableRow(t, "band1", a);
    BandRowDesc b = a;
    b.typeIndex = &typeB, b.frequency = &fB, b.gain = &gB, b.q = &qB, b.enabled = &enB;
    b.color = t.bandPalette[1], b.bandNumber = 2, b.selected = false, b.chipJoinAbove = true, b.chipJoinBelow = false;
    ImGui::SetCursorPosX(frame.padding);
    drawBandTableRow(t, "band2", b);
    ImGui::SetCursorPos(ImVec2(frame.padding, ImGui::GetCursorPosY() + S(8)));
    ImGui::BeginChild("##split_host", ImVec2(innerW, S(10)), false);
    static float pane = 100;
    splitter(t, "##split", true, &pane, 300, 50, 20);
    ImGui::EndChild();
    ImGui::SetCursorPosX(frame.padding);
    const ControlTableRow ct = beginControlTable(t, "##table", "Interface scale", 0);
    if (ct.open) ImGui::TextUnformatted("150 %");
    endControlTable(t, ct);

    // Fields: search, combo box, range, labelled and deferred drags, an inline rename and the EQ rail.
    ImGui::SetCursorPos(ImVec2(frame.padding, ImGui::GetCursorPosY() + S(8)));
    static char search[64] = "";
    SearchFieldDesc searchDesc;
    searchDesc.hint = "Search measurements";
    searchDesc.width = innerW;
    searchDesc.rightClickClears = true;
    searchDesc.trailingLabel = "Filter";
    searchField(t, "##search", search, sizeof search, searchDesc);
    pushControlStyle(t);
    static int rig = 2;
    static const char* const rigs[] = {"Native", "IEC 711", "B&K 5128"};
    ImVec2 rowAt(frame.padding, ImGui::GetCursorPosY() + S(6));
    rowAt.y += comboBox(t, "##rig", "Rig", &rig, rigs, 3, rowAt, innerW).height + S(6);
    static float rangeLow = 100, rangeHigh = 8000;
    rowAt.y +=
        rangeDragRow(t, "##range", "Range", &rangeLow, &rangeHigh, 5, 20, 20000, 20, 20000, "%.0f Hz", rowAt, innerW)
            .height +
        S(6);
    ImGui::SetCursorPos(rowAt);
    static float gainValue = 2.5f;
    labelledDragFloat(t, "gain", LabelledDragDesc{"Gain", &gainValue, -24, 24, 0.1f, "%.1f dB", S(80), false, 0});
    ImGui::SameLine(0, controlGap());
    float committed = 0;
    deferredDragFloat(t, "##q_deferred", LabelledDragDesc{"Q", nullptr, 0.1f, 10, 0.01f, "%.2f", S(70), true, 0}, 1.41f,
                      &committed);
    popControlStyle();
    ImGui::SetCursorPos(ImVec2(frame.padding, ImGui::GetCursorPosY() + S(8)));
    static char renameBuffer[64] = "Renamed preset";
    ListRowDesc renameRow;
    renameRow.title = "Old name";
    renameRow.rightText = "48 kHz";
    renameRow.backgroundA = t.bgPanelAlt;
    renameRow.backgroundB = t.bgPanel;
    renameRow.width = innerW - S(40);
    inlineRename(t, renameRow, "##rename", renameBuffer, sizeof renameBuffer, nullptr, false);
    ImGui::SetCursorPosX(frame.padding);
    const ImVec2 railTop = ImGui::GetCursorScreenPos();
    ListRowDesc railRow;
    railRow.backgroundA = t.bgPanelAlt;
    railRow.backgroundB = t.bgPanel;
    railRow.width = innerW - S(40);
    RailRow rails[2];
    for (int i = 0; i < 2; ++i) {
        ImGui::SetCursorPosX(frame.padding);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        railRow.title = i == 0 ? "Receives EQ" : "Reference";
        ImGui::PushID(i);
        listRow(t, railRow, "##rail_row");
        ImGui::PopID();
        rails[i] = RailRow{i + 1, at.x, at.y, at.x + railRow.width, at.y + listRowHeight(false)};
    }
    (void)railTop;
    static RailDragState railDrag;
    listRail(t, "##rail", rails, 1, railDrag, true, nullptr, false);
    ImGui::EndChild();

    // Column 3: meters, apply button, toasts.
    const float x3 = 2 * col + S(6);
    ImGui::SetCursorPos(ImVec2(x3 + S(30), S(12)));
    LevelMeterDesc vertical;
    vertical.id = "##vmeter";
    vertical.width = S(18);
    vertical.height = S(220);
    vertical.vertical = true;
    vertical.levelDb = -4.5f;
    vertical.targetDb = -12;
    vertical.thresholdDb = -30;
    vertical.caption = "Mic";
    vertical.active = true;
    levelMeter(t, vertical);
    ImGui::SetCursorPos(ImVec2(x3 + S(70), S(12)));
    LevelMeterDesc clip = vertical;
    clip.id = "##vmeter_clip";
    clip.levelDb = 2.0f;
    clip.caption = "";
    levelMeter(t, clip);
    ImGui::SetCursorPos(ImVec2(x3 + S(110), S(12)));
    LevelMeterDesc idle = vertical;
    idle.id = "##vmeter_idle";
    idle.active = false;
    idle.caption = "Off";
    levelMeter(t, idle);
    ImGui::SetCursorPos(ImVec2(x3, S(270)));
    LevelMeterDesc horizontal;
    horizontal.id = "##hmeter";
    horizontal.width = col - S(30);
    horizontal.height = S(16);
    horizontal.levelDb = -20;
    horizontal.caption = "Left";
    horizontal.active = true;
    levelMeter(t, horizontal);
    ApplyButtonDesc apply;
    apply.right = x3 + col - S(30);
    apply.top = S(316);
    apply.latencyText = formatLatency(12.34f);
    apply.secondaryText = "48000 Hz";
    applyButton(t, apply);
    ApplyButtonDesc below = apply;
    below.top = S(368);
    below.idSuffix = "##apply2";
    below.latencyBelow = true;
    below.latencyText = formatLatency(3.0f);
    below.leftLimit = apply.right - S(50);
    applyButton(t, below);

    static ChannelCorrectionDialogState correction = [] {
        ChannelCorrectionDialogState c;
        c.open = true;
        std::snprintf(c.name, sizeof c.name, "%s", "Studio pair");
        c.oneSideAsReference = true;
        c.rightIsReference = true;
        c.optimizedPreamp = false;
        c.preamp = -2.5f;
        return c;
    }();
    drawChannelCorrectionDialog(t, "##gallery_correction", correction, "Left ear, seated", "Right ear, seated");
    ImGui::SetWindowPos("##gallery_correction", ImVec2(x3, S(440)), ImGuiCond_Always);

    // Column 4: a graph tile with its toolbar, the AutoEQ settings editor and the updates window body.
    const float x4 = S(1308), w4 = S(380);
    ImGui::SetCursorPos(ImVec2(x4, S(12)));
    ImGui::BeginChild("##graph_tile", ImVec2(w4, S(250)), false, ImGuiWindowFlags_NoScrollbar);
    TileFrameDesc graphTile;
    graphTile.width = w4;
    graphTile.height = S(250);
    drawTileFrame(t, graphTile);
    static int32_t smoothing = 9;
    static bool normalize = true, labelsOpen = true;
    static float normalizeHz = 1000;
    static const char* const smoothingLabels[] = {"None", "1/48", "1/24", "1/12", "1/6", "1/3", "1 oct"};
    GraphToolbarDesc toolbar;
    toolbar.fitToWidth = true;
    toolbar.smoothingIndex = &smoothing;
    toolbar.smoothingLabels = smoothingLabels;
    toolbar.normalizeEnabled = &normalize;
    toolbar.normalizeHz = &normalizeHz;
    toolbar.labelsOpen = &labelsOpen;
    drawGraphToolbar(t, w4, toolbar);
    drawGraph(t, S(6), roundPx(tileHeaderHeight()) + S(8), w4 - S(12), S(200));
    ImGui::EndChild();
    static AutoEQSettings autoEQ = [] {
        AutoEQSettings a;
        a.minGainDb = -12;
        a.maxGainDb = 6;
        return a;
    }();
    ImGui::SetCursorPos(ImVec2(x4, S(276)));
    drawAutoEQSettingsValues(t, autoEQ, nullptr, w4, true);
    static const updates::UpdateSnapshot snapshot = [] {
        updates::UpdateSnapshot u;
        u.state = updates::kUpdateReady;
        u.runningVersion = "1.4.0";
        u.availableVersion = "1.5.0";
        u.releaseNotes = "Faster fits and a new level meter.";
        u.developmentBuild = true;
        return u;
    }();
    ImGui::SetCursorPos(ImVec2(x4, S(470)));
    headerText(t, drawUpdateBadge(snapshot), HeaderTextOptions{true, w4});
    ImGui::SetCursorPosX(x4);
    ImGui::BeginGroup();
    drawUpdateWindowBody(t, snapshot);
    ImGui::EndGroup();

    ImGui::End();
    ImGui::PopStyleColor(2);

    const float right = display.x - S(12);
    drawToast(t, ToastView{ToastKind::Info, "Preset saved", 0, 1, right, display.y - S(96)});
    drawToast(t, ToastView{ToastKind::Error, "The file is larger than 16 MiB and was not read.", 0, 1, right,
                           display.y - S(54)});
    drawToast(t, ToastView{ToastKind::Progress, "Fitting 3 of 8", 0.375f, 0.5f, right, display.y - S(12)});
}

}  // namespace zemb::testing
