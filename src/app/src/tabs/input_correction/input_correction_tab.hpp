#pragma once
// The Input Correction tab: the microphone processing chain being edited, the preset library
// with its saved copies, unsaved marks and undo, the microphones and their binding to presets,
// publication of the chain to the selected microphone, the endpoint tasks that attach the
// processing object, the loopback monitor and the level-meter probe, and the page.
//
// Everything here belongs to the UI thread. Worker threads (endpoint tasks, the loopback monitor,
// meter probes) reach the tab only through their own shared flags, mailboxes and futures.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio_backend/audio_backend.hpp"
#include "audio_services/device_watcher.hpp"
#include "logging/logged_status.hpp"
#include "storage/input_correction_library.hpp"
#include "tabs/common/frame_hooks.hpp"
#include "tabs/input_correction/input_correction_preset.hpp"
#include "tabs/input_correction/monitor_workers.hpp"

namespace zemb {

class InputCorrectionPage;
class SoundboardTile;
class UndoHistory;
namespace input_correction {
struct ChainUndoState;
class ChainUndo;
class EditedChain;
class EndpointTasks;
class MeterLevels;
class MicrophoneList;
class MicrophoneMonitors;
class MicrophoneStatus;
class PageInteraction;
class PresetLibrary;
struct StageTile;
class WorkingChainFile;
}  // namespace input_correction

// What a tab's Ctrl+S handler answers the shell: 0 nothing shown, 1 saved, 2 nothing needed
// saving, 3 failed.
struct InputSaveShortcutResult {
    int status = 0;
    std::string subject;
    std::string detail;
};

enum class InputEndpointTaskKind : std::uint8_t;

class InputCorrectionTab {
public:
    // What the tab needs from its surroundings; tests give their own.
    struct Environment {
        std::function<double()> clock;                         // UI clock in seconds; empty: steady clock
        std::function<void(double)> requestFrameAfter;          // ask the frame loop for a frame later
        std::function<void()> wake;                             // end the frame loop's wait, any thread
        std::function<std::unique_ptr<AudioBackend>()> makeBackend;  // empty: createAudioBackend
        std::function<std::unique_ptr<audioio::DeviceWatcher>(std::function<void()>)> makeWatcher;
        MonitorRunners monitors;  // the loopback and probe thread bodies; empty: the audio ones
        // Makes the page's soundboard tile from "soundboard.json"; empty: the page has none.
        std::function<std::unique_ptr<SoundboardTile>(const std::filesystem::path&)> makeSoundboardTile;
    };

    // A drop the page took, or not; the hint is shown either way (not taken: what the page takes).
    struct SoundboardDropResult {
        bool handled = false;
        std::string hint;
    };

    using StageTile = input_correction::StageTile;

    using ChainUndoState = input_correction::ChainUndoState;

    InputCorrectionTab(std::filesystem::path presetsPath, std::filesystem::path preferencesPath,
                       std::filesystem::path startingChainPath, Environment environment);
    // The program's environment. (Not a default argument: a nested type's member initializers
    // cannot be used there while the class is being defined.)
    InputCorrectionTab(std::filesystem::path presetsPath, std::filesystem::path preferencesPath,
                       std::filesystem::path startingChainPath);
    ~InputCorrectionTab();
    InputCorrectionTab(const InputCorrectionTab&) = delete;
    InputCorrectionTab& operator=(const InputCorrectionTab&) = delete;

    // --- frame ---
    // The state pass that starts every frame of the page; `uiBusy` is true while the UI library
    // holds an active item (the page passes it; tests pass false).
    void statePass(bool active, bool visible, bool uiBusy = false);
    // The page: state pass, then drawing (page file).
    void render(float width, float height, bool active, bool visible);
    double now() const { return frameHooks.now(); }

    // --- chain and undo ---
    void applyChain(const InputCorrectionPreset& preset);
    void storeChainInto(InputCorrectionPreset& preset) const;
    void applyStageOrder(const std::vector<std::int32_t>& order);
    ChainUndoState currentChainUndoState() const;
    void trackChainUndo(bool flush, bool interacting = false);
    void applyChainUndoState(const ChainUndoState& state);
    bool undo();
    bool redo();
    const UndoHistory& undoSteps() const;
    void refreshResponse();
    void toggleStage(std::int32_t stage);
    void updateStageSummaries();
    // Moves the stage at `from` to sit before position `to` (stage count = at the end); a move
    // onto its own place or the one after it changes nothing. True when the order changed.
    bool moveStage(std::size_t from, std::size_t to);

    // --- presets ---
    void selectPreset(int index);
    void requestPresetSwitch(int index);
    void resolvePendingSwitch(int answer);  // 0 save, 1 discard, 2 cancel
    bool isPresetDirty(int index) const;
    void markSelectedPresetChanged();
    bool saveSelectedPreset();
    bool saveLibrary();
    void loadLibrary();
    InputSaveShortcutResult saveForShortcut();
    void duplicatePreset(int index);
    void createPreset();
    void deletePreset(int index);
    void renamePreset(int index, const std::string& name);
    static std::string newPresetId();
    void updateSelectedPresetMark();
    // While no preset is selected, the chain being edited is written to "working_chain.json"
    // when it changed since the last write.
    void saveWorkingChain();
    // At start without a selected preset: the chain the user left is loaded, and whatever the
    // page then shows is sent to the microphone.
    void restoreWorkingChain();

    // --- publication ---
    // Publishes the chain (or a bypass) to the selected microphone at once; the status line tells
    // the outcome.
    void publishRuntime();
    Preset makeRuntimePreset(bool withAudition) const;
    void markPresetLive(int index);
    void liftLivePreset(const InputCorrectionPreset& preset);
    void setAuditionBand(int band);

    // --- microphones ---
    void setActive(bool active, bool visible);
    void updateDeviceDiscovery(bool enabled);
    void selectDevice(int index);
    void selectNoDevice();
    std::string selectedDeviceId() const;
    std::string deviceDisplayName() const;
    std::string selectedDeviceStatusText() const;
    int findDevice(const std::string& id) const;
    int presetUsingDevice(const std::string& id, int excluded) const;
    std::string firstFreeDevice() const;
    void refreshInputDevices();
    void refreshInputStatus(bool force, bool active);
    void applyDeviceChange(const std::function<void()>& change);
    void releaseDeviceFromPreset(int index, const std::string& displayName);
    bool statusPollingIsFast(double at) const;
    // The listed microphones and the page's selection among them.
    const input_correction::MicrophoneList& microphones() const { return *microphoneListRole; }
    // What the processing object last said about the selected microphone.
    const input_correction::MicrophoneStatus& microphoneStatus() const { return *microphoneStatusRole; }

    // --- endpoint tasks ---
    void startConfigureSelectedDevice(bool publishAfter);
    void startDetachSelectedDevice();
    void startConfigureAllMicrophones();
    void pollEndpointTask();
    // The task thread and what the page shows of the task under way or just finished.
    input_correction::EndpointTasks& endpointTasks() { return *endpointTasksRole; }
    const input_correction::EndpointTasks& endpointTasks() const { return *endpointTasksRole; }

    // --- loopback monitor and level meter ---
    void startLoopback();
    void stopLoopback();
    void pollLoopback();
    void setLoopbackButton(bool on);
    void startMeterProbe();
    void stopMeterProbe();
    void ensureMeterProbe();
    void refreshMeterLevels();
    void resetMeterLevels();
    void pauseMonitoringForEndpointTask();
    const input_correction::MeterLevels& meterLevels() const { return *meterLevelsRole; }
    // The loopback monitor's and the meter probe's threads and the loopback's status.
    input_correction::MicrophoneMonitors& monitoring() { return *monitoringRole; }
    const input_correction::MicrophoneMonitors& monitoring() const { return *monitoringRole; }

    // --- page helpers (page files) ---
    std::string graphTitle() const;
    // Files dropped from the desktop while the page is shown go to the soundboard pad under them.
    // The page's soundboard tile; null without a presets path.
    SoundboardTile* soundboard() const { return soundboardTile.get(); }
    SoundboardDropResult acceptSoundboardDrop(const std::vector<std::string>& filePaths, float x, float y);

    // --- the tab's parts (UI thread) ---
    // The chain being edited, the preset library and what the page's pointer does to the chain.
    input_correction::EditedChain& editedChain() { return *chainRole; }
    const input_correction::EditedChain& editedChain() const { return *chainRole; }
    input_correction::PresetLibrary& presetLibrary() { return *libraryRole; }
    const input_correction::PresetLibrary& presetLibrary() const { return *libraryRole; }
    input_correction::PageInteraction& pageInteraction() { return *interactionRole; }
    const input_correction::PageInteraction& pageInteraction() const { return *interactionRole; }

    LoggedStatus statusLine{"InputCorrection"};
    LoggedStatus failureStatus{"InputCorrection apply"};
    std::unique_ptr<AudioBackend> backend;
    std::unique_ptr<InputCorrectionPage> page;

private:
    // Publishes `runtime` (a bypass when null) to `endpointId` through the backend, now; a
    // publication that throws counts as refused.
    bool publishTo(const std::string& endpointId, const Preset* runtime);
    std::unique_ptr<InputCorrectionPresetStore> presetStore;  // none without a presets path
    std::unique_ptr<input_correction::ChainUndo> chainUndo;
    TabFrameHooks frameHooks;
    std::function<std::unique_ptr<AudioBackend>()> makeBackend;
    std::unique_ptr<input_correction::EditedChain> chainRole;
    std::unique_ptr<input_correction::PresetLibrary> libraryRole;
    std::unique_ptr<input_correction::PageInteraction> interactionRole;
    std::unique_ptr<input_correction::MicrophoneMonitors> monitoringRole;
    std::unique_ptr<input_correction::EndpointTasks> endpointTasksRole;
    std::unique_ptr<input_correction::MeterLevels> meterLevelsRole;
    std::unique_ptr<input_correction::MicrophoneStatus> microphoneStatusRole;
    std::unique_ptr<input_correction::MicrophoneList> microphoneListRole;
    std::unique_ptr<SoundboardTile> soundboardTile;  // none without a presets path
    std::unique_ptr<input_correction::WorkingChainFile> workingChainRole;

    void askFrameAfter(double seconds) const;
    std::string beginEndpointTask(InputEndpointTaskKind kind);
    void launchEndpointTask(std::function<EndpointConfigResult()> task);
    void finishConfigureAllMicrophones();
    void resetEndpointTaskState();
    friend class InputCorrectionPage;
};

}  // namespace zemb
