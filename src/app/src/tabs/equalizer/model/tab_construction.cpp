/*
 * Sets up the Equalizer tab and keeps its graph limits and panel sizes in order. The constructor
 * creates the state objects, hands them the callbacks of the environment and the other tabs, and
 * lays down a default profile, preset and flat target. It then merges the outside targets and
 * finally loads the saved state on top. The graph limits start as process-wide defaults; each tab
 * works on its own copy, to which clampViewportToConstraints fits the view. The destructor saves
 * what is still dirty.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

#include "autoeq/curve_math.hpp"
#include "graph/graph_constraint_defaults.hpp"
#include "tabs/equalizer/channels/channel_corrections.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/export/export_chooser.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "tabs/equalizer/model/other_tabs.hpp"
#include "tabs/equalizer/graph/graph_ui_state.hpp"
#include "tabs/equalizer/reviewer/target_preparation.hpp"
#include "tabs/equalizer/send/system_eq_send.hpp"
#include "tabs/equalizer/state/state_file.hpp"
#include "tabs/equalizer/tiles/side_tiles_state.hpp"
#include "tabs/equalizer/undo/undo_steps.hpp"
#include "tabs/equalizer/reviewer/reviewer_list.hpp"
#include "tabs/equalizer/autoeq/autoeq_state.hpp"
#include "tabs/equalizer/frame/panel_sizes.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/lists/row_marks.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/tiles/band_marks.hpp"

namespace zemb {

namespace {

// The process-wide defaults, which a managed installation sets at start-up.
GraphLimits applicationConstraints() {
    const GraphViewport& limits = zemb::graphConstraintDefaults();
    return {limits.minHz, limits.maxHz, limits.minDb, limits.maxDb};
}

// Like std::clamp, but defined for limits read in the wrong order.
float clampInto(float value, float low, float high) { return std::max(low, std::min(value, high)); }

}  // namespace

// Changes the process-wide values and no tab's copy of them, so an open tab keeps its limits until
// applyGraphConstraints runs on it.
void EqualizerTab::setGraphConstraintDefaults(const GraphLimits& limits) {
    zemb::setGraphConstraintDefaults({limits[0], limits[1], limits[2], limits[3]});
}
GraphLimits EqualizerTab::graphConstraintDefaults() { return applicationConstraints(); }

EqualizerTab::EqualizerTab() : EqualizerTab(Environment{}, equalizer::OtherTabs{}) {}

// The state file and the undo steps hold lambdas that capture `this`, so the tab must stay at one
// address for as long as they live.
EqualizerTab::EqualizerTab(Environment environment, equalizer::OtherTabs otherTabs)
    : hooks(std::move(environment.clock), std::move(environment.requestFrameAfter), std::move(environment.wake)),
      rowListRole(std::make_unique<equalizer::RowList>()),
      rowMarksRole(std::make_unique<equalizer::RowMarks>()),
      targetListRole(std::make_unique<equalizer::TargetList>()),
      autoEQRole(std::make_unique<equalizer::AutoEQState>()),
      bandMarksRole(std::make_unique<equalizer::BandMarks>()),
      graphViewRole(std::make_unique<equalizer::GraphViewState>()),
      panelSizesRole(std::make_unique<equalizer::PanelSizes>()),
      graphUiState(std::make_unique<equalizer::GraphUiState>()),
      sideTilesState(std::make_unique<equalizer::SideTilesState>()),
      frameUiState(std::make_unique<equalizer::FrameUiState>()),
      stateStore(std::make_unique<equalizer::StateFile>(
          std::move(environment.sectionFolder),
          equalizer::StateFile::Document{[this] { return now(); }, [this] { return saveState(); },
                                         [this](double seconds) { hooks.requestFrameAfter(seconds); }})),
      systemEqSend(std::make_unique<equalizer::SystemEqSend>()),
      channelCorrectionDialog(std::make_unique<equalizer::ChannelCorrections>()),
      targetPreparationQueue(std::make_unique<equalizer::TargetPreparationQueue>()),
      exportChooser(std::make_unique<equalizer::ExportChooser>()),
      undo(std::make_unique<equalizer::UndoSteps>(equalizer::UndoSteps::Document{
          [this] { return now(); }, [this](const EqUndoState& state) { applyEqUndoState(state); },
          [this](double seconds) { hooks.requestFrameAfter(seconds); }})) {
    panelSizes().interfaceScale() = environment.interfaceScale;
    graphView().constraints() = applicationConstraints();
    graphView().displayGrid() = logFrequencyGrid(20.0f, 20000.0f, 512);
    autoEQState().autoEQSettings().setPrecise(false);
    sideTiles().rowOperations.measurementCallback = std::move(otherTabs.sendMeasurement);
    frameUi().resolvers = std::move(otherTabs.dropResolvers);
    send().setSendProfileChoices(std::move(otherTabs.profileChoices));
    send().setSendPreset(std::move(otherTabs.sendPreset));
    send().setSendCorrection(std::move(otherTabs.sendCorrection));

    // Gives the document one preset with index 0 active, so the index names a real preset before
    // loadState runs.
    profile.id = "default";
    profile.name = "Default";
    Preset preset;
    preset.id = "preset_0";
    preset.name = "Default";
    profile.presets.push_back(std::move(preset));
    profile.activePresetIndex = 0;

    // The levels are sized from the display grid so that each frequency has its 0 dB value. Being
    // stock, the row is not taken over by a published target that is also named "Flat", and having
    // neither id it survives the erasing of rows whose source entry is gone.
    TargetEntry flat;
    flat.name = "Flat";
    flat.freqsHz = graphView().displayGrid();
    flat.levels.assign(graphView().displayGrid().size(), 0.0f);
    flat.stock = true;
    targetList().targets().push_back(std::move(flat));

    // The sync refreshes the curves only when it changed a row, so refreshTargetCurves is called
    // by itself as well to merge the registry's targets in either case. loadState comes last and
    // so meets a list that already has its target rows, and a clamped view.
    equalizer::syncReviewerTargets(*this);
    clampViewportToConstraints();
    equalizer::refreshTargetCurves(*this);
    loadState();
}

EqualizerTab::~EqualizerTab() {
    if (!stateStore->dirty()) return;
    // An exception that leaves a destructor ends the program, so a failed save is caught here.
    try {
        saveState();
    } catch (const std::exception&) {
        // Shutting down: a failed last save is logged by saveState and cannot be offered again.
    }
}

double EqualizerTab::now() const { return hooks.now(); }

bool EqualizerTab::isAutoEQRunning() const { return autoEQState().autoEQRun().active; }

void EqualizerTab::clampViewportToConstraints() {
    graphView().viewportLimits() = graphView().constraints();
    // The largest zoom spans are the whole allowed range: octaves for frequency, decibels for
    // level. Limits of 20 to 20000 Hz give log2(1000), about 9.97 octaves, and -200 to 200 dB give
    // 400. The ratio needs a minimum above 0 Hz.
    graphView().zoomLimits()[1] = std::log2(graphView().constraints()[1] / graphView().constraints()[0]);
    graphView().zoomLimits()[3] = graphView().constraints()[3] - graphView().constraints()[2];
    // Each edge is clamped by itself, so a view that reaches past both limits shrinks to them: 20
    // to 20000 Hz under limits of 100 to 10000 becomes 100 to 10000.
    graphView().viewport().minHz =
        clampInto(graphView().viewport().minHz, graphView().constraints()[0], graphView().constraints()[1]);
    graphView().viewport().maxHz =
        clampInto(graphView().viewport().maxHz, graphView().constraints()[0], graphView().constraints()[1]);
    graphView().viewport().minDb =
        clampInto(graphView().viewport().minDb, graphView().constraints()[2], graphView().constraints()[3]);
    graphView().viewport().maxDb =
        clampInto(graphView().viewport().maxDb, graphView().constraints()[2], graphView().constraints()[3]);
}

// The limits are copied before the clamp because the clamp reads the tab's copy. The answer is
// that of the save; the new limits are in force whatever it says.
bool EqualizerTab::applyGraphConstraints() {
    graphView().constraints() = applicationConstraints();
    clampViewportToConstraints();
    return saveState();
}

void EqualizerTab::rescaleLayout(float factor) {
    if (!std::isfinite(factor) || factor <= 0.0f || factor == 1.0f) return;
    panelSizes().interfaceScale() *= factor;
    panelSizes().sidebarWidth() = std::round(factor * panelSizes().sidebarWidth());
    panelSizes().toolsHeight() = std::round(factor * panelSizes().toolsHeight());
}

}  // namespace zemb
