#include <chrono>
#include <exception>

#include "audio_backend/backend_factory.hpp"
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

namespace zemb {

namespace {

double steadySeconds() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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
    : chainUndoTracker(
          [](const ChainUndoState& a, const ChainUndoState& b) { return inputChainsNearlyEqual(a.chain, b.chain); },
          [](const ChainUndoState& a, const ChainUndoState& b) { return a.presetId == b.presetId; }, 0.35),
      clock(std::move(environment.clock)),
      requestFrameAfter(std::move(environment.requestFrameAfter)),
      wake(std::move(environment.wake)),
      makeBackend(std::move(environment.makeBackend)) {
    // Nothing is applied until an Apply or a live preset says otherwise.
    statusLine.set("Input correction not applied.");
    if (!clock) clock = steadySeconds;
    if (!makeBackend) makeBackend = [] { return createAudioBackend(); };
    if (!wake) wake = [] {};
    monitoringRole = std::make_unique<input_correction::MicrophoneMonitors>(std::move(environment.monitors), wake);
    endpointTasksRole = std::make_unique<input_correction::EndpointTasks>(wake);
    meterLevelsRole = std::make_unique<input_correction::MeterLevels>();
    microphoneStatusRole = std::make_unique<input_correction::MicrophoneStatus>();
    microphoneListRole = std::make_unique<input_correction::MicrophoneList>(std::move(environment.makeWatcher));

    backend = makeBackend();
    publicationQueue = std::make_unique<InputPublicationQueue>(environment.publishOnCallingThread, wake);
    refreshInputDevices();
    frequencyGrid = logFrequencyGrid(20.0f, 20000.0f, 768);

    const InputCorrectionPreset start =
        readStartingChain(startingChainPath.empty() ? nlohmann::json() : readJsonFile(startingChainPath));
    preampDb = start.preampDb;
    postAmpDb = start.postAmpDb;
    eqEnabled = start.eqEnabled;
    fxEnabled = start.fxEnabled;
    bands = start.bands;
    compressor = start.compressor;
    gate = start.gate;
    humRemoval = start.humRemoval;
    stageTiles = {makeTile(InputStageBands, "EQUALIZER", std::to_string(bands.size()) + " bands"),
                  makeTile(InputStageCompressor, "COMPRESSOR", "3.0:1"), makeTile(InputStageGate, "GATE", "-42 dB")};
    applyStageOrder(start.stageOrder);
    refreshResponse();

    workingChainRole = std::make_unique<input_correction::WorkingChainFile>();
    if (!presetsPath.empty()) {
        const std::filesystem::path& folderOf = preferencesPath.empty() ? presetsPath : preferencesPath;
        const std::filesystem::path soundboardSettingsPath = folderOf.parent_path() / "soundboard.json";
        workingChainRole =
            std::make_unique<input_correction::WorkingChainFile>(folderOf.parent_path() / "working_chain.json");
        soundboardTile = environment.makeSoundboardTile
                             ? environment.makeSoundboardTile(soundboardSettingsPath)
                             : std::make_unique<SoundboardTile>(soundboardSettingsPath, clock, requestFrameAfter, wake);
        presetStore = std::make_unique<InputCorrectionPresetStore>(InputCorrectionPresetStore{presetsPath, preferencesPath});
    }
    try {
        loadLibrary();
    } catch (const std::exception& error) {
        // A preset of the wrong shape: keep running with an empty library and say which file.
        presets.clear();
        savedPresetCopies.clear();
        unsavedPresetIds.clear();
        selectedPresetIndex = -1;
        const std::string file = presetStore ? presetStore->presetsPath.string() : std::string();
        statusLine.set("Could not read the input correction presets in " + file + ": " + error.what());
        // Never write over the file the user may still repair.
        presetStore.reset();
    }
    if (selectedPresetIndex >= 0 && selectedPresetIndex < static_cast<int>(presets.size()))
        selectPreset(selectedPresetIndex);
    restoreWorkingChain();
    page = std::make_unique<InputCorrectionPage>(*this);
}

InputCorrectionTab::~InputCorrectionTab() {
    saveWorkingChain();
    stopLoopback();
    monitoringRole->stopAllMeterProbes();
    endpointTasksRole->shutDown();
    if (auditionBand >= 0) {
        auditionBand = -1;
        publishRuntime();
    }
    if (publicationQueue) publicationQueue->finish();
}

void InputCorrectionTab::askFrameAfter(double seconds) const {
    if (requestFrameAfter) requestFrameAfter(seconds < 0.0 ? 0.0 : seconds);
}

void InputCorrectionTab::statePass(bool active, bool visible, bool uiBusy) {
    pollLoopback();
    setActive(active, visible);
    updateDeviceDiscovery(active && visible);
    pollEndpointTask();
    collectPublications();
    monitoringRole->joinFinishedMonitors();
    listHoveredBand = -1;
    bandsTileHovered = false;

    const double at = now();
    if (endpointTasksRole->running()) {
        askFrameAfter(0.1);
    } else if (active) {
        refreshInputStatus(false, active);
        askFrameAfter(statusPollingIsFast(at) ? 0.25 : 1.0);
    }

    if (endpointTasksRole->running()) {
        stopMeterProbe();
    } else if (active && meterLevelsRole->delayElapsed()) {
        ensureMeterProbe();
        if (meterLevelsRole->readDue(at)) {
            refreshMeterLevels();
            meterLevelsRole->markRead(at);
        }
        if (meterLevelsRole->report().valid) askFrameAfter(0.05);
    } else {
        stopMeterProbe();
    }

    updateStageSummaries();
    trackChainUndo(false, uiBusy || draggingBand);
    // A drag is written once it ends, not on every frame of it.
    if (!uiBusy && !draggingBand) saveWorkingChain();
    if (responseStale) {
        refreshResponse();
        responseStale = false;
    }
    updateSelectedPresetMark();
}

}  // namespace zemb
