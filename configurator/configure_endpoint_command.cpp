/*
 * Puts the APO classes into the effect slots of one audio endpoint, checks that the change took
 * hold and puts the old values back when it did not. configureEndpointCommand collects the old
 * values in one SlotConfigurationRecord, which feeds the registry writes, the rollback and the
 * JSON state document alike. A real run then stages the module, registers its classes under a
 * guard, shows a neutral runtime block through a lease, writes the slots, reloads audio and checks
 * the result. The state file is written next and the registration committed last, so an earlier
 * return leaves guard and lease to undo their parts when they are destroyed.
 */
#include "configurator/configure_endpoint_command.hpp"

#include "configurator/apo_classes.hpp"
#include "configurator/component_registration_guard.hpp"
#include "configurator/configurator_entry.hpp"
#include "configurator/endpoint_files.hpp"
#include "configurator/endpoint_key_access.hpp"
#include "configurator/endpoint_state_folder.hpp"
#include "configurator/self_test_command.hpp"
#include "configurator/slot_configuration.hpp"
#include "platform/files.hpp"
#include "platform/shared_file.hpp"
#include "platform/winpath.hpp"
#include "tallomir/windows/endpoint_effect_inspection.hpp"
#include "tallomir/windows/endpoint_platform/apo_module_staging.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/protected_files.hpp"
#include "tallomir/windows/runtime_control_block.hpp"
#include "tallomir/windows/runtime_control_file.hpp"
#include "tallomir/windows/runtime_control_writer.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

namespace tallomir::windows {
namespace {

using Json = nlohmann::json;

// Both rights, because the same handle reads the old values and writes the new ones.
constexpr std::uint32_t kKeyAccess = platform::KEY_QUERY_VALUE | platform::KEY_SET_VALUE;
// Six attempts have five pauses between them, so at most 5 × 650 = 3250 ms are spent waiting,
// besides the probes themselves.
constexpr int kProbeAttempts = 6;
constexpr std::uint32_t kProbePauseMs = 650;
constexpr std::string_view kEndpointClass = "{1D128F47-C151-425E-A388-153D958BBD7E}";

std::string_view directionWord(EndpointDirection direction) {
    return direction == EndpointDirection::Capture ? "Capture" : "Render";
}

std::string utf8Path(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The false turns parse exceptions off: damaged text gives a discarded value, which is not an
// object, so it ends as nullopt just like a missing file or a top-level array.
std::optional<Json> readJsonFile(const std::filesystem::path& path) {
    const auto text = platform::readFile(path);
    if (!text) return std::nullopt;
    Json document = Json::parse(*text, nullptr, false);
    if (!document.is_object()) return std::nullopt;
    return document;
}

// ---- The runtime control file held during the run ------------------------------------------

// Shows the neutral block while the endpoint is reconfigured and puts the block the file held
// back when the run ends, whichever way it ends.
class RuntimeControlLease {
public:
    // Each early return leaves view_ unmapped, so mapped() is false and the destructor writes
    // nothing. The held block is copied before the neutral one is published: the neutral one is
    // made from it, and the destructor needs it.
    explicit RuntimeControlLease(const std::filesystem::path& path) {
        auto file = platform::openSharedFile(path, platform::MapAccess::ReadWrite, true);
        if (!file) return;
        auto view = file->map(platform::MapAccess::ReadWrite);
        if (!view || !view->isMapped() || view->size() < kRuntimeBaseBytes) return;
        file_ = std::move(*file);
        view_ = std::move(*view);
        kept_ = copyRuntimeControlBlockFromView(view_.data(), view_.size());
        (void)publishMappedRecord(view_, makeNeutralControlBlock(kept_));
    }
    // Runs on success as well as on failure. The members are destroyed only after this body, so
    // the view can still be written here.
    ~RuntimeControlLease() {
        if (view_.isMapped()) (void)publishMappedRecord(view_, kept_);
    }
    // A second lease on the same view would put the kept block back as soon as the first of the
    // two died, while the endpoint is still being changed.
    RuntimeControlLease(const RuntimeControlLease&) = delete;
    RuntimeControlLease& operator=(const RuntimeControlLease&) = delete;
    bool mapped() const { return view_.isMapped(); }

private:
    platform::SharedFile file_;
    // Declared after file_, so it is destroyed first and the view is gone before the file closes.
    platform::MappedView view_;
    RuntimeControlBlock kept_ = initRuntimeControlBlock();
};

// ---- Load markers --------------------------------------------------------------------------

struct MarkerBaseline {
    std::string classId;
    ApoLoadMarker before;
};

// The marker as it was, with the file deleted so that only a load after the restart writes one.
void captureMarkerBaseline(std::vector<MarkerBaseline>& baselines, const std::string& endpointId,
                           const std::string& classId) {
    // The selected and the paired slot may share a class. A second pass would find the marker
    // already deleted and record that as its baseline.
    for (const auto& baseline : baselines)
        if (platform::winpath::equalsIgnoreCase(baseline.classId, classId)) return;
    ApoLoadMarker first = readApoLoadMarker(endpointId, classId);
    std::error_code ignored;
    std::filesystem::remove(loadReportPath(endpointId, classId), ignored);
    ApoLoadMarker second = readApoLoadMarker(endpointId, classId);
    // If the file is still there after the removal, the first reading is kept, so an old marker is
    // compared with itself. If it is gone, the baseline is the absent marker.
    baselines.push_back({classId, second.exists ? first : second});
}

// loadedClass names the last fresh marker looked at, even when that marker was not accepted.
struct MarkerCheck {
    bool accepted = false;
    std::string loadedClass;
};

// Skips classes without a fresh marker, copies each fresh one into `probe` and stops at the first
// accepted. If the selected class has a fresh but rejected marker and the paired class an accepted
// one, `probe` and loadedClass describe the paired class.
MarkerCheck checkMarkers(const std::vector<MarkerBaseline>& baselines, const std::string& endpointId, bool capture,
                         SharedStreamProbeResult& probe) {
    MarkerCheck check;
    for (const auto& baseline : baselines) {
        const auto marker = readApoLoadMarker(endpointId, baseline.classId);
        if (!isFreshLoadMarker(marker, baseline.before)) continue;
        probe.markerFresh = true;
        probe.markerInitialized = marker.initialized;
        probe.markerRuntimeMapped = marker.runtimeMapped;
        probe.markerLocked = marker.locked;
        probe.markerPassthroughOnly = marker.passthroughOnly;
        probe.markerProcessCalls = marker.processCalls;
        probe.markerSampleFormat = marker.sampleFormat;
        probe.markerProcessed = marker.processCalls != 0;
        check.loadedClass = baseline.classId;
        check.accepted = isAcceptedLoadMarker(marker, baseline.classId, capture);
        if (check.accepted) break;
    }
    return check;
}

const char* flag(bool value) { return value ? "true" : "false"; }

void printProbeFailure(std::ostream& errors, bool capture, const SharedStreamProbeResult& probe, bool verified,
                       const SlotSelection& slots) {
    errors << (capture ? "Endpoint capture probe failed at " : "Endpoint render probe failed at ") << probe.stage
           << " (" << formatHresult(probe.hresult) << ")";
    if (!probe.message.empty()) errors << ": " << probe.message;
    // The stream itself ran but the markers did not prove the load, so their fields are printed.
    // When the probe failed, its stage, code and message say enough.
    if (probe.success && !verified) {
        errors << ": TallomirAPO did not initialize for " << slots.selected.name
               << (slots.paired ? "/" + slots.paired->name : std::string()) << " (markerFresh=" << flag(probe.markerFresh)
               << ", initialized=" << flag(probe.markerInitialized) << ", runtimeMapped=" << flag(probe.markerRuntimeMapped)
               << ", locked=" << flag(probe.markerLocked) << ", processed=" << flag(probe.markerProcessed)
               << ", processCalls=" << probe.markerProcessCalls << ", passthroughOnly=" << flag(probe.markerPassthroughOnly)
               << ", moduleScan=" << flag(probe.apoModuleLoaded) << ")";
    }
    errors << "\n";
}

// ---- Putting the endpoint back -------------------------------------------------------------

// Writes the recorded values back through a freshly opened key; every write is tried.
bool rollbackEndpointChanges(const SlotConfigurationRecord& record, std::ostream& errors) {
    const auto opened = openEndpointKey(record.fxPath, platform::KEY_SET_VALUE, false, true, errors);
    if (!opened.key) return false;
    const auto& key = *opened.key;
    // Remembers a failed write without stopping: a half restored endpoint is better than one left
    // at the first error.
    bool ok = true;
    auto put = [&](const std::string& name, const RegistryValueSnapshot& value) {
        // A slot without a mode value has an empty name there and is passed over.
        if (!name.empty() && !writeRegistryValue(key, name, value)) ok = false;
    };
    put(record.slots.selected.valueName, record.previousSlotValue);
    put(record.slots.selected.modeValueName, record.previousModeValue);
    if (record.slots.paired) {
        put(record.slots.paired->valueName, record.previousPairedSlotValue);
        put(record.slots.paired->modeValueName, record.previousPairedModeValue);
    }
    for (const auto& entry : record.suppressed) {
        put(entry.slot.valueName, entry.previousValue);
        put(entry.slot.modeValueName, entry.previousMode);
    }
    put(std::string(disableSysFxPropertyName()), record.previousDisableSystemEffectsValue);
    // The flush stands left of the &&, so it runs even after a failed write and the values that
    // did go back reach the disk.
    return static_cast<bool>(platform::flushRegistryKey(key)) && ok;
}

// The writes of step "all" put back in place through the open key, in their fixed order, up to
// the given stage: 1 selected slot, 2 its mode, 3 paired slot, 4 its mode, 5 the cleared slots.
void putBackWrites(const platform::RegistryKey& key, const SlotConfigurationRecord& record, int upTo) {
    // `upTo` is the last stage that may have been written; 0 puts nothing back. Without a paired
    // slot, stages 3 and 4 do nothing. Results are dropped because the caller is already returning
    // an error code.
    const auto& selected = record.slots.selected;
    if (upTo >= 1) (void)writeRegistryValue(key, selected.valueName, record.previousSlotValue);
    if (upTo >= 2 && !selected.modeValueName.empty())
        (void)writeRegistryValue(key, selected.modeValueName, record.previousModeValue);
    if (record.slots.paired) {
        if (upTo >= 3) (void)writeRegistryValue(key, record.slots.paired->valueName, record.previousPairedSlotValue);
        if (upTo >= 4 && !record.slots.paired->modeValueName.empty())
            (void)writeRegistryValue(key, record.slots.paired->modeValueName, record.previousPairedModeValue);
    }
    // Covers all the cleared slots even if the run stopped halfway through them; rewriting the old
    // value of an untouched slot changes nothing.
    if (upTo >= 5) {
        for (const auto& entry : record.suppressed) {
            (void)writeRegistryValue(key, entry.slot.valueName, entry.previousValue);
            if (!entry.slot.modeValueName.empty())
                (void)writeRegistryValue(key, entry.slot.modeValueName, entry.previousMode);
        }
    }
}

// Writes the object into its slots and clears the others; 0, or the exit code after the values
// were put back and the services started.
int writeEndpointValues(const platform::RegistryKey& key, const SlotConfigurationRecord& record) {
    // The first argument is the last write that succeeded. A failed paired slot, for example,
    // gives fail(2, 18): the selected slot and its mode go back and the paired slot is left alone.
    // The services are started because the caller may have stopped them.
    auto fail = [&](int putBackUpTo, int code) {
        putBackWrites(key, record, putBackUpTo);
        (void)startAudioServices();
        return code;
    };
    const auto& selected = record.slots.selected;
    if (!writeRegistryValue(key, selected.valueName, slotValueForDescriptor(selected))) return fail(0, 18);
    if (!selected.modeValueName.empty() &&
        !writeRegistryValue(key, selected.modeValueName, defaultProcessingModeValue()))
        return fail(1, 19);
    if (const auto& paired = record.slots.paired) {
        if (!writeRegistryValue(key, paired->valueName, slotValueForDescriptor(*paired))) return fail(2, 18);
        if (!paired->modeValueName.empty() && !writeRegistryValue(key, paired->modeValueName, defaultProcessingModeValue()))
            return fail(3, 19);
    }
    // One failure here puts back stage 5, which means every slot. A mode value that cannot be
    // cleared does not end the run, since the slot it belongs to is already empty.
    for (const auto& entry : record.suppressed) {
        if (!writeRegistryValue(key, entry.slot.valueName, {})) return fail(5, 18);
        if (!entry.slot.modeValueName.empty()) (void)writeRegistryValue(key, entry.slot.modeValueName, {});
    }
    const std::string sysFx(disableSysFxPropertyName());
    // When this write fails the old value is still in place, so stage 5 is enough to undo the
    // rest.
    if (!writeRegistryValue(key, sysFx, dwordRegistryValue(0))) return fail(5, 23);
    // By now the system effects value has been written too, and putBackWrites does not cover it.
    // It is put back separately, and a second flush follows for the restored values.
    if (!platform::flushRegistryKey(key)) {
        putBackWrites(key, record, 5);
        (void)writeRegistryValue(key, sysFx, record.previousDisableSystemEffectsValue);
        (void)platform::flushRegistryKey(key);
        (void)startAudioServices();
        return 24;
    }
    return 0;
}

// ---- Retiring other endpoints --------------------------------------------------------------

void stripApoFromEndpointKey(const std::string& path, std::ostream& errors) {
    if (path.empty()) return;
    const auto opened = openEndpointKey(path, kKeyAccess, false, true, errors);
    if (!opened.key) return;
    for (const auto& slot : allEffectSlots()) {
        auto value = readRegistryValue(*opened.key, slot.valueName);
        // Slots that stripOwnClasses leaves unchanged are not written at all.
        if (!stripOwnClasses(value)) continue;
        (void)writeRegistryValue(*opened.key, slot.valueName, value);
        // The mode value goes only when nothing is left in the slot; a slot that still names
        // another class keeps its mode.
        if (!value.exists && !slot.modeValueName.empty()) (void)writeRegistryValue(*opened.key, slot.modeValueName, {});
    }
    (void)platform::flushRegistryKey(*opened.key);
}

void stripApoFromOtherEndpoints(EndpointDirection direction, const std::string& fxPath, std::ostream& errors) {
    const std::string root =
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\" + std::string(directionWord(direction));
    const auto key = platform::openRegistryKey(platform::RegistryHive::LocalMachine, root, platform::KEY_ENUMERATE_SUB_KEYS);
    if (!key) return;
    // Walks the subkeys by index until one can no longer be read, which is also how the end of the
    // list shows.
    for (std::uint32_t index = 0;; ++index) {
        const auto name = platform::enumerateRegistryKey(*key, index, 256);
        if (!name) break;
        const std::string path = root + "\\" + *name + "\\FxProperties";
        // The endpoint being configured is left out. The comparison ignores case because registry
        // key names do.
        if (!platform::winpath::equalsIgnoreCase(path, fxPath)) stripApoFromEndpointKey(path, errors);
    }
}

}  // namespace

// ---- Shared helpers ------------------------------------------------------------------------

bool isAcceptedLoadMarker(const ApoLoadMarker& marker, std::string_view classId, bool capture) {
    // All three stages must have been reached and the object must not be passing sound through
    // untouched.
    if (marker.passthroughOnly || !marker.initialized || !marker.runtimeMapped || !marker.locked) return false;
    // Normally the object must also have processed sound. The one exception is kEndpointClass on
    // render: with processCalls 0 it is accepted there, but on capture the same marker is refused.
    return marker.processCalls != 0 || (!capture && platform::winpath::equalsIgnoreCase(classId, kEndpointClass));
}

LoadMarkerSummary loadMarkerSummaryFromProbe(const SharedStreamProbeResult& probe) {
    return {probe.markerInitialized, probe.markerRuntimeMapped, probe.markerLocked, probe.markerPassthroughOnly,
            probe.markerProcessCalls, probe.markerSampleFormat};
}

// Only AUDCLNT_E_DEVICE_INVALIDATED is tried again, because WASAPI reports it when a device was
// removed or reconfigured, as may happen around a reload. Success or any other error ends the loop
// at once. The pause comes before each attempt but the first.
SharedStreamProbeResult runProbeWithRetry(SharedStreamProbeResult (*probe)(std::string_view),
                                          std::string_view endpointId, int attempts, std::uint32_t pauseMs) {
    SharedStreamProbeResult result;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        result = probe(endpointId);
        if (result.success || result.hresult != platform::AUDCLNT_E_DEVICE_INVALIDATED) break;
    }
    return result;
}

// Works in two passes: state files first, which hold the recorded values to restore, then the
// registry, which also reaches endpoints that have no state file.
void retireOtherEndpointStates(const std::string& endpointId, const std::string& fxPath, EndpointDirection direction,
                               std::ostream& errors) {
    const auto folder = dataRootPath() / kEndpointsFolder;
    const std::string marker = "\\MMDevices\\Audio\\" + std::string(directionWord(direction));
    std::error_code error;
    if (isEndpointStateFolderTrusted() && std::filesystem::is_directory(folder, error)) {
        // The paths are collected first because the loop below deletes files from the folder being
        // listed.
        std::vector<std::filesystem::path> files;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            std::error_code typeError;
            if (it->is_regular_file(typeError) && it->path().extension() == ".json") files.push_back(it->path());
        }
        for (const auto& file : files) {
            const auto document = readJsonFile(file);
            if (!document) continue;
            const auto id = document->find("endpointId");
            const auto path = document->find("endpointRegistryPath");
            // Without a non-empty id and a registry path the file cannot be tied to another
            // endpoint, so it is left alone, as is the file of the endpoint being configured.
            if (id == document->end() || !id->is_string() || id->get<std::string>().empty() ||
                id->get<std::string>() == endpointId || path == document->end() || !path->is_string())
                continue;
            const std::string& registryPath = path->get_ref<const std::string&>();
            // The separator after the direction makes it match as a whole path element, and either
            // kind of slash is accepted. A render run thus leaves the capture states alone.
            if (registryPath.find(marker + "\\") == std::string::npos && registryPath.find(marker + "/") == std::string::npos)
                continue;
            (void)restoreFromEndpointState(*document, errors);
            removeEndpointRuntimeFiles(id->get<std::string>());
            std::error_code ignored;
            // The state file goes last: if the run is interrupted before this, the next one still
            // finds it and repeats the restore.
            std::filesystem::remove(file, ignored);
        }
    }
    // Runs even when the state folder is missing or not trusted, since it needs only the registry.
    stripApoFromOtherEndpoints(direction, fxPath, errors);
}

// ---- The command ---------------------------------------------------------------------------

int configureEndpointCommand(const SlotConfigurationRequest& request, const std::filesystem::path& deployedModule,
                             std::ostream& output, std::ostream& errors) {
    const bool capture = request.direction == EndpointDirection::Capture;
    const std::string& endpointId = request.endpointId;
    if (!endpointExists(endpointId)) {
        errors << "Selected " << (capture ? "capture" : "render") << " endpoint was not found: " << endpointId << "\n";
        return 10;
    }
    std::error_code error;
    // Checked before anything is changed: a module that cannot create its classes must not be
    // named in the registry.
    if (deployedModule.empty() || !std::filesystem::is_regular_file(deployedModule, error) ||
        !createsEveryApoClass(deployedModule)) {
        errors << "TallomirAPO.dll is missing or its COM classes cannot load.\n";
        return 11;
    }
    const auto digest = sha256File(deployedModule);
    const auto dataRoot = dataRootPath();
    const std::string fxPath = fxPropertiesKeyPath(endpointId, request.direction);
    if (fxPath.empty()) return 12;
    // A dry run needs no elevation and skips this whole block. It opens the key for reading only
    // and returns before the staging.
    if (!request.dryRun) {
        if (!isProcessElevated()) {
            errors << "Administrator elevation is required.\n";
            return 15;
        }
        if (!isEndpointStateFolderTrusted()) {
            errors << kUntrustedEndpointStateFolder;
            return 22;
        }
        retireOtherEndpointStates(endpointId, fxPath, request.direction, errors);
    }

    auto opened = request.dryRun ? openEndpointKey(fxPath, platform::KEY_QUERY_VALUE, false, false, errors)
                                 : openEndpointKey(fxPath, kKeyAccess, true, true, errors);
    if (!opened.key) {
        errors << "Cannot open endpoint FxProperties (error " << opened.error << ").\n";
        return 13;
    }
    const platform::RegistryKey& key = *opened.key;

    // What the endpoint holds now, and what it held before the first configuration.
    SlotConfigurationRecord record;
    record.endpointId = endpointId;
    record.direction = std::string(directionWord(request.direction));
    record.fxPath = fxPath;
    // The registration names the staged copy of this library (see the header).
    record.modulePath = digest ? utf8Path(stagedApoModulePath(dataRoot, *digest)) : std::string();
    record.previousDisableSystemEffectsValue = readRegistryValue(key, disableSysFxPropertyName());
    // Nothing has been written to this endpoint's slots yet, so a refusal here needs no rollback.
    const auto selection =
        selectEffectSlots(request.slots, capture ? captureEffectSlots() : renderEffectSlots());
    if (!selection) {
        errors << "Every requested effect slot is occupied by a vendor APO; Tallomir did not overwrite it.\n";
        return 14;
    }
    record.slots = *selection;
    const auto& selected = record.slots.selected;
    record.previousSlotValue = readRegistryValue(key, selected.valueName);
    // For a slot without a mode value the record keeps its default snapshot, and the later steps
    // skip the empty name.
    if (!selected.modeValueName.empty()) record.previousModeValue = readRegistryValue(key, selected.modeValueName);
    if (const auto& paired = record.slots.paired) {
        record.previousPairedSlotValue = readRegistryValue(key, paired->valueName);
        if (!paired->modeValueName.empty()) record.previousPairedModeValue = readRegistryValue(key, paired->modeValueName);
    }
    // Records every other slot that holds a value, whoever put it there, because
    // writeEndpointValues clears these so that only the chosen slots stay filled. Slots without a
    // value are not recorded and so never touched.
    for (const auto& slot : allEffectSlots()) {
        if (slot.name == selected.name || (record.slots.paired && slot.name == record.slots.paired->name)) continue;
        auto value = readRegistryValue(key, slot.valueName);
        if (!value.exists) continue;
        EffectSlotDescriptor cleared = slot;
        cleared.clsid.clear();
        record.suppressed.push_back({cleared, std::move(value),
                                     slot.modeValueName.empty() ? RegistryValueSnapshot{}
                                                                : readRegistryValue(key, slot.modeValueName)});
    }
    // If the slot already names our class, this is a repeated run and the values just read are our
    // own. The first run's file still knows what was there before; without it a later restore
    // would bring back the configured state. The file is read only from a trusted folder because
    // its values may go back into the registry.
    if (valueNamesClass(record.previousSlotValue, selected.clsid) && isEndpointStateFolderTrusted()) {
        if (const auto existing = readJsonFile(endpointStateFilePath(endpointId))) keepFirstPreviousValues(record, *existing);
    }
    // Has to come before the document is built, since the document is made from the record:
    // neither a rollback nor a later restore should put our own classes back.
    stripOwnClassesFromRecord(record);
    Json document = buildEndpointStateDocument(record, request.dryRun);
    if (request.dryRun) {
        output << document.dump(2) << "\n" << std::flush;
        return 0;
    }

    // From here on the guard rolls the registration back unless it is committed, and the lease
    // puts the runtime block back.
    const auto staged = stageApoModule(deployedModule, dataRoot, {});
    // The document already holds the path worked out from the digest, so the staged copy must be
    // that very file. A failed hash left modulePath empty, and the run ends here.
    if (staged.status != ApoStageStatus::Staged || utf8Path(staged.stagedPath) != record.modulePath) {
        errors << "Failed to register Tallomir APO classes.\n";
        return 16;
    }
    ComponentRegistrationGuard guard(staged.stagedPath, apoClassDescriptions(), std::string(), 0, 0);
    // Only these two states let the run go on, since the slots are about to name these classes.
    // Any other outcome returns before the endpoint is touched.
    if (guard.state().state != ComponentRegistrationState::Current &&
        guard.state().state != ComponentRegistrationState::Refreshed) {
        errors << "Failed to register Tallomir APO classes.\n";
        return 16;
    }
    // The lease below opens this file, so it must be prepared first.
    if (!prepareEndpointRuntimeFile(runtimeControlFilePath(endpointId), dataRoot / kLoadsFolder)) return 17;
    RuntimeControlLease lease(runtimeControlFilePath(endpointId));
    if (!lease.mapped()) return 27;
    // Exclusive-mode streams bypass the audio engine and with it the effects in these slots.
    if (!disableExclusiveMode(endpointId, request.direction)) {
        errors << "Failed to update endpoint device options. " << "Exclusive mode was not disabled.\n";
        return 26;
    }
    // A plain render run stops the services, writes, and starts them again. Capture and the legacy
    // reload write while audio runs and then restart only the engine service.
    const bool fullServiceRestart = !capture && !request.legacyReload;
    // A failed stop may have taken down part of the services, so they are started again. No slot
    // has been written yet.
    if (fullServiceRestart && !stopAudioServices()) {
        (void)startAudioServices();
        return 20;
    }
    // writeEndpointValues has already undone its writes and started the services, so its code is
    // passed on as it is.
    if (const int failed = writeEndpointValues(key, record); failed != 0) return failed;
    // The engine reloads the endpoint and the check opens the key afresh: no handle of ours stays
    // on it through the restart.
    opened.key.reset();

    // Must stand before the restart: it deletes the old markers, and taken later it could delete
    // the one the reloaded engine has just written.
    std::vector<MarkerBaseline> baselines;
    captureMarkerBaseline(baselines, endpointId, selected.clsid);
    if (record.slots.paired) captureMarkerBaseline(baselines, endpointId, record.slots.paired->clsid);

    const bool reloaded = fullServiceRestart ? startAudioServices() : restartAudioEngineService();
    // An endpoint that does not come back is left to the check below to judge.
    if (reloaded) (void)waitForEndpointBack(endpointId);
    if (!reloaded) {
        (void)rollbackEndpointChanges(record, errors);
        (void)startAudioServices();
        errors << "Audio engine restart failed; endpoint changes were rolled back.\n";
        return 20;
    }
    // The values go back before the restart, so that the engine reads the old ones when it comes
    // up. The restart is of the same kind as the reload. Registration and runtime block are undone
    // by their owners when the command returns.
    auto rollBack = [&](int code) {
        (void)rollbackEndpointChanges(record, errors);
        (void)(fullServiceRestart ? restartAudioServices() : restartAudioEngineService());
        return code;
    };

    // The check: capture and the legacy reload prove the load by a probe; the plain render
    // reload checks the values the audio system kept.
    if (fullServiceRestart) {
        const auto check = openEndpointKey(fxPath, kKeyAccess, false, true, errors);
        if (!check.key) return rollBack(21);
        // Reads what is there after the restart rather than trusting the earlier write, as the
        // audio system may have changed it.
        const auto slotNow = readRegistryValue(*check.key, selected.valueName);
        const bool names = valueNamesClass(slotNow, selected.clsid);
        // If the slot kept the class but system effects are disabled again, the 0 is written once
        // more. The read below then decides: still disabled means rollback with 21.
        if (names && systemEffectsDisabled(readRegistryValue(*check.key, disableSysFxPropertyName()))) {
            (void)writeRegistryValue(*check.key, disableSysFxPropertyName(), dwordRegistryValue(0));
            (void)platform::flushRegistryKey(*check.key);
        }
        if (!names || systemEffectsDisabled(readRegistryValue(*check.key, disableSysFxPropertyName()))) return rollBack(21);
    } else {
        SharedStreamProbeResult probe;
        // Only capture skips the probe on request. A render run with skipLoadVerify still probes,
        // but a failure is then just printed and recorded.
        const bool probed = !(capture && request.skipLoadVerify);
        MarkerCheck markers;
        if (probed) {
            probe = runProbeWithRetry(capture ? runSharedCaptureProbe : runSharedRenderProbe, endpointId, kProbeAttempts,
                                      kProbePauseMs);
            // Markers count only after a stream has run; otherwise `markers` keeps its defaults
            // and the load stays unverified.
            if (probe.success) markers = checkMarkers(baselines, endpointId, capture, probe);
        }
        const bool verified =
            probe.markerFresh && probe.markerInitialized && probe.markerRuntimeMapped && markers.accepted;
        bool bypassed = request.skipLoadVerify;
        if (probed && !(probe.success && verified)) {
            printProbeFailure(errors, capture, probe, verified, record.slots);
            // With skipLoadVerify the run continues, and the document records that the load was
            // not verified.
            if (!request.skipLoadVerify) return rollBack(25);
        }
        // For capture, bypassed simply repeats the request. For render it is true only if the
        // check was waived and really failed: a render run with skipLoadVerify whose load is
        // verified records false.
        if (!capture) bypassed = request.skipLoadVerify && !(probe.success && verified);
        document["verificationBypassed"] = bypassed;
        document["verifiedApoLoaded"] = verified;
        document["loadMarkerFresh"] = probe.markerFresh;
        writeLoadMarkerFields(document, loadMarkerSummaryFromProbe(probe));
        // Without a fresh marker this names the path for the selected class, where one was
        // expected.
        document["loadMarkerPath"] =
            utf8Path(loadReportPath(endpointId, markers.loadedClass.empty() ? selected.clsid : markers.loadedClass));
        document["loadedApoClsid"] = markers.loadedClass;
        document["moduleScanApoLoaded"] = probe.apoModuleLoaded;

        if (!capture) {
            auto check = openEndpointKey(fxPath, kKeyAccess, false, true, errors);
            if (!check.key || !valueNamesClass(readRegistryValue(*check.key, selected.valueName), selected.clsid))
                return rollBack(21);
            // The value is set to 0 and a second probe runs a stream, so that the audio system has
            // its chance to change it again before the key is opened afresh and read.
            if (systemEffectsDisabled(readRegistryValue(*check.key, disableSysFxPropertyName()))) {
                (void)writeRegistryValue(*check.key, disableSysFxPropertyName(), dwordRegistryValue(0));
                (void)platform::flushRegistryKey(*check.key);
                (void)runProbeWithRetry(runSharedRenderProbe, endpointId, kProbeAttempts, kProbePauseMs);
                check = openEndpointKey(fxPath, kKeyAccess, false, true, errors);
                if (!check.key) return rollBack(21);
                if (!systemEffectsDisabled(readRegistryValue(*check.key, disableSysFxPropertyName()))) {
                    (void)writeRegistryValue(*check.key, disableSysFxPropertyName(), dwordRegistryValue(0));
                    (void)platform::flushRegistryKey(*check.key);
                } else if (!request.skipLoadVerify) {
                    return rollBack(25);
                } else {
                    // The fields above come from the first probe and no longer hold now that the
                    // effects stayed disabled, so both are overwritten.
                    document["verificationBypassed"] = true;
                    document["verifiedApoLoaded"] = false;
                }
            }
        }
    }

    // The file from before is kept, so that a registration that cannot be committed leaves no
    // state file describing values the rollback just took away.
    const auto stateFile = endpointStateFilePath(endpointId);
    // Must be read before the write below replaces the file.
    const auto stateBefore = platform::readFile(stateFile);
    // Written before the commit, so that a committed registration has its state file; if the write
    // fails, everything can still be rolled back.
    if (!ensureEndpointStateFolder() || !writeTextFileWithRetry(stateFile, document.dump(2), 10, 20))
        return rollBack(22);
    if (!commitComponentRegistration(guard)) {
        // The commit call can fail although the guard reports itself committed. The classes then
        // stay registered, so the values and the state file stay as well; the exit code is 16
        // either way.
        if (!guard.committed()) {
            (void)rollbackEndpointChanges(record, errors);
            std::error_code ignored;
            // The earlier text goes back if there was one; otherwise the new file is removed.
            if (stateBefore) (void)writeTextFileWithRetry(stateFile, *stateBefore, 10, 20);
            else std::filesystem::remove(stateFile, ignored);
        }
        return 16;
    }
    // On return the lease puts the kept runtime block back, which ends the neutral phase for the
    // endpoint just configured.
    return 0;
}

}  // namespace tallomir::windows
