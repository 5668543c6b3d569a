// The System EQ response graph: toolbar, the profile measurement, the Result (measurement plus
// the preset), the edited bands with their curves and handles, the correction sides while one is
// edited, the add-band marker, the type ring, axes and titles; then the frame's interactions and
// the view's zoom and pan. UI thread, inside the "##system_eq_graph" child window.
#include <algorithm>
#include <cmath>
#include <optional>

#include <imgui.h>

#include "graph/band_type_ring_menu.hpp"
#include "widgets/band_type_ring.hpp"
#include "graph/graph_display_settings.hpp"
#include "graph/curve_sampling.hpp"
#include "graph/graph_input.hpp"
#include "measurements/source_conversion.hpp"
#include "native_ui/drag_drop/os_drops.hpp"
#include "measurements/viewing_compensation.hpp"
#include "sources/source_identity.hpp"
#include "sources/source_registry_store.hpp"
#include "tabs/system_eq/autoeq/autoeq_runs.hpp"
#include "tabs/system_eq/imports/file_imports.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/runtime/test_signal.hpp"
#include "tabs/system_eq/views/axis_end_labels.hpp"
#include "tabs/system_eq/views/graph_overlays.hpp"
#include "tabs/system_eq/views/graph_panel_state.hpp"
#include "tabs/system_eq/views/views.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "ui/colour_utils.hpp"
#include "ui/font_roles.hpp"
#include "ui/fonts.hpp"
#include "ui/imgui_compat.hpp"
#include "ui/scene2d.hpp"
#include "ui/theme_state.hpp"
#include "widgets/curve_drawing.hpp"
#include "widgets/draw_primitives.hpp"
#include "widgets/graph_chrome.hpp"
#include "widgets/graph_labels_popup.hpp"
#include "widgets/graph_screenshot_window.hpp"
#include "widgets/graph_toolbar.hpp"
#include "widgets/widget_style.hpp"
#include "tabs/system_eq/model/profile_measurements.hpp"
#include "tabs/system_eq/model/preset_list.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"

namespace zemb::system_eq {

namespace {

float curveWidth(float value) { return std::round(std::clamp(value, 1.0f, 12.0f)); }

std::uint32_t curveColor(std::uint32_t color, float opacity) {
    return (color & 0x00FFFFFFu) | (alphaByte(std::clamp(opacity, 0.0f, 1.0f)) << 24);
}

void drawTypeRing(Scene2D& scene, const Theme& theme, const GraphPanelState& state, const EQBand& band,
                  const BandOverlayStyle& style) {
    const ImVec2 centre = scene.toScreen(bandHandleX(state.plot, state.view.viewport, band),
                                         bandHandleY(state.plot, state.view.viewport, style, band));
    // The ring keeps its fixed 30..92 px radii at any interface scale, as on the other graphs.
    const RingMenuSpec ring = bandTypeRingSpec(band, centre.x, centre.y);
    // The graph's input step has taken this frame's click; the ring shows the slice under the pointer.
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    widgets::drawRingMenu(scene.drawList(), theme, ring, false, mouse.x, mouse.y);
}

// Measurements dropped on the plot become the selected profile's; one file of another kind is
// imported by what it is. A desktop drag over the plot marks it as the place the files will land.
void acceptGraphDrop(SystemEQTab& tab, const Theme& theme, const EQGraphLayout& layout) {
    ImGui::SetCursorPos(ImVec2(layout.x, layout.y));
    ImGui::Dummy(ImVec2(layout.width, layout.height));
    const ImVec2 plotMin = ImGui::GetItemRectMin(), plotMax = ImGui::GetItemRectMax();
    tab.pageViews().dropTargets.graph = {plotMin.x, plotMin.y, plotMax.x, plotMax.y, true};  // desktop drops land here too
    const DragDrop::OsDragHover os = DragDrop::osDragHover();
    if (os.active && tab.pageViews().dropTargets.graph.holds(os.x, os.y))
        widgets::drawSelectionRect(ImGui::GetWindowDrawList(), plotMin, plotMax, theme);
    if (!ImGui::BeginDragDropTarget()) return;
    static const DragDrop::ItemType kKinds[] = {DragDrop::ItemType::Measurement, DragDrop::ItemType::TargetCurve,
                                                DragDrop::ItemType::PresetFile, DragDrop::ItemType::AudioFile,
                                                DragDrop::ItemType::OtherFile};
    if (const std::vector<DragDrop::DragItem>* accepted = DragDrop::acceptDrop(DragDrop::ItemType::None, kKinds)) {
        const std::vector<DragDrop::DragItem> items = *accepted;
        const bool allMeasurements = std::all_of(items.begin(), items.end(), [](const DragDrop::DragItem& item) {
            return item.type == DragDrop::ItemType::Measurement;
        });
        if (allMeasurements && !items.empty()) {
            // Without a selected profile nothing takes them; the measurements stay where they came from.
            tab.profileMeasurements().assignMeasurementDropsToProfile(tab.library().selectedProfile(), items);
        } else if (items.size() == 1) {
            // One file of any kind is imported by what it is: a preset, an archive, a profile, a
            // measurement or a target.
            const std::string& value = items.front().value;
            tab.fileImports().importFile(std::filesystem::path(std::u8string(value.begin(), value.end())));
        } else {
            tab.reportImportFeedback(2, "Drop measurement batches onto a profile or preset section.");
        }
    }
    ImGui::EndDragDropTarget();
}

GraphPanelState& panelOf(SystemEQTab& tab) {
    if (!tab.pageViews().graphPanel) tab.pageViews().graphPanel = std::make_shared<GraphPanelState>();
    return *tab.pageViews().graphPanel;
}

// --- The graph's frame, step by step ---

// Eases the flat blend by the time since the last frame and brings the curves up to date.
void advanceGraphCurves(SystemEQTab& tab, GraphPanelState& s) {
    const double now = tab.now();
    const float dt = s.lastFrameSeconds < 0.0 ? 0.0f : static_cast<float>(std::max(0.0, now - s.lastFrameSeconds));
    s.lastFrameSeconds = now;
    tab.curves().updateFlatBlend(dt);
    if (tab.curves().curvesDirty()) {
        tab.curves().rebuildResponseCurves();
        tab.curves().setCurvesDirty(false);
    }
    prepareGraphCurves(tab, s);
}

// The rig view's toggle: offered while the source registry can convert between the reference rigs
// and the profile's measurement was taken on one of them.
void offerRigView(const SystemEQTab& tab, widgets::GraphToolbarDesc& toolbar) {
    if (!hasRigBridge(*SourceRegistryStore::instance().current())) return;
    const Profile* profile = tab.library().activeProfile();
    const RigFamily rig = profile ? profile->measurementRig : RigFamily::Unknown;
    toolbar.viewToggleLabel = viewingCompensationLabel(rig);
    if (toolbar.viewToggleLabel.empty()) return;
    toolbar.viewToggle = &graphDisplaySettings().rigCompensation;
    toolbar.viewToggleTooltip = "Show this " + rigShortName(rig) + " profile converted to " +
                                rigName(compensationTargetRig(rig, true)) +
                                ".\nIts comparison and AutoEQ targets use the same validated conversion; filters and "
                                "audio are unchanged.";
    if (const std::shared_ptr<Measurement>& measurement = tab.curves().profileMeasurement())
        toolbar.viewToggleTooltip += "\n" + measurement->conversionNote;
}

// The toolbar row: measurement compensation, the rig view and the labels popup's button.
widgets::GraphToolbarResult drawGraphToolbarRow(SystemEQTab& tab, GraphPanelState& s, const Theme& theme, ImVec2 local,
                                                float width) {
    ImGui::SetCursorPos(local);
    bool compensation = tab.curves().measurementCompensation();
    widgets::GraphToolbarDesc toolbar;
    toolbar.fitToWidth = true;
    toolbar.showSmoothing = false;
    toolbar.showNormalize = false;
    toolbar.showMeasurementComp = true;
    toolbar.measurementComp = &compensation;
    toolbar.labelsOpen = &s.labelsOpen;
    offerRigView(tab, toolbar);
    const widgets::GraphToolbarResult bar = widgets::drawGraphToolbar(theme, width, toolbar);
    if (bar.viewToggled) {
        tab.curves().refreshProfileMeasurement();
        tab.requestFrameIn(0.0);
    }
    tab.curves().updateFlatBlendTarget();
    if (bar.measurementCompChanged) tab.curves().setMeasurementCompensation(compensation);
    if (bar.labelsClicked) s.labelsOpen = !s.labelsOpen;
    return bar;
}

// The plot rectangle in window coordinates, below the toolbar and inside the margins of the
// graph's axes and titles.
EQGraphLayout graphPlotLayout(const Theme& theme, ImVec2 local, float width, float height) {
    const float toolbarHeight = std::round(widgets::graphToolbarHeight());
    EQGraphLayout layout = makeEQGraphLayout(theme, true, 5.0f);
    const GraphMargins& margins = layout.margins;
    layout.x = local.x + std::round(margins.left);
    layout.y = local.y + toolbarHeight + std::round(margins.top);
    layout.width = std::max(1.0f, std::floor(width - std::round(margins.left) - std::round(margins.right)));
    layout.height = std::max(1.0f, std::floor(height - toolbarHeight - std::round(margins.top) -
                                              std::round(margins.bottom)));
    layout.showFrequencyLines = false;  // the graph's marks draw them, over the 0 dB line
    return layout;
}

// The theme's padding colour around the plot: left, right, below, and above it up to the toolbar.
void fillGraphPadding(Scene2D& scene, const Theme& theme, const EQGraphLayout& layout, ImVec2 local, float width,
                      float height) {
    if ((theme.graphPaddingBg >> 24) == 0) return;
    const float right = layout.x + layout.width, bottom = layout.y + layout.height;
    scene.fillRect(local.x, layout.y, layout.x - local.x, layout.height, theme.graphPaddingBg);
    scene.fillRect(right, layout.y, std::max(0.0f, local.x + width - right), layout.height, theme.graphPaddingBg);
    scene.fillRect(local.x, bottom, width, std::max(0.0f, local.y + height - bottom), theme.graphPaddingBg);
    const float top = std::round(layout.margins.top);
    if (top > 0.0f) scene.fillRect(local.x, layout.y - top, width, top, theme.graphPaddingBg);
}

// What is shown this frame: the curves under and over the bands (the frame input points into
// them, so the record outlives the frame's drawing) and the previews that change the look.
struct ShownGraph {
    const Profile* profile = nullptr;
    const Preset* preset = nullptr;
    bool sideEdited = false;
    bool stockPreview = false;
    bool bandEditingSuppressed = false;
    bool shiftPreview = false;
    bool sidesShown = false;
    std::vector<EQBand>* edited = nullptr;
    bool morphing = false;  // the band-set morph between profiles draws the Result and the handles
    std::int32_t bandsOn = 0;  // the preset's bands that sound, of those the Result is made of
    std::string measurementName;
    std::vector<GraphCurveInput> curves;
    std::vector<GraphCurveInput> topCurves;
};

// Moves the band-set morph on by this frame: towards the shown profile's preset bands and colour
// (no colour while the profile has no measurement); asks for the next frame while it runs.
void advanceBandSetMorph(SystemEQTab& tab, GraphPanelState& s, const Theme& theme) {
    const Profile* profile = tab.library().activeProfile();
    const Preset* preset = tab.library().activePreset();
    std::uint32_t colour = profile ? profileDrawColor(theme, profile) | 0xFF000000u : theme.graphTarget;
    if (!tab.curves().profileMeasurement()) colour &= 0x00FFFFFFu;
    const std::span<const EQBand> bands = preset ? std::span<const EQBand>(preset->bands) : std::span<const EQBand>();
    if (s.morph.update(profile ? fnv1a64(profile->id) : 0, bands, colour, tab.curves().frequencyGrid(),
                       makeMorphMotion(theme, tab.now())))
        tab.requestFrameNow();
}

void collectShownGraph(SystemEQTab& tab, GraphPanelState& s, const Theme& theme, ShownGraph& shown) {
    const Profile* profile = tab.library().activeProfile();
    const Preset* preset = tab.library().activePreset();
    const bool sideEdited = tab.pageViews().previewPreset < 0 && tab.library().editingCorrection();
    const bool stockPreview = !sideEdited && tab.pageViews().previewWithoutEq;
    const bool bandEditingSuppressed = graphBandEditingSuppressed(tab, ImGui::GetIO().KeyCtrl);
    const bool shiftPreview = graphShiftPreview(tab, ImGui::GetIO().KeyShift);
    std::vector<EQBand>* edited = graphEditedBands(tab);
    advanceBandSetMorph(tab, s, theme);
    // The morph stands for the plain preset only: not while another sound is previewed or a
    // correction side is edited.
    shown.morphing = s.morph.animating && tab.pageViews().previewPreset < 0 && !sideEdited && !stockPreview && preset &&
                     edited == &preset->bands;
    std::vector<GraphCurveInput>& curves = shown.curves;
    static std::vector<float> noiseSpectrum;  // UI thread only
    addNoiseSpectrumCurve(tab, noiseSpectrum, curves);
    const std::shared_ptr<Measurement>& measurement = tab.curves().profileMeasurement();
    shown.measurementName = measurement && !measurement->name.empty() ? measurement->name : "Measurement";
    // A profile's measurement takes the colour the band-set morph eases: it fades out with the
    // measurement of the profile left and in with the next one's.
    const float fade = profile ? static_cast<float>(s.morph.currentColor >> 24) / 255.0f : measurement ? 1.0f : 0.0f;
    const std::uint32_t measurementColour =
        curveColor(profile ? s.morph.currentColor : theme.graphTarget, theme.measurementLineOpacity * fade);
    const std::vector<float>& displayed = s.measurementDisplay.displayed.levels;
    const std::span<const float> displayedAt = displayedFrequencies(s.measurementDisplay, tab.curves().frequencyGrid());
    if (fade > 0.0f && !displayed.empty() && displayedAt.size() == displayed.size())
        curves.push_back({shown.measurementName, displayedAt, displayed, measurementColour,
                          curveWidth(theme.measurementLineWidth)});
    // Over the Result, in order: the hovered preset, then the correction sides.
    std::vector<GraphCurveInput>& topCurves = shown.topCurves;
    const bool sidesShown = !s.sideCurves[0].empty() || !s.sideCurves[1].empty();
    const HoveredPresetCurve hovered =
        hoveredPresetCurve(tab, s, theme, ImGui::GetIO().KeyCtrl, ImGui::GetIO().KeyShift);
    if (hovered.shown) {
        topCurves.push_back(hovered.curve);
        topCurves.back().dashed = hovered.dashed;
    }
    const std::uint32_t sideColors[2] = {theme.bandPalette[1], theme.bandPalette[0]};
    const char* sideNames[2] = {"L", "R"};
    for (int side = 0; side < 2; ++side) {
        if (s.sideCurves[side].empty()) continue;
        const bool dimmed = s.pointedSide >= 0 && side != s.pointedSide;
        topCurves.push_back({sideNames[side], tab.curves().frequencyGrid(), s.sideCurves[side],
                              dimColor(sideColors[side], dimmed ? 0.28f : 1.0f, theme.targetLineOpacity),
                              curveWidth(theme.targetLineWidth)});
    }
    // The Result is the measurement with the preset: while a correction side is edited its bands are
    // the preset's as they are, the band held off for listening being the side's.
    const std::vector<EQBand>* resultBands = sideEdited ? (preset ? &preset->bands : nullptr) : edited;
    const std::int32_t heldOff = sideEdited ? -1 : tab.pageViews().auditionBand;
    std::int32_t bandsOn = 0;
    if (resultBands)
        for (std::size_t i = 0; i < resultBands->size(); ++i)
            bandsOn += ((*resultBands)[i].enabled != (static_cast<std::int32_t>(i) == heldOff)) ? 1 : 0;
    shown.profile = profile;
    shown.preset = preset;
    shown.sideEdited = sideEdited;
    shown.stockPreview = stockPreview;
    shown.bandEditingSuppressed = bandEditingSuppressed;
    shown.shiftPreview = shiftPreview;
    shown.sidesShown = sidesShown;
    shown.edited = edited;
    shown.bandsOn = bandsOn;
}

// The target a running AutoEQ fits to, displayed as the measurement is: while the fit runs both
// are shown relative to it, so it settles on 0 dB.
void drawAutoEQTarget(SystemEQTab& tab, GraphPanelState& s, Scene2D& scene, const EQGraphLayout& layout,
                      const Theme& theme) {
    const AutoEQRun& run = tab.autoEQRuns().run();
    if (!run.active || run.target.freqsHz.empty() || run.target.freqsHz.size() != run.target.spl.size()) return;
    const std::vector<float>& grid = tab.curves().frequencyGrid();
    const TransformedCurve& target =
        s.autoEQTarget.transform(grid, run.target.freqsHz, run.target.spl, graphDisplayTransforms(tab));
    const std::span<const float> at = target.onDisplayGrid ? std::span<const float>(grid) : run.target.freqsHz;
    if (at.size() != target.levels.size()) return;
    const std::uint32_t colour = curveColor(theme.graphTarget, theme.targetLineOpacity);
    s.frame.graph.drawThemeDashedCurve(scene, layout, s.view.viewport, at, target.levels, colour,
                                       curveWidth(theme.targetLineWidth), theme);
    if (at.size() >= 2)
        s.frame.graph.addLegendEntry(run.target.name.empty() ? std::string_view("AutoEQ target") : run.target.name,
                                     colour);
}

// The Result: a heat gradient by the equalizer's gain while the bands tile or the preamp is
// pointed at, else the plain line; then the stretches where the output goes over 0 dB again in
// the clip colour.
void paintResult(SystemEQTab& tab, GraphPanelState& s, const Theme& theme, const EQGraphLayout& layout, Scene2D& scene,
                 std::span<const float> frequencies, std::span<const float> levels, std::span<const float> eqDb,
                 float dimming) {
    const float opacity = std::clamp(theme.compensatedLineOpacity, 0.0f, 1.0f) * dimming;
    if (tab.pageViews().bandsTileHovered || tab.pageViews().preampHovered) {
        drawGradientCurve(scene, layout, s.view.viewport, frequencies, levels, eqDb,
                          responseHeatGradient(theme, tab.curves().presetResponse()), curveWidth(theme.compensatedLineWidth));
        s.frame.graph.addLegendEntry("Result", theme.graphResult);
    } else {
        s.frame.graph.drawCurve(scene, layout, s.view.viewport, frequencies, levels,
                                withAlpha(theme.graphResult, static_cast<std::uint32_t>(opacity * 255.0f)),
                                theme.compensatedLineWidth, "Result", &s.frame.resultPoints);
    }
    findOverLevelRegions(tab.curves().frequencyGrid(), tab.curves().combinedResponse(), s.overLevelRegions, 0.0f);
    drawCurveInRanges(scene, layout, s.view.viewport, frequencies, levels, s.overLevelRegions,
                      withAlpha(theme.graphClip, static_cast<std::uint32_t>(opacity * 255.0f)),
                      theme.compensatedLineWidth);
}

EqGraphFrameInput graphFrameInput(SystemEQTab& tab, GraphPanelState& s, const Theme& theme,
                                  GraphDisplaySettings& display, const EQGraphLayout& layout, float scale,
                                  const ShownGraph& shown) {
    const std::vector<GraphCurveInput>& curves = shown.curves;
    std::vector<EQBand>* edited = shown.edited;
    const bool sideEdited = shown.sideEdited, sidesShown = shown.sidesShown, shiftPreview = shown.shiftPreview;
    const bool stockPreview = shown.stockPreview, bandEditingSuppressed = shown.bandEditingSuppressed;
    const std::int32_t bandsOn = shown.bandsOn;
    EqGraphFrameInput in;
    in.layout = layout;
    in.viewport = s.view.viewport;
    // Marks lie under every curve; the temporary targets, the AutoEQ target and the effect
    // responses over the measurement, under the Result and the bands.
    in.drawUnderCurves = [&tab, &s, &theme, layout](Scene2D& scene) { drawGraphMarkers(tab, s, scene, layout, theme); };
    in.curves = curves;
    in.drawOverlays = [&tab, &s, &theme, layout](Scene2D& scene) {
        drawTemporaryTargets(tab, s, scene, layout, theme);
        drawAutoEQTarget(tab, s, scene, layout, theme);
        drawEffectOverlays(tab, scene, layout, s.view.viewport, theme);
    };
    in.topCurves = shown.topCurves;
    in.bandCurvesUnderResult = true;
    if (edited) in.bands = *edited;
    in.resultGrid = tab.curves().frequencyGrid();
    in.resultName = "Result";
    // While another sound is heard (a Shift-played preset or the stock sound) the Result is dashed.
    in.showResult = bandsOn > 0 || shiftPreview || stockPreview;
    in.resultDashed = shiftPreview || stockPreview;
    if (sideEdited && shown.preset) {
        // The handles are the side's; the Result stays the measurement with the preset.
        in.resultBands = shown.preset->bands;
        in.separateResultBands = true;
        in.resultIgnoresToggledBand = true;
    }
    if (!s.shownMeasurement.empty()) in.resultBase = s.shownMeasurement;
    // While correction sides are drawn the Result steps back behind them.
    const float dimming = sidesShown ? 0.22f : 1.0f;
    if (!in.resultDashed)
        in.paintResult = [&tab, &s, &theme, layout, dimming](Scene2D& scene, std::span<const float> frequencies,
                                                              std::span<const float> levels,
                                                              std::span<const float> eqDb) {
            paintResult(tab, s, theme, layout, scene, frequencies, levels, eqDb, dimming);
        };
    in.bandStyle = graphBandStyle(tab, s);
    in.bandStyle.disabledOpacity = std::clamp(theme.tempBandDisableOpacity, 0.0f, 1.0f);
    in.bandStyle.bandColorAt = [&display](float hz) { return regionAtFrequency(display.labels, hz).color; };
    in.bandStyle.showBandCurves = !bandEditingSuppressed && !stockPreview;
    in.showHandles = !bandEditingSuppressed && !stockPreview;
    in.handlesInsidePlot = true;
    in.selectedBand = tab.library().selectedBand();
    in.hoveredBand = tab.pageViews().hoveredBand;
    in.tracer = GraphTracer{s.pendingBand.shown && !tab.pageViews().graphDragging && !bandEditingSuppressed, s.pendingBand.frequencyHz,
                            s.pendingBand.levelDb};
    in.legend = display.legend;
    if (scale != 1.0f) in.legend.inset = std::round(in.legend.inset * scale);
    in.legendFont = layout.legendFont;
    if (shown.morphing) {
        // The morph's bands draw the Result (their response plus the faded bands' share) and its
        // handles, none of them selected or pointed at.
        const std::vector<float>& grid = tab.curves().frequencyGrid();
        s.morphBase.assign(grid.size(), 0.0f);
        for (std::size_t i = 0; i < grid.size(); ++i) {
            if (i < s.shownMeasurement.size()) s.morphBase[i] += s.shownMeasurement[i];
            if (i < s.morph.extraCurveDb.size()) s.morphBase[i] += s.morph.extraCurveDb[i];
        }
        in.resultBase = s.morphBase;
        in.bands = s.morph.displayBands;
        in.resultBands = s.morph.responseBands;
        in.separateResultBands = true;
        in.showResult = true;
        in.bandStyle.bandOpacities = s.morph.displayAlpha;
        in.bandStyle.previewToggledBand = in.bandStyle.highlightedBand = -1;
        in.selectedBand = in.hoveredBand = -1;
    }
    return in;
}

// The probe follows the pointer before the markers, so its band shows in the frame it starts.
void followGraphProbe(SystemEQTab& tab, GraphPanelState& s, ImVec2 windowPos) {
    GraphFrameInput probe;
    const ImVec2 mouse = ImGui::GetMousePos();
    probe.pointer.x = mouse.x - windowPos.x;
    probe.pointer.y = mouse.y - windowPos.y;
    probe.probeKeyHeld =
        imgui_compat::scancodeDown(SDL_SCANCODE_T) && !ImGui::GetIO().WantTextInput &&
        ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    updateGraphProbeTone(tab, s, probe);
    if (tab.testSignal().probe().on && tab.testSignal().player())
        tab.requestFrameIn(1.0 / 60.0);  // its spectrum, next frame
}

// Axes and titles: the level axis title, the border, the frequency axis title, the profile's name
// and the preset's above the plot where the toolbar leaves room.
void drawGraphAxesAndTitles(SystemEQTab& tab, const GraphPanelState& s, const Theme& theme, const EQGraphLayout& layout,
                            const ShownGraph& shown, ImVec2 windowPos, ImVec2 origin, float toolbarRight) {
    const Profile* profile = shown.profile;
    const Preset* preset = shown.preset;
    const bool stockPreview = shown.stockPreview, shiftPreview = shown.shiftPreview;
    widgets::GraphAxisValuesDesc axes;
    // Kept between frames so that steady frames reuse the capacity.
    thread_local std::vector<FrequencyAxisEntry> labelEntries;
    labelEntriesKeepingAxisEnds(graphDisplaySettings().frequencyAxis.labels, s.view.viewport, labelEntries);
    axes.frequencyEntries = labelEntries;
    widgets::drawGraphAxisValues(theme, layout, s.view.viewport, axes);
    // Its backdrop, like the title row's, is 4 px longer and 2 px wider than the text on each side.
    widgets::drawLevelAxisTitle(theme, layout, ImVec2(2.0f, 4.0f));
    widgets::drawGraphBorder(theme, layout);
    widgets::drawFrequencyAxisTitle(theme, layout, layout.metrics, layout.margins);
    {
        const std::string profileName = profile ? profile->name : std::string("No profile");
        std::string presetLabel = stockPreview ? std::string("Stock") : preset ? preset->name : "No preset";
        if (shiftPreview && profile && static_cast<std::size_t>(tab.pageViews().previewPreset) < profile->presets.size())
            presetLabel = profile->presets[static_cast<std::size_t>(tab.pageViews().previewPreset)].name + " preview";
        // The title row is set in the header font; each text has the backdrop that shows while the
        // theme editor points at that font.
        constexpr int kTitleRowRole = int(FontRole::header);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const auto drawTitle = [&](ImVec2 at, ImVec2 size, std::uint32_t fallback, const std::string& text) {
            widgets::drawLabelBackdrop(draw, kTitleRowRole, theme, ImVec2(at.x - 4.0f, at.y - 2.0f),
                                       ImVec2(at.x + size.x + 4.0f, at.y + size.y + 2.0f));
            widgets::drawFontRoleText(draw, kTitleRowRole, at, widgets::fontRoleColor(theme, kTitleRowRole, fallback),
                                      text);
        };
        const ImVec2 presetSize = widgets::measureFontRoleText(kTitleRowRole, presetLabel);
        const float titleY = windowPos.y + layout.y - presetSize.y - 4.0f;
        const float plotRight = windowPos.x + layout.x + layout.width;
        const float presetX = plotRight - 8.0f - presetSize.x;
        const float toolbarEnd = origin.x + toolbarRight + 12.0f;
        if (presetX >= toolbarEnd) drawTitle(ImVec2(presetX, titleY), presetSize, theme.textPrimary, presetLabel);
        const ImVec2 nameSize = widgets::measureFontRoleText(kTitleRowRole, profileName);
        const float centre = windowPos.x + layout.x + layout.width / 2.0f;
        const float nameX = std::max(centre - nameSize.x / 2.0f, toolbarEnd);
        if (nameX + nameSize.x <= std::min(presetX, plotRight) - 12.0f)
            drawTitle(ImVec2(nameX, titleY), nameSize, theme.textSecondary, profileName);
    }
}

// Interactions, then zoom and pan with what the bands left of the wheel.
void handleGraphInput(SystemEQTab& tab, GraphPanelState& s, ImVec2 origin, float width, float height, float scale,
                      bool targetLabelsHovered) {
    GraphFrameInput input;
    input.pointer = readGraphPointerFrame(widgets::graphWheelSource());
    input.pointer.windowHovered =
        ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
        ImGui::IsMouseHoveringRect(origin, ImVec2(origin.x + width, origin.y + height)) &&
        !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) && !targetLabelsHovered;
    input.ctrl = ImGui::GetIO().KeyCtrl;
    input.shift = ImGui::GetIO().KeyShift;
    input.spacePressed = imgui_compat::namedKeyPressed(ImGuiKey_Space);
    input.deletePressed =
        imgui_compat::namedKeyPressed(ImGuiKey_Delete) || imgui_compat::namedKeyPressed(ImGuiKey_Backspace);
    input.shortcutsAllowed = !ImGui::GetIO().WantTextInput && !ImGui::IsAnyItemActive();
    input.interfaceScale = scale;
    const GraphFrameOutcome outcome = applyGraphInteractions(tab, s, input);
    if (outcome.handCursor) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    GraphPointerFrame navigation = input.pointer;
    if (outcome.wheelTaken) navigation.wheel = {};
    navigation.windowHovered = navigation.windowHovered && !tab.pageViews().graphDragging && tab.pageViews().ringMenuBand < 0;
    if (s.navigator.handleInput(navigation, defaultGraphViewSettings(), s.plot, s.view)) tab.requestFrameNow();
}

// The type ring of the band it was opened on, and the readout of the band under the pointer.
void drawBandRingAndReadout(SystemEQTab& tab, const GraphPanelState& s, Scene2D& scene, const Theme& theme,
                            const EQGraphLayout& layout, const EqGraphFrameInput& in,
                            const ShownGraph& shown) {
    std::vector<EQBand>* edited = shown.edited;
    const bool bandEditingSuppressed = shown.bandEditingSuppressed;
    if (edited && tab.pageViews().ringMenuBand >= 0 && static_cast<std::size_t>(tab.pageViews().ringMenuBand) < edited->size())
        drawTypeRing(scene, theme, s, (*edited)[static_cast<std::size_t>(tab.pageViews().ringMenuBand)], in.bandStyle);
    std::optional<widgets::BandReadout> readout;
    if (edited && !bandEditingSuppressed && tab.pageViews().hoveredBand >= 0 &&
        static_cast<std::size_t>(tab.pageViews().hoveredBand) < edited->size()) {
        const EQBand& band = (*edited)[static_cast<std::size_t>(tab.pageViews().hoveredBand)];
        readout = widgets::BandReadout{band.freqHz, band.gainDb, band.q};
    }
    widgets::drawBandTooltip(theme, layout, s.view.viewport, readout);
}

// What the screenshot window composes: the profile's measurement as drawn, the preset's bands over
// it and the temporary targets, on the view as it is.
GraphCaptureSource graphCaptureSource(SystemEQTab& tab, const GraphPanelState& s, const Theme& theme) {
    const Profile* profile = tab.library().activeProfile();
    GraphCaptureSource source;
    source.id = "system-eq:" + (profile ? profile->id : std::string("empty"));
    source.title = profile ? profile->name : std::string("System EQ");
    source.frequencies = tab.curves().frequencyGrid();
    source.compensation = tab.curves().flatBlend().current;
    source.view = s.view;
    if (const Preset* preset = tab.library().activePreset()) {
        source.bands = preset->bands;
        source.eqLabel = preset->name;
    }
    if (const std::shared_ptr<Measurement>& measurement = tab.curves().profileMeasurement()) {
        GraphCaptureCurve curve;
        curve.id = measurement->id;
        curve.name = measurement->name;
        curve.frequencies = measurement->frequencies;
        curve.levels = measurement->levelsDb;
        curve.color = curveColor(profileDrawColor(theme, profile), theme.measurementLineOpacity);
        curve.visible = true;
        if (curve.id.empty()) curve.id = graphCaptureId(curve);
        source.eqParentId = curve.id;
        source.curves.push_back(std::move(curve));
    }
    source.curves.insert(source.curves.end(), s.targetCaptures.begin(), s.targetCaptures.end());
    const GraphDisplaySettings& display = graphDisplaySettings();
    source.labels = display.labels;
    source.frequencyAxis = display.frequencyAxis;
    return source;
}

}  // namespace

// Profile colours are RRGGBBAA words; the draw list wants them the other way round.
std::uint32_t profileDrawColor(const Theme& theme, const Profile* profile) {
    if (!profile) return theme.graphTarget;
    return paletteColorWithAlpha(profile->thumbnailColorA, theme.accent, 1.0f);
}

void drawResponseGraph(SystemEQTab& tab, float width, float height) {
    const Theme& theme = currentTheme().theme();
    GraphPanelState& s = panelOf(tab);
    GraphDisplaySettings& display = graphDisplaySettings();
    const ImVec2 windowPos = ImGui::GetWindowPos();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 local(origin.x - windowPos.x, origin.y - windowPos.y);
    const float scale = tab.pageViews().interfaceScale;

    advanceGraphCurves(tab, s);
    const widgets::GraphToolbarResult bar = drawGraphToolbarRow(tab, s, theme, local, width);
    const float toolbarRight = bar.endX - local.x;  // the toolbar reports its end in the window's coordinates

    const EQGraphLayout layout = graphPlotLayout(theme, local, width, height);
    s.plot = layout.plot();
    s.plotValid = true;
    Scene2D scene(nullptr, windowPos.x, windowPos.y);
    fillGraphPadding(scene, theme, layout, local, width, height);

    ShownGraph shown;
    collectShownGraph(tab, s, theme, shown);
    const EqGraphFrameInput in = graphFrameInput(tab, s, theme, display, layout, scale, shown);
    followGraphProbe(tab, s, windowPos);
    s.frame.draw(scene, theme, in);  // grid, marks, curves, overlays, bands, handles, then the legend
    const bool targetLabelsHovered = drawTemporaryTargetLabels(tab, s, layout, theme);

    drawGraphAxesAndTitles(tab, s, theme, layout, shown, windowPos, origin, toolbarRight);
    if (s.labelsOpen)
        widgets::drawGraphLabelsPopup(theme, "##system_graph_labels", &s.labelsOpen,
                                      ImVec2(bar.labelsButtonMinX, bar.labelsButtonMaxY), s.labelsPopup, true);

    handleGraphInput(tab, s, origin, width, height, scale, targetLabelsHovered);
    drawBandRingAndReadout(tab, s, scene, theme, layout, in, shown);
    if (bar.screenshotClicked) widgets::openGraphScreenshot(graphCaptureSource(tab, s, theme));
    acceptGraphDrop(tab, theme, layout);
    ImGui::SetCursorPos(local);
    ImGui::Dummy(ImVec2(width, height));
}

}  // namespace zemb::system_eq
