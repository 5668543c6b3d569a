#pragma once
// The System EQ tab: the System EQ configuration and the loaded profiles with what is selected
// (the document the page edits), composed with the objects that own the rest, each in its folder
// with its state private: the output endpoint (endpoint/), the runtime publication and test signal
// (runtime/), edit marks and saving (state/), the presets, corrections, profile operations and a
// profile's measurement (model/), the graph's curves (curves/), undo (undo/), AutoEQ runs
// (autoeq/), file imports (imports/), effect tiles (tiles/), pipeline summaries (summary/), what
// the application installs (shell/) and what the views keep between frames (views/). The tab
// declares them and the operations the shell calls. UI thread; background tasks work on copies
// and hand results back through futures that the frame step collects.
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
#include "system_eq_presets/profile_library.hpp"
#include "system_eq_presets/system_eq_config.hpp"
#include "tabs/system_eq/undo/undo_states.hpp"

namespace zemb {

namespace system_eq {
struct GraphPanelState;
class UndoSteps;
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
    // What the application installs: its hand-overs and resolvers (shell/application_hooks.hpp).
    system_eq::ApplicationHooks& hooks() { return *hooksRole; }
    const system_eq::ApplicationHooks& hooks() const { return *hooksRole; }

    // --- Selection accessors (null when nothing is selected) ---
    Profile* activeProfile();
    const Profile* activeProfile() const;
    Preset* activePreset();
    const Preset* activePreset() const;
    ChannelCorrection* activeCorrection();
    const ChannelCorrection* activeCorrection() const;
    bool editingCorrection() const;
    std::vector<EQBand>* activeBands();
    bool allowClippingOnPreview() const { return config.allowClippingOnPreview; }

    void saveLayout();
    // Whether layout.json was read (or missing) at start; a damaged one was kept aside.
    bool layoutReadOk() const { return layoutReadOk_; }
    SaveShortcutResult saveForShortcut();

    // --- Profiles and presets ---
    void selectProfile(std::int32_t index, bool saveFirst);
    void selectPreset(std::int32_t index);
    // A new profile ("Profile <n + 1>" for an empty name) with the next colour pair and a
    // "Default" preset, selected, written and its inline rename started; its index or -1.
    std::int32_t createProfile(const std::string& name = {});
    // Inline rename of a profile row; an emptied name keeps the old one.
    void startProfileRename(std::int32_t index);
    void commitProfileRename();
    // A preset sent by the Equalizer tab: into the profile (a new one, named after the
    // measurement, for an empty id), and the measurement becomes the profile's when given.
    bool storeIncomingPreset(const std::string& profileId, const Preset& preset, const std::string& name,
                             const std::shared_ptr<Measurement>& measurement);
    // A System EQ preset dragged onto another tab: the preset and its profile's measurement.
    bool resolvePresetDrag(const DragDrop::DragItem& item, std::shared_ptr<Measurement>& measurementOut,
                           Preset& presetOut) const;

    // --- Runtime publication (runtime/runtime_publisher.hpp) ---
    system_eq::RuntimePublisher& publisher() { return *publisherRole; }
    const system_eq::RuntimePublisher& publisher() const { return *publisherRole; }
    void setRuntimeSmoothing(bool enabled, float milliseconds);
    void setAllowClippingOnPreview(bool allow);
    void setEqEnabled(bool enabled);
    void setCorrectionEnabled(bool enabled);

    // --- The output endpoint: listing, status, APPLY and detach (endpoint/output_endpoint.hpp) ---
    system_eq::OutputEndpoint& outputEndpoint() { return *outputEndpointRole; }
    const system_eq::OutputEndpoint& outputEndpoint() const { return *outputEndpointRole; }
    // The per-frame runtime step: endpoint task, status polling and publication.
    void updateRuntime();
    // Waits for the running publication and endpoint task (tests and shutdown).
    void waitForTasks();

    // --- Background reports (latency and live pitch) ---
    // The latency, live-pitch and tooltip reports of the output endpoint (endpoint/endpoint_reports.hpp).
    system_eq::EndpointReports& endpointReports() { return *endpointReportsRole; }
    const system_eq::EndpointReports& endpointReports() const { return *endpointReportsRole; }

    // --- Test signal (the noise tile and the graph's probe tone; runtime/test_signal.hpp) ---
    system_eq::TestSignal& testSignal() { return *testSignalRole; }
    const system_eq::TestSignal& testSignal() const { return *testSignalRole; }

    bool isProfileIndex(std::int32_t index) const;
    // Control characters and \ / : * ? " < > | removed, no trailing spaces or dots; "preset" for nothing.
    static std::string safeExportFileName(const std::string& name);

    // A correction made on another tab, stored in the profile with that id and made active.
    bool addChannelCorrectionToProfile(const std::string& profileId, const ChannelCorrection& correction);

    // --- Exports through the file chooser (model/text_exports.hpp) ---
    system_eq::TextExports& textExports() { return *textExportsRole; }

    // --- Channel correction from a measured left/right pair (model/correction_pairs.hpp) ---
    system_eq::ChannelCorrectionPairs& correctionPairs() { return *correctionPairsRole; }

    // --- Settings window ---
    // The pipeline summary asked on a task of its own; false while one is out.
    bool requestPipelineSummary();
    // The requested summary once it is there (once).
    std::optional<PipelineSummary> takePipelineSummary();
    // The summaries (summary/pipeline_summary.hpp).
    system_eq::PipelineSummaries& pipelineSummaries() { return *pipelineSummaryRole; }

    // --- Undo ---
    EqUndoState currentEqUndoState() const;
    ProcessingUndoState currentProcessingUndoState() const;
    void applyEqUndoState(const EqUndoState& state);
    void applyProcessingUndoState(const ProcessingUndoState& state);
    // The undo history (undo/undo_steps.hpp).
    system_eq::UndoSteps& undoSteps() { return *undoStepsRole; }

    // The channel corrections list's operations (model/correction_list.hpp).
    system_eq::CorrectionList& corrections() { return *correctionListRole; }
    const system_eq::CorrectionList& corrections() const { return *correctionListRole; }

    // The profile editor and a profile's own operations (model/profile_editing.hpp).
    system_eq::ProfileEditing& profileEditing() { return *profileEditingRole; }
    const system_eq::ProfileEditing& profileEditing() const { return *profileEditingRole; }

    // A profile's measurement: assigning it and resolving dragged items (model/profile_measurements.hpp).
    system_eq::ProfileMeasurements& profileMeasurements() { return *profileMeasurementsRole; }
    const system_eq::ProfileMeasurements& profileMeasurements() const { return *profileMeasurementsRole; }

    // The selected profile's presets (model/preset_list.hpp).
    system_eq::PresetList& presetList() { return *presetListRole; }
    const system_eq::PresetList& presetList() const { return *presetListRole; }

    // The graph's curves (curves/graph_curves.hpp).
    system_eq::GraphCurves& curves() { return *curvesRole; }
    const system_eq::GraphCurves& curves() const { return *curvesRole; }

    // Unsaved presets and when the profile and config.json are written (state/edit_marks.hpp).
    system_eq::EditMarks& editMarks() { return *editMarksRole; }
    const system_eq::EditMarks& editMarks() const { return *editMarksRole; }

    // --- Page ---
    // The page's frame: curves, undo, pending saves, then the sidebar, graph and bands tile.
    void render(float width, float height);
    // What the views keep between frames (views/page_views.hpp, the views' own).
    system_eq::PageViews& pageViews() { return *pageViewsRole; }
    const system_eq::PageViews& pageViews() const { return *pageViewsRole; }
    void drawColumns(float width, float height);
    void setActive(bool shown);
    // After the page: the band pointed at becomes the highlighted one, the one held with Ctrl the
    // temporarily disabled (auditioned) one.
    void applyGraphCandidates();

    double now() const { return clock(); }
    void wakeUi() const;
    // The key a preset's unsaved mark and saved baseline are kept under.
    std::string presetKeyOf(const Preset& preset) const;
    void requestFrameNow() const { requestFrameAfterSeconds(0.0); }
    void requestFrameIn(double seconds) const { requestFrameAfterSeconds(seconds); }

    // --- Files and the document ---
    std::filesystem::path sectionFolder;
    std::filesystem::path layoutPath;
    std::unique_ptr<SystemEqProfileBridge> profileStore;
    SystemEqConfig config;
    std::filesystem::path configPath;
    std::vector<Profile> profiles;

    // --- Selection ---
    std::string selectedProfileId;
    std::int32_t selectedProfile = -1;
    std::int32_t selectedCorrection = -1;
    std::int32_t selectedBand = -1;
    std::int32_t correctionSide = -1;  // 0 left, 1 right, else the preset is edited
    std::int32_t presetSort = 0;
    struct PendingPresetSwitch {
        std::int32_t index = -1;
        bool openRequest = false;
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the clicked row, where the prompt opens
    } pendingPresetSwitch;


    // --- Preview (its state is kept with the page views) ---
    // Ctrl over a preset row previews it without its EQ, Shift over another row previews it; a
    // changed preview is published. `possible`: no text input, item, popup or band drag holds the keys.
    void updatePresetPreview(bool ctrl, bool shift, bool possible);

    // --- Output endpoint and publication ---
    std::shared_ptr<AudioBackend> backend;
    std::function<void(const std::string&)> outputEndpointChanged;
    bool eqEnabled = true;
    bool correctionEnabled = true;
    LoggedStatus statusText{"SystemEQ"};

    // --- Effect tiles: other effects, convolution, noise and resonances (tiles/) ---
    // The convolution responses: checks, copies, renames and deletes (tiles/convolution_files.hpp).
    system_eq::ConvolutionFiles& convolutionFiles() { return *convolutionFilesRole; }
    const system_eq::ConvolutionFiles& convolutionFiles() const { return *convolutionFilesRole; }
    // The context menu of a listed response: open its folder, rename it or delete it.
    void showConvolutionFileMenu(const std::filesystem::path& path);
    // The resonance panel's analysis (tiles/resonance_analysis.hpp).
    system_eq::ResonanceAnalysis& resonance() { return *resonanceRole; }
    const system_eq::ResonanceAnalysis& resonance() const { return *resonanceRole; }

    // Comparison targets sent to a profile for this session (never saved), by profile id.
    TemporaryTargetSet temporaryTargets;
    // False for a profile not in the list or a target the set refuses.
    bool addTemporaryTarget(const std::string& profileId, const ComparisonTarget& target);
    // The profile editor's "Add temporary target": the profiles in a menu at the pointer; the one
    // chosen gets the measurement as a temporary target.
    void offerTemporaryTarget(std::shared_ptr<Measurement> measurement);

    // --- AutoEQ on the tab (autoeq/autoeq_runs.hpp) ---
    system_eq::AutoEQRuns& autoEQRuns() { return *autoEQRole; }
    const system_eq::AutoEQRuns& autoEQRuns() const { return *autoEQRole; }
    // The settings AutoEQ fits with: the application's, or the defaults without them.
    AutoEQSettings currentAutoEQSettings() const;

    // --- Files and drops (imports/) ---
    using ImportFeedback = system_eq::ImportFeedback;

    void reportImportFeedback(int kind, std::string text, float progress = 0.0f);
    // A desktop drop at (x, y): its files are read on the intake's worker, then routed by the point.
    bool importOsFilesAt(const std::vector<DragDrop::DragItem>& items, float x, float y);
    // Files, drops and archives (imports/file_imports.hpp).
    system_eq::FileImports& fileImports() { return *fileImportsRole; }
    const system_eq::FileImports& fileImports() const { return *fileImportsRole; }


private:
    void loadLayout();
    void loadProfiles();
    void requestFrameAfterSeconds(double seconds) const;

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

    bool layoutReadOk_ = true;
    std::function<double()> clock;
    std::function<void(double)> requestFrameAfter;
    std::function<void()> wake;
};

}  // namespace zemb
