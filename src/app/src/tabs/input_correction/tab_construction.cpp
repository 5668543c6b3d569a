/*
 * Builds the microphone correction tab, drives it once per pass and shuts it down. Construction
 * creates the helper roles, scans the input devices, applies the starting chain, then loads the
 * preset library and the saved working chain, and hands the tab to its page last. A state pass
 * first collects finished background work, then decides how soon status and meters are read again,
 * and ends by saving the chain and refreshing its response. The roles are held by pointer, so one
 * must be created before the first call that uses it.
 */
#include <chrono>
#include <exception>

#include "audio_backend/backend_factory.hpp"
#include "graph/microphone_presets.hpp"
#include "autoeq/curve_math.hpp"
#include "logging/logger.hpp"
#include "storage/json_files.hpp"
#include "tabs/input_correction/input_correction_page.hpp"
#include "tabs/input_correction/endpoint_tasks.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"
#include "tabs/input_correction/microphone_list.hpp"
#include "tabs/input_correction/microphone_status.hpp"
#include "tabs/input_correction/meter_levels.hpp"
#include "tabs/input_correction/microphone_monitors.hpp"
#include "tabs/input_correction/soundboard_tile.hpp"
#include "tabs/input_correction/working_chain_file.hpp"
#include "tabs/input_correction/chain_undo.hpp"
#include "tabs/input_correction/edited_chain.hpp"
#include "tabs/input_correction/page_interaction.hpp"
#include "tabs/input_correction/preset_library.hpp"

namespace zemb {

namespace {

InputCorrectionTab::StageTile makeTile(std::int32_t stage, const char* title, std::string summary) {
    return {stage, title, std::move(summary), true};
}

}  // namespace

InputCorrectionTab::InputCorrectionTab(std::filesystem::path presetsPath, std::filesystem::path preferencesPath,
                                       std::filesystem::path startingChainPath)
    : InputCorrectionTab(std::move(presetsPath), std::move(preferencesPath), std::move(startingChainPath),
                         Environment()) {}

InputCorrectionTab::InputCorrectionTab(std::filesystem::path presetsPath, std::filesystem::path preferencesPath,
                                       std::filesystem::path startingChainPath, Environment environment)
    : chainUndo(std::make_unique<input_correction::ChainUndo>()),
      frameHooks(std::move(environment.clock), std::move(environment.requestFrameAfter),
                 environment.wake ? std::move(environment.wake) : std::function<void()>([] {})),
      makeBackend(std::move(environment.makeBackend)),
      chainRole(std::make_unique<input_correction::EditedChain>()),
      libraryRole(std::make_unique<input_correction::PresetLibrary>()),
      interactionRole(std::make_unique<input_correction::PageInteraction>()) {
    // Nothing is applied until an Apply or a live preset says otherwise.
    statusLine.set("Input correction not applied.");
    // An environment without a factory gets the platform backend. This has to be settled before
    // the device scan below, which also calls the factory whenever no backend exists.
    if (!makeBackend) makeBackend = [] { return createAudioBackend(); };
    const std::function<void()>& wake = frameHooks.waker();
    monitoringRole = std::make_unique<input_correction::MicrophoneMonitors>(std::move(environment.monitors), wake);
    endpointTasksRole = std::make_unique<input_correction::EndpointTasks>(wake);
    meterLevelsRole = std::make_unique<input_correction::MeterLevels>();
    microphoneStatusRole = std::make_unique<input_correction::MicrophoneStatus>();
    microphoneListRole = std::make_unique<input_correction::MicrophoneList>(std::move(environment.makeWatcher));

    // The scan goes through the microphone list and status roles, which is why both are created
    // above it.
    backend = makeBackend();
    refreshInputDevices();
    editedChain().frequencyGrid() = logFrequencyGrid(20.0f, 20000.0f, 768);

    // With no path the reader is given a null JSON value, so the starting settings are then
    // whatever it supplies for missing input.
    const InputCorrectionPreset start =
        readStartingChain(startingChainPath.empty() ? nlohmann::json() : readJsonFile(startingChainPath));
    editedChain().preampDb() = start.preampDb;
    editedChain().postAmpDb() = start.postAmpDb;
    editedChain().eqEnabled() = start.eqEnabled;
    editedChain().fxEnabled() = start.fxEnabled;
    editedChain().bands() = start.bands;
    editedChain().compressor() = start.compressor;
    editedChain().gate() = start.gate;
    editedChain().humRemoval() = start.humRemoval;
    // Only the band count is taken from the loaded chain here. The compressor and gate texts are
    // fixed placeholders, and the state pass calls for new summaries each time. The tiles are in
    // place before the stored stage order is applied.
    editedChain().stageTiles() = {
        makeTile(InputStageBands, "EQUALIZER", std::to_string(editedChain().bands().size()) + " bands"),
        makeTile(InputStageCompressor, "COMPRESSOR", "3.0:1"), makeTile(InputStageGate, "GATE", "-42 dB")};
    applyStageOrder(start.stageOrder);
    refreshResponse();

    // A file object without a path stands in when there is no presets path, so later restore and
    // save calls always have an object to work on.
    workingChainRole = std::make_unique<input_correction::WorkingChainFile>();
    if (!presetsPath.empty()) {
        // The side files sit next to the preferences, or next to the presets if no preferences
        // path is given. With preferences at data/prefs.json they become data/soundboard.json and
        // data/working_chain.json.
        const std::filesystem::path& folderOf = preferencesPath.empty() ? presetsPath : preferencesPath;
        const std::filesystem::path soundboardSettingsPath = folderOf.parent_path() / "soundboard.json";
        workingChainRole =
            std::make_unique<input_correction::WorkingChainFile>(folderOf.parent_path() / "working_chain.json");
        if (environment.makeSoundboardTile) soundboardTile = environment.makeSoundboardTile(soundboardSettingsPath);
        presetStore = std::make_unique<InputCorrectionPresetStore>(InputCorrectionPresetStore{presetsPath, preferencesPath});
    }
    try {
        loadLibrary();
    } catch (const std::exception& error) {
        // A preset of the wrong shape: keep running with an empty library and say which file.
        presetLibrary().presets().clear();
        // Loading can throw halfway, so the copies, the unsaved marks and the index are reset
        // along with the presets. An index of -1 also makes the selection below be skipped.
        presetLibrary().savedPresetCopies().clear();
        presetLibrary().unsavedPresetIds().clear();
        presetLibrary().selectedPresetIndex() = -1;
        // The path is read for the message before the store that holds it is dropped.
        const std::string file = presetStore ? presetStore->presetsPath.string() : std::string();
        statusLine.set("Could not read the input correction presets in " + file + ": " + error.what());
        // Never write over the file the user may still repair.
        presetStore.reset();
    }
    if (presetLibrary().selectedPresetIndex() >= 0 &&
        presetLibrary().selectedPresetIndex() < static_cast<int>(presetLibrary().presets().size()))
        selectPreset(presetLibrary().selectedPresetIndex());
    // Runs after the preset is selected, so what it restores lands on top of the preset's values
    // instead of being replaced by them.
    restoreWorkingChain();
    page = std::make_unique<InputCorrectionPage>(*this);
}

// The working chain is saved first, while everything is still up. Monitors, probes and the
// endpoint task are stopped before the members they use go away. An audition still in progress is
// cleared and published, so the microphone is not left with it.
InputCorrectionTab::~InputCorrectionTab() {
    saveWorkingChain();
    stopLoopback();
    monitoringRole->stopAllMeterProbes();
    endpointTasksRole->shutDown();
    if (pageInteraction().auditionBand() >= 0) {
        pageInteraction().auditionBand() = -1;
        publishRuntime();
    }
}

void InputCorrectionTab::askFrameAfter(double seconds) const { frameHooks.requestFrameAfter(seconds); }

void InputCorrectionTab::statePass(bool active, bool visible, bool uiBusy) {
    pollLoopback();
    setActive(active, visible);
    updateDeviceDiscovery(active && visible);
    pollEndpointTask();
    monitoringRole->joinFinishedMonitors();
    // Hover marks last for one pass: whatever is hovered has to set them again after this point.
    pageInteraction().listHoveredBand() = -1;
    pageInteraction().listHoverOnValueField() = false;
    pageInteraction().bandsTileHovered() = false;

    const double at = now();
    // While a task runs, a frame every 0.1 s keeps its progress moving and no status is read.
    // Otherwise the next frame follows the interval that the status refresh itself uses, 0.25 s or
    // 1 s.
    if (endpointTasksRole->running()) {
        askFrameAfter(0.1);
    } else if (active) {
        refreshInputStatus(false, active);
        askFrameAfter(statusPollingIsFast(at) ? 0.25 : 1.0);
    }

    // The meter probe is closed for as long as a task is working on the endpoint.
    if (endpointTasksRole->running()) {
        stopMeterProbe();
    } else if (shouldPollLevelMeters(active) && meterLevelsRole->delayElapsed()) {
        ensureMeterProbe();
        if (meterLevelsRole->readDue(at)) {
            refreshMeterLevels();
            meterLevelsRole->markRead(at);
        }
        // While the object reports levels the meters follow them about twenty times a second.
        if (meterLevelsRole->report().valid) askFrameAfter(0.05);
    } else {
        stopMeterProbe();
    }

    updateStageSummaries();
    trackChainUndo(false, uiBusy || pageInteraction().draggingBand());
    // A drag is written once it ends, not on every frame of it.
    if (!uiBusy && !pageInteraction().draggingBand()) saveWorkingChain();
    // Edits only mark the response as stale, so several of them in one pass cost a single
    // recomputation.
    if (editedChain().responseStale()) {
        refreshResponse();
        editedChain().responseStale() = false;
    }
    updateSelectedPresetMark();
}

}  // namespace zemb
