#pragma once
// The Equalizer tab: the one preset being edited, and the parts that keep the rest, one per
// folder: the measurement rows (rows/), what points at them (lists/), the targets and their
// reviewer conversion (reviewer/), AutoEQ (autoeq/), the bands' marks (tiles/), the graph's view
// (graph/), the panels (frame/), undo, the state file, the send popups, channel corrections,
// exports and the file batches. Each part keeps its state private and is reached through the
// accessor named below; only the files that use a part include its header. The tab's own
// operations that only its folders call are functions of those folders taking the tab first
// (rows/row_operations.hpp, rows/row_curves.hpp, reviewer/target_conversion.hpp and so on).
// Everything here belongs to the UI thread.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "logging/logged_status.hpp"
#include "system_eq_presets/profile.hpp"
#include "native_ui/drag_drop/drag_items.hpp"
#include "tabs/equalizer/drag/os_file_import.hpp"
#include "tabs/equalizer/files/file_batch_queue.hpp"
#include "tabs/equalizer/model/measurement_row.hpp"
#include "tabs/equalizer/model/target_entry.hpp"
#include "tabs/common/frame_hooks.hpp"
#include "ui/background_result.hpp"
#include "widgets/undo_history.hpp"

// The tab's roles: each keeps its state private and is included only where it is used.
namespace zemb::equalizer {
class AutoEQState;
class BandMarks;
class GraphViewState;
struct MeasurementRemoval;
struct OtherTabs;
class PanelSizes;
class RowList;
class RowMarks;
class TargetList;
struct ChannelCorrectionFit;
struct ChannelCorrectionJob;
class ChannelCorrections;
class ExportChooser;
struct FrameUiState;
struct GraphUiState;
struct SideTilesState;
struct PendingExport;
struct SendProfileChoice;
class StateFile;
class SystemEqSend;
class TargetPreparationQueue;
struct EqUndoState;
class UndoSteps;
}  // namespace zemb::equalizer

namespace zemb {

struct ResponseCurve;

// {minHz, maxHz, minDb, maxDb}
using GraphLimits = std::array<float, 4>;

class EqualizerTab {
public:
    using MeasurementRow = equalizer::MeasurementRow;
    using TargetEntry = equalizer::TargetEntry;

    using EqUndoState = equalizer::EqUndoState;
    using MeasurementRemoval = equalizer::MeasurementRemoval;
    using SendProfileChoice = equalizer::SendProfileChoice;

    using ChannelCorrectionFit = equalizer::ChannelCorrectionFit;
    using ChannelCorrectionJob = equalizer::ChannelCorrectionJob;

    using PendingExport = equalizer::PendingExport;

    // The answer to Ctrl+S: 1 saved with unsaved changes, 2 saved with nothing pending, 3 failed.
    struct SaveShortcutResult {
        int code = 0;
        std::string component;
        std::string detail;
    };

    // Where the tab keeps its state and what it reads the time and interface scale from. The
    // default reads the current storage locations and the steady clock.
    struct Environment {
        std::filesystem::path sectionFolder;  // empty: the Equalizer section of the current locations
        std::function<double()> clock;        // seconds; empty: the steady clock
        float interfaceScale = 1.0f;
        std::function<void(double)> requestFrameAfter;  // ask the frame loop for a frame later
        std::function<void()> wake;                     // end the frame loop's wait, from any thread
    };

    EqualizerTab();
    // `otherTabs`: what the program's other tabs take and give (model/other_tabs.hpp).
    EqualizerTab(Environment environment, equalizer::OtherTabs otherTabs);
    ~EqualizerTab();
    EqualizerTab(const EqualizerTab&) = delete;
    EqualizerTab& operator=(const EqualizerTab&) = delete;

    // Ctrl+Z / Ctrl+Y while the tab's interface is idle.
    void handleUndoShortcut();

    // --- Graph limits (application-wide defaults and this tab's) ---
    static void setGraphConstraintDefaults(const GraphLimits& limits);
    static GraphLimits graphConstraintDefaults();
    bool applyGraphConstraints();
    void clampViewportToConstraints();
    void rescaleLayout(float factor);

    // --- State document ---
    bool saveState();
    void loadState();
    void markDirty();
    // The frame's save timer: saves when the due time has come. A failed save keeps the change
    // pending and tries again after a growing delay.
    void runSaveTimer();
    SaveShortcutResult saveForShortcut();
    // At exit, while the window still stands: saves a pending change, trying once more after a
    // failure; false when the change could not be saved (the caller tells the user).
    bool saveBeforeExit();
    nlohmann::json buildStateDocument() const;
    void applyStateDocument(const nlohmann::json& document);
    double now() const;
    void scalePanels();  // unscaled panel sizes of the document to the interface scale

    // --- Curves and presets that arrive from elsewhere ---
    bool importResponseCurve(const ResponseCurve& curve, bool select);
    // The measurement becomes the attached row; the active preset takes the preset's name,
    // preamp and bands, and any fit in flight is cancelled.
    bool loadSystemEqPreset(std::shared_ptr<Measurement> measurement, const Preset& preset);

    // --- Undo of preset edits ---
    EqUndoState captureEqUndoState() const;
    void applyEqUndoState(const EqUndoState& state);
    // `uiActiveItem`: the UI library holds an item this frame.
    void trackEqUndo(bool force, bool uiActiveItem = false);
    void applyUndoShortcut(bool redo);
    bool isAutoEQRunning() const;
    equalizer::UndoSteps& undoSteps() { return *undo; }
    const equalizer::UndoSteps& undoSteps() const { return *undo; }
    equalizer::ExportChooser& exports() { return *exportChooser; }
    const equalizer::ExportChooser& exports() const { return *exportChooser; }
    equalizer::TargetPreparationQueue& targetPreparation() { return *targetPreparationQueue; }
    const equalizer::TargetPreparationQueue& targetPreparation() const { return *targetPreparationQueue; }
    // The state document's folder and its save timer.
    equalizer::StateFile& stateFile() { return *stateStore; }
    const equalizer::StateFile& stateFile() const { return *stateStore; }
    // The channel correction dialog's rows and the fit that runs for it.
    equalizer::ChannelCorrections& channelCorrections() { return *channelCorrectionDialog; }
    const equalizer::ChannelCorrections& channelCorrections() const { return *channelCorrectionDialog; }
    // What the page's views keep between frames: the graph panel's caches and input state and the
    // curve editor's; the side tiles, row menus and channel dialog; the frame's and the lists'.
    equalizer::GraphUiState& graphUi() { return *graphUiState; }
    const equalizer::GraphUiState& graphUi() const { return *graphUiState; }
    equalizer::SideTilesState& sideTiles() { return *sideTilesState; }
    const equalizer::SideTilesState& sideTiles() const { return *sideTilesState; }
    equalizer::FrameUiState& frameUi() { return *frameUiState; }
    const equalizer::FrameUiState& frameUi() const { return *frameUiState; }
    // The desktop files read in the background, a batch at a time.
    equalizer::FileBatchQueue& fileBatches() { return fileBatchQueue; }  // read by tests
    // The send popups and the callbacks the application installs for them.
    equalizer::SystemEqSend& send() { return *systemEqSend; }
    const equalizer::SystemEqSend& send() const { return *systemEqSend; }

    // --- Frame, lists and the rest of the rows ---
    // The whole tab in the current window at the cursor, `width` x `height` pixels.
    void render(float width, float height);
    // Desktop files dropped at (x, y): read in the background onto the list under the point.
    equalizer::OsFileImportResult importOsFilesAt(const std::vector<DragDrop::DragItem>& items, float x, float y);
    std::shared_ptr<Measurement> measurementForDragItem(const DragDrop::DragItem& item) const;
    // The left and right channel of a dragged folder row; true when both exist.
    bool resolveMeasurementDrag(const DragDrop::DragItem& item, std::shared_ptr<Measurement>& left,
                                std::shared_ptr<Measurement>& right) const;

    // --- The tab's parts (each keeps its state private; its header is included where it is used) ---
    equalizer::RowList& rowList() { return *rowListRole; }  // the measurement rows
    const equalizer::RowList& rowList() const { return *rowListRole; }
    equalizer::RowMarks& rowMarks() { return *rowMarksRole; }  // what points at rows
    const equalizer::RowMarks& rowMarks() const { return *rowMarksRole; }
    equalizer::TargetList& targetList() { return *targetListRole; }  // the target rows
    const equalizer::TargetList& targetList() const { return *targetListRole; }
    equalizer::AutoEQState& autoEQState() { return *autoEQRole; }  // settings and the fit in flight
    const equalizer::AutoEQState& autoEQState() const { return *autoEQRole; }
    equalizer::BandMarks& bandMarks() { return *bandMarksRole; }  // the selected and hovered band
    const equalizer::BandMarks& bandMarks() const { return *bandMarksRole; }
    equalizer::GraphViewState& graphView() { return *graphViewRole; }  // the graph's view and limits
    const equalizer::GraphViewState& graphView() const { return *graphViewRole; }
    equalizer::PanelSizes& panelSizes() { return *panelSizesRole; }
    const equalizer::PanelSizes& panelSizes() const { return *panelSizesRole; }
    TabFrameHooks& frameHooks() { return hooks; }  // the clock and the frame loop's requests
    const TabFrameHooks& frameHooks() const { return hooks; }

    // --- The edited preset, the status lines and the application's callbacks ---
    Profile profile;
    LoggedStatus status{"Equalizer"};
    LoggedStatus channelCorrectionStatus{"Equalizer channel correction"};
    std::function<void(const std::string&)> statusCallback;
    // A finished batch of dropped files: how many were taken of how many were dropped.
    std::function<void(std::size_t imported, std::size_t offered)> importSummaryCallback;

private:
    TabFrameHooks hooks;
    std::unique_ptr<equalizer::RowList> rowListRole;
    std::unique_ptr<equalizer::RowMarks> rowMarksRole;
    std::unique_ptr<equalizer::TargetList> targetListRole;
    std::unique_ptr<equalizer::AutoEQState> autoEQRole;
    std::unique_ptr<equalizer::BandMarks> bandMarksRole;
    std::unique_ptr<equalizer::GraphViewState> graphViewRole;
    std::unique_ptr<equalizer::PanelSizes> panelSizesRole;
    std::unique_ptr<equalizer::GraphUiState> graphUiState;
    std::unique_ptr<equalizer::SideTilesState> sideTilesState;
    std::unique_ptr<equalizer::FrameUiState> frameUiState;
    std::unique_ptr<equalizer::StateFile> stateStore;
    std::unique_ptr<equalizer::SystemEqSend> systemEqSend;
    std::unique_ptr<equalizer::ChannelCorrections> channelCorrectionDialog;
    // Released before the rows: a running conversion is waited for and its results dropped.
    std::unique_ptr<equalizer::TargetPreparationQueue> targetPreparationQueue;
    // The save chooser of an export; closed when the tab goes.
    std::unique_ptr<equalizer::ExportChooser> exportChooser;
    std::unique_ptr<equalizer::UndoSteps> undo;
    // Last, so that its worker stops before anything it reports to goes.
    equalizer::FileBatchQueue fileBatchQueue{[this] { hooks.wake(); }};
};

}  // namespace zemb
