#pragma once
// The System EQ tab: a composition of objects that each own part of the page's state, in their
// folders with that state private: the profile document (profiles, System EQ configuration and
// selection, model/profile_library.hpp), the output endpoint (endpoint/), the runtime publication
// and test signal (runtime/), edit marks and saving (state/), the presets, corrections, profile
// operations and a profile's measurement (model/), the graph's curves (curves/), undo (undo/),
// AutoEQ runs (autoeq/), file imports (imports/), effect tiles (tiles/), pipeline summaries
// (summary/), what the application installs (shell/) and what the views keep between frames
// (views/). The tab declares them and the operations the shell calls. UI thread; background tasks
// work on copies and hand results back through futures that the frame step collects.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_backend/audio_backend.hpp"
#include "audio_services/device_watcher.hpp"
#include "autoeq/autoeq_settings.hpp"
#include "graph/autoeq_run.hpp"
#include "logging/logged_status.hpp"
#include "measurements/viewing_compensation.hpp"
#include "native_ui/drag_drop/drag_items.hpp"
#include "system_eq_presets/profile.hpp"
#include "tabs/common/frame_hooks.hpp"
#include "tabs/system_eq/undo/undo_states.hpp"

namespace zemb {

namespace system_eq {
struct GraphPanelState;
class UndoSteps;
class ProfileLibrary;
class EndpointReports;
class OutputEndpoint;
class RuntimePublisher;
class TestSignal;
class ResonanceAnalysis;
class AutoEQRuns;
struct PageViews;
struct ApplicationHooks;
struct ImportFeedback;
struct PresetEditorState;
class FileImports;
class ConvolutionFiles;
class PipelineSummaries;
struct PipelineSummary;
class TextExports;
class ChannelCorrectionPairs;
class EditMarks;
class GraphCurves;
class PresetList;
class ProfileMeasurements;
class ProfileEditing;
class CorrectionList;
enum class SelectionChange : int;
}

class SystemEQTab {
public:
    using EqUndoState = system_eq::EqUndoState;
    using ProcessingUndoState = system_eq::ProcessingUndoState;
    // The answer to Ctrl+S: 0 nothing shown, 1 saved, 2 nothing needed saving, 3 failed.
    struct SaveShortcutResult {
        int status = 0;
        std::string subject;
        std::string detail;
    };

    using PipelineSummary = system_eq::PipelineSummary;

    // Where the tab keeps its files and what it reads the time from; the defaults are the
    // current storage locations and the steady clock; without the two frame requests the tab
    // never asks for frames (the application installs the frame-wake scheduler's).
    struct Environment {
        std::filesystem::path sectionFolder;
        std::function<double()> clock;
        std::function<void(double)> requestFrameAfter;
        std::function<void()> wake;  // any thread
        float interfaceScale = 1.0f;
        // Makes the endpoint watcher; the default watches the system's endpoints.
        std::function<std::unique_ptr<audioio::DeviceWatcher>(std::function<void()>)> makeWatcher;
    };

    SystemEQTab(std::shared_ptr<AudioBackend> backend, std::function<void(const std::string&)> outputEndpointChanged);
    SystemEQTab(std::shared_ptr<AudioBackend> backend, std::function<void(const std::string&)> outputEndpointChanged,
                Environment environment);
    ~SystemEQTab();
    SystemEQTab(const SystemEQTab&) = delete;
    SystemEQTab& operator=(const SystemEQTab&) = delete;

    // --- What the shell calls ---
    // The page's frame: curves, undo, pending saves, then the sidebar, graph and bands tile.
    void render(float width, float height);
    void drawColumns(float width, float height);
    void setActive(bool shown);
    // The per-frame runtime step: endpoint task, status polling and publication.
    void updateRuntime();
    // Waits for the running publication and endpoint task (tests and shutdown).
    void waitForTasks();
    SaveShortcutResult saveForShortcut();
    void setRuntimeSmoothing(bool enabled, float milliseconds);
    bool allowClippingOnPreview() const;
    void setAllowClippingOnPreview(bool allow);
    // A desktop drop at (x, y): its files are read on the intake's worker, then routed by the point.
    bool importOsFilesAt(const std::vector<DragDrop::DragItem>& items, float x, float y);
    // A preset sent by the Equalizer tab: into the profile (a new one, named after the
    // measurement, for an empty id), and the measurement becomes the profile's when given.
    bool storeIncomingPreset(const std::string& profileId, const Preset& preset, const std::string& name,
                             const std::shared_ptr<Measurement>& measurement);
    // A System EQ preset dragged onto another tab: the preset and its profile's measurement.
    bool resolvePresetDrag(const DragDrop::DragItem& item, std::shared_ptr<Measurement>& measurementOut,
                           Preset& presetOut) const;
    // A correction made on another tab, stored in the profile with that id and made active.
    bool addChannelCorrectionToProfile(const std::string& profileId, const ChannelCorrection& correction);
    // False for a profile not in the list or a target the set refuses.
    bool addTemporaryTarget(const std::string& profileId, const ComparisonTarget& target);
    // What the selected output endpoint runs, as text; asks the backend.
    PipelineSummary pipelineSummaryText() const;

    // --- The document's operations (its state is library()'s) ---
    void selectProfile(std::int32_t index, bool saveFirst);
    void selectPreset(std::int32_t index);
    // The selection moved to another profile, preset or correction: each role resets its own
    // state that pointed into the old one (selection, hover and drag, curves, publication).
    void selectionChanged(system_eq::SelectionChange change);
    // A new profile ("Profile <n + 1>" for an empty name) with the next colour pair and a
    // "Default" preset, selected, written and its inline rename started; its index or -1.
    std::int32_t createProfile(const std::string& name = {});
    // Inline rename of a profile row; an emptied name keeps the old one.
    void startProfileRename(std::int32_t index);
    void commitProfileRename();
    void setEqEnabled(bool enabled);
    void setCorrectionEnabled(bool enabled);
    // Ctrl over a preset row previews it without its EQ, Shift over another row previews it; a
    // changed preview is published. `possible`: no text input, item, popup or band drag holds the keys.
    void updatePresetPreview(bool ctrl, bool shift, bool possible);
    // After the page: the band pointed at becomes the highlighted one, the one held with Ctrl the
    // temporarily disabled (auditioned) one.
    void applyGraphCandidates();
    // The profile editor's "Add temporary target": the profiles in a menu at the pointer; the one
    // chosen gets the measurement as a temporary target.
    void offerTemporaryTarget(std::shared_ptr<Measurement> measurement);
    // The context menu of a listed response: open its folder, rename it or delete it.
    void showConvolutionFileMenu(const std::filesystem::path& path);
    // Tells of the response folders the desktop could not open since the last frame.
    void reportFileLocationFailures();
    // The settings AutoEQ fits with: the application's, or the defaults without them.
    AutoEQSettings currentAutoEQSettings() const;
    void saveLayout();
    // The interface scale changed by `factor`: the four splitter sizes keep their proportions.
    void rescaleLayout(float factor);
    // Whether layout.json was read (or missing) at start; a damaged one was kept aside.
    bool layoutReadOk() const { return layoutReadOk_; }  // read by tests
    const std::filesystem::path& sectionFolder() const { return sectionFolder_; }
    const std::filesystem::path& layoutPath() const { return layoutPath_; }  // read by tests
    // The document's snapshots, handed to the undo history.
    EqUndoState currentEqUndoState() const;
    ProcessingUndoState currentProcessingUndoState() const;
    void applyEqUndoState(const EqUndoState& state);
    void applyProcessingUndoState(const ProcessingUndoState& state);
    // The page has the keyboard: it is shown, and no text field, held item or popup takes the keys.
    bool canUseUndoShortcut() const;
    // Ctrl+Z undoes, Ctrl+Y and Ctrl+Shift+Z redo, after the edit still settling became a step.
    void handleUndoShortcut();
    using ImportFeedback = system_eq::ImportFeedback;
    void reportImportFeedback(int kind, std::string text, float progress = 0.0f);
    // The key a preset's unsaved mark and saved baseline are kept under.
    std::string presetKeyOf(const Preset& preset) const;
    // Control characters and \ / : * ? " < > | removed, no trailing spaces or dots; "preset" for nothing.
    static std::string safeExportFileName(const std::string& name);
    double now() const { return frameHooks.now(); }
    void wakeUi() const;
    void requestFrameNow() const { requestFrameAfterSeconds(0.0); }
    void requestFrameIn(double seconds) const { requestFrameAfterSeconds(seconds); }

    std::shared_ptr<AudioBackend> backend;
    std::function<void(const std::string&)> outputEndpointChanged;
    LoggedStatus statusText{"SystemEQ"};

    // --- The objects the tab is composed of (each header in its folder says what it keeps) ---
    system_eq::ProfileLibrary& library() { return *libraryRole; }  // model/profile_library.hpp
    const system_eq::ProfileLibrary& library() const { return *libraryRole; }
    system_eq::ApplicationHooks& hooks() { return *hooksRole; }  // shell/application_hooks.hpp
    const system_eq::ApplicationHooks& hooks() const { return *hooksRole; }
    system_eq::OutputEndpoint& outputEndpoint() { return *outputEndpointRole; }  // endpoint/output_endpoint.hpp
    const system_eq::OutputEndpoint& outputEndpoint() const { return *outputEndpointRole; }
    system_eq::EndpointReports& endpointReports() { return *endpointReportsRole; }  // endpoint/endpoint_reports.hpp
    const system_eq::EndpointReports& endpointReports() const { return *endpointReportsRole; }
    system_eq::RuntimePublisher& publisher() { return *publisherRole; }  // runtime/runtime_publisher.hpp
    const system_eq::RuntimePublisher& publisher() const { return *publisherRole; }
    system_eq::TestSignal& testSignal() { return *testSignalRole; }  // runtime/test_signal.hpp
    const system_eq::TestSignal& testSignal() const { return *testSignalRole; }
    system_eq::EditMarks& editMarks() { return *editMarksRole; }  // state/edit_marks.hpp
    const system_eq::EditMarks& editMarks() const { return *editMarksRole; }
    system_eq::PresetList& presetList() { return *presetListRole; }  // model/preset_list.hpp
    const system_eq::PresetList& presetList() const { return *presetListRole; }
    system_eq::CorrectionList& corrections() { return *correctionListRole; }  // model/correction_list.hpp
    const system_eq::CorrectionList& corrections() const { return *correctionListRole; }
    system_eq::ProfileEditing& profileEditing() { return *profileEditingRole; }  // model/profile_editing.hpp
    const system_eq::ProfileEditing& profileEditing() const { return *profileEditingRole; }
    system_eq::ProfileMeasurements& profileMeasurements() { return *profileMeasurementsRole; }  // model/profile_measurements.hpp
    const system_eq::ProfileMeasurements& profileMeasurements() const { return *profileMeasurementsRole; }
    system_eq::TextExports& textExports() { return *textExportsRole; }  // model/text_exports.hpp
    system_eq::ChannelCorrectionPairs& correctionPairs() { return *correctionPairsRole; }  // model/correction_pairs.hpp
    system_eq::GraphCurves& curves() { return *curvesRole; }  // curves/graph_curves.hpp
    const system_eq::GraphCurves& curves() const { return *curvesRole; }
    system_eq::UndoSteps& undoSteps() { return *undoStepsRole; }  // undo/undo_steps.hpp
    system_eq::AutoEQRuns& autoEQRuns() { return *autoEQRole; }  // autoeq/autoeq_runs.hpp
    const system_eq::AutoEQRuns& autoEQRuns() const { return *autoEQRole; }
    system_eq::FileImports& fileImports() { return *fileImportsRole; }  // imports/file_imports.hpp
    const system_eq::FileImports& fileImports() const { return *fileImportsRole; }
    system_eq::ConvolutionFiles& convolutionFiles() { return *convolutionFilesRole; }  // tiles/convolution_files.hpp
    const system_eq::ConvolutionFiles& convolutionFiles() const { return *convolutionFilesRole; }
    system_eq::ResonanceAnalysis& resonance() { return *resonanceRole; }  // tiles/resonance_analysis.hpp
    const system_eq::ResonanceAnalysis& resonance() const { return *resonanceRole; }
    // Read by tests.
    system_eq::PageViews& pageViews() { return *pageViewsRole; }  // views/page_views.hpp
    const system_eq::PageViews& pageViews() const { return *pageViewsRole; }

    // Reads the profiles from their folder again (the constructor's step); a profile no longer
    // there loses its temporary targets.
    void loadProfiles();

private:
    void loadLayout();
    void requestFrameAfterSeconds(double seconds) const;

    std::unique_ptr<system_eq::ProfileLibrary> libraryRole;
    std::unique_ptr<system_eq::ApplicationHooks> hooksRole;
    std::unique_ptr<system_eq::UndoSteps> undoStepsRole;
    std::unique_ptr<system_eq::OutputEndpoint> outputEndpointRole;
    std::unique_ptr<system_eq::RuntimePublisher> publisherRole;
    std::unique_ptr<system_eq::EndpointReports> endpointReportsRole;
    std::unique_ptr<system_eq::TestSignal> testSignalRole;
    std::unique_ptr<system_eq::ResonanceAnalysis> resonanceRole;
    std::unique_ptr<system_eq::AutoEQRuns> autoEQRole;
    std::unique_ptr<system_eq::PageViews> pageViewsRole;
    std::unique_ptr<system_eq::FileImports> fileImportsRole;
    std::unique_ptr<system_eq::ConvolutionFiles> convolutionFilesRole;
    std::unique_ptr<system_eq::PipelineSummaries> pipelineSummaryRole;
    std::unique_ptr<system_eq::TextExports> textExportsRole;
    std::unique_ptr<system_eq::ChannelCorrectionPairs> correctionPairsRole;
    std::unique_ptr<system_eq::EditMarks> editMarksRole;
    std::unique_ptr<system_eq::GraphCurves> curvesRole;
    std::unique_ptr<system_eq::PresetList> presetListRole;
    std::unique_ptr<system_eq::ProfileMeasurements> profileMeasurementsRole;
    std::unique_ptr<system_eq::ProfileEditing> profileEditingRole;
    std::unique_ptr<system_eq::CorrectionList> correctionListRole;

    std::filesystem::path sectionFolder_;
    std::filesystem::path layoutPath_;
    bool layoutReadOk_ = true;
    // Preset files the profile load left in their folders, shown once the program can show them.
    std::vector<std::string> loadNotices_;
    TabFrameHooks frameHooks;
};

}  // namespace zemb
