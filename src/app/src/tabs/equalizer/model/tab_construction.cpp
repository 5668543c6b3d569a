#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

#include "autoeq/curve_math.hpp"
#include "tabs/equalizer/channels/channel_corrections.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/export/export_chooser.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "tabs/equalizer/graph/graph_ui_state.hpp"
#include "tabs/equalizer/reviewer/target_preparation.hpp"
#include "tabs/equalizer/send/system_eq_send.hpp"
#include "tabs/equalizer/state/state_file.hpp"
#include "tabs/equalizer/tiles/side_tiles_state.hpp"
#include "tabs/equalizer/undo/undo_steps.hpp"
#include "tabs/equalizer/reviewer/reviewer_list.hpp"

namespace zemb {

namespace {

GraphLimits& applicationConstraints() {
    static GraphLimits limits{20.0f, 20000.0f, -100.0f, 100.0f};
    return limits;
}

// Like std::clamp, but defined for limits read in the wrong order.
float clampInto(float value, float low, float high) { return std::max(low, std::min(value, high)); }

double steadySeconds() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void EqualizerTab::setGraphConstraintDefaults(const GraphLimits& limits) { applicationConstraints() = limits; }
GraphLimits EqualizerTab::graphConstraintDefaults() { return applicationConstraints(); }

EqualizerTab::EqualizerTab() : EqualizerTab(Environment{}) {}

EqualizerTab::EqualizerTab(Environment environment)
    : interfaceScale(environment.interfaceScale),
      clock(std::move(environment.clock)),
      requestFrameAfter(std::move(environment.requestFrameAfter)),
      wake(std::move(environment.wake)),
      graphUiState(std::make_unique<equalizer::GraphUiState>()),
      sideTilesState(std::make_unique<equalizer::SideTilesState>()),
      frameUiState(std::make_unique<equalizer::FrameUiState>()),
      stateStore(std::make_unique<equalizer::StateFile>(
          std::move(environment.sectionFolder),
          equalizer::StateFile::Document{[this] { return now(); }, [this] { return saveState(); },
                                         [this](double seconds) {
                                             if (requestFrameAfter) requestFrameAfter(seconds);
                                         }})),
      systemEqSend(std::make_unique<equalizer::SystemEqSend>()),
      channelCorrectionDialog(std::make_unique<equalizer::ChannelCorrections>()),
      targetPreparationQueue(std::make_unique<equalizer::TargetPreparationQueue>()),
      exportChooser(std::make_unique<equalizer::ExportChooser>()),
      undo(std::make_unique<equalizer::UndoSteps>(equalizer::UndoSteps::Document{
          [this] { return now(); }, [this](const EqUndoState& state) { applyEqUndoState(state); },
          [this](double seconds) {
              if (requestFrameAfter) requestFrameAfter(seconds);
          }})) {
    if (!clock) clock = steadySeconds;
    constraints = applicationConstraints();
    displayGrid = logFrequencyGrid(20.0f, 20000.0f, 512);
    autoEQSettings.setPrecise(false);

    profile.id = "default";
    profile.name = "Default";
    Preset preset;
    preset.id = "preset_0";
    preset.name = "Default";
    profile.presets.push_back(std::move(preset));
    profile.activePresetIndex = 0;

    TargetEntry flat;
    flat.name = "Flat";
    flat.freqsHz = displayGrid;
    flat.levels.assign(displayGrid.size(), 0.0f);
    flat.stock = true;
    targets.push_back(std::move(flat));

    clampViewportToConstraints();
    equalizer::refreshTargetCurves(*this);
    equalizer::syncReviewerTargets(*this);
    loadState();
}

EqualizerTab::~EqualizerTab() {
    if (!stateStore->dirty()) return;
    try {
        saveState();
    } catch (const std::exception&) {
        // Shutting down: a failed last save is logged by saveState and cannot be offered again.
    }
}

double EqualizerTab::now() const { return clock(); }

void EqualizerTab::clampViewportToConstraints() {
    viewportLimits = constraints;
    zoomLimits[1] = std::log2(constraints[1] / constraints[0]);
    zoomLimits[3] = constraints[3] - constraints[2];
    viewport.minHz = clampInto(viewport.minHz, constraints[0], constraints[1]);
    viewport.maxHz = clampInto(viewport.maxHz, constraints[0], constraints[1]);
    viewport.minDb = clampInto(viewport.minDb, constraints[2], constraints[3]);
    viewport.maxDb = clampInto(viewport.maxDb, constraints[2], constraints[3]);
}

bool EqualizerTab::applyGraphConstraints() {
    constraints = applicationConstraints();
    clampViewportToConstraints();
    return saveState();
}

void EqualizerTab::rescaleLayout(float factor) {
    if (!std::isfinite(factor) || factor <= 0.0f || factor == 1.0f) return;
    interfaceScale *= factor;
    sidebarWidth = std::round(factor * sidebarWidth);
    toolsHeight = std::round(factor * toolsHeight);
}

}  // namespace zemb
