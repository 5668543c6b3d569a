/*
 * Keeps the preset library in step with the chain being edited, the microphone list and the stored
 * file. Each preset exists twice: a working copy that follows the edits, and a saved copy that is
 * what saveLibrary writes for the chain. The set of unsaved ids tells where the two differ.
 * Selecting a preset gives it a microphone, takes that microphone from any other preset, marks it
 * live, writes the library and applies its chain. Creating, duplicating and deleting keep the
 * selected index pointing at the right preset while the list shifts.
 */
#include <algorithm>
#include <atomic>
#include <chrono>

#include "logging/logger.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"
#include "tabs/input_correction/microphone_list.hpp"
#include "tabs/input_correction/microphone_status.hpp"
#include "tabs/input_correction/page_interaction.hpp"
#include "tabs/input_correction/chain_undo.hpp"
#include "tabs/input_correction/preset_library.hpp"

namespace zemb {

namespace {

// The count is cast to int so that an index of -1, meaning no selection, is compared as a signed
// number. With count 0 no index is valid.
bool validPresetIndex(int index, std::size_t count) { return index >= 0 && index < static_cast<int>(count); }

}  // namespace

// The counter keeps ids apart within one run even when two are made on the same clock tick; the
// clock part tells them from ids of an earlier run, whose counter also began at 1. The third id at
// clock value 5000 is "icp-3-5000".
std::string InputCorrectionTab::newPresetId() {
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t value = ++counter;
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    return "icp-" + std::to_string(value) + "-" + std::to_string(nanos);
}

void InputCorrectionTab::loadLibrary() {
    if (!presetStore) return;
    InputCorrectionLibrary library = readInputCorrectionLibrary(*presetStore);
    std::vector<InputCorrectionPreset> loaded;
    for (const nlohmann::json& object : library.presets) loaded.push_back(readInputCorrectionPreset(object));
    presetLibrary().presets() = std::move(loaded);
    presetLibrary().livePresetByDevice() = library.livePresetByDevice;
    // A stored width that is not positive leaves the current width alone, while a strip height
    // that is not positive becomes 0.
    if (library.presetColumnWidth > 0.0f) pageInteraction().presetColumnWidth() = library.presetColumnWidth;
    pageInteraction().tileStripHeight() = library.tileStripHeight > 0.0f ? library.tileStripHeight : 0.0f;
    // The saved copies are rebuilt from the presets just read and the unsaved marks cleared, so
    // every loaded preset starts out unchanged.
    presetLibrary().savedPresetCopies().clear();
    for (const InputCorrectionPreset& preset : presetLibrary().presets())
        presetLibrary().savedPresetCopies()[preset.id] = preset;
    presetLibrary().unsavedPresetIds().clear();
    // The first preset is the fallback when no id matches the stored active one, and -1 stands for
    // an empty library. Only the index is set here; the chain is not applied.
    presetLibrary().selectedPresetIndex() = presetLibrary().presets().empty() ? -1 : 0;
    for (int i = 0; i < static_cast<int>(presetLibrary().presets().size()); ++i)
        if (presetLibrary().presets()[static_cast<std::size_t>(i)].id == library.activePresetId)
            presetLibrary().selectedPresetIndex() = i;
}

// Writes the library without committing unsaved chain edits. The chain comes from the saved copy,
// while name, device and colours come from the working copy, since those take effect without a
// save. A preset renamed while its EQ has unsaved edits is written with the new name and the old
// EQ.
bool InputCorrectionTab::saveLibrary() {
    if (!presetStore) return false;
    InputCorrectionLibrary library;
    library.presets = nlohmann::json::array();
    for (const InputCorrectionPreset& working : presetLibrary().presets()) {
        const auto saved = presetLibrary().savedPresetCopies().find(working.id);
        // A preset without a saved copy is written as it stands.
        InputCorrectionPreset stored = saved != presetLibrary().savedPresetCopies().end() ? saved->second : working;
        stored.name = working.name;
        stored.deviceId = working.deviceId;
        stored.deviceName = working.deviceName;
        stored.noDevice = working.noDevice;
        stored.indicatorColorA = working.indicatorColorA;
        stored.indicatorColorB = working.indicatorColorB;
        library.presets.push_back(writeInputCorrectionPreset(stored));
    }
    if (validPresetIndex(presetLibrary().selectedPresetIndex(), presetLibrary().presets().size()))
        library.activePresetId =
            presetLibrary().presets()[static_cast<std::size_t>(presetLibrary().selectedPresetIndex())].id;
    library.livePresetByDevice = presetLibrary().livePresetByDevice();
    library.presetColumnWidth = pageInteraction().presetColumnWidth();
    library.tileStripHeight = pageInteraction().tileStripHeight();
    return writeInputCorrectionLibrary(*presetStore, library);
}

bool InputCorrectionTab::saveSelectedPreset() {
    if (!validPresetIndex(presetLibrary().selectedPresetIndex(), presetLibrary().presets().size())) return false;
    InputCorrectionPreset& preset =
        presetLibrary().presets()[static_cast<std::size_t>(presetLibrary().selectedPresetIndex())];
    // The chain goes into the working preset first and from there into the saved copy, because
    // saveLibrary reads chains from the saved copies. Calling it earlier would write the old
    // chain.
    storeChainInto(preset);
    presetLibrary().savedPresetCopies()[preset.id] = preset;
    presetLibrary().unsavedPresetIds().erase(preset.id);
    return saveLibrary();
}

// Answers 1 when unsaved changes were written, 2 when there was no selected preset or nothing had
// changed, and 3 when the write failed, together with what could not be saved. An unchanged preset
// is still written.
InputSaveShortcutResult InputCorrectionTab::saveForShortcut() {
    if (!validPresetIndex(presetLibrary().selectedPresetIndex(), presetLibrary().presets().size())) return {2, {}, {}};
    // Read before saving, because saveSelectedPreset removes the unsaved mark.
    const bool hadChanges =
        presetLibrary().unsavedPresetIds().count(
            presetLibrary().presets()[static_cast<std::size_t>(presetLibrary().selectedPresetIndex())].id) > 0;
    if (saveSelectedPreset()) return {hadChanges ? 1 : 2, {}, {}};
    logging::write(LogLevel::Error, "input-correction", "Ctrl+S could not save the preset library");
    return {3, "the preset", {}};
}

bool InputCorrectionTab::isPresetDirty(int index) const {
    return validPresetIndex(index, presetLibrary().presets().size()) &&
           presetLibrary().unsavedPresetIds().count(presetLibrary().presets()[static_cast<std::size_t>(index)].id) > 0;
}

// Marks the preset without comparing it to its saved copy, and stores the chain in the working
// preset so that a later switch or duplicate finds the edits there. updateSelectedPresetMark is
// the one that compares.
void InputCorrectionTab::markSelectedPresetChanged() {
    if (!validPresetIndex(presetLibrary().selectedPresetIndex(), presetLibrary().presets().size())) return;
    InputCorrectionPreset& preset =
        presetLibrary().presets()[static_cast<std::size_t>(presetLibrary().selectedPresetIndex())];
    storeChainInto(preset);
    presetLibrary().unsavedPresetIds().insert(preset.id);
}

void InputCorrectionTab::updateSelectedPresetMark() {
    if (!validPresetIndex(presetLibrary().selectedPresetIndex(), presetLibrary().presets().size())) return;
    const std::string& id =
        presetLibrary().presets()[static_cast<std::size_t>(presetLibrary().selectedPresetIndex())].id;
    const auto saved = presetLibrary().savedPresetCopies().find(id);
    if (saved == presetLibrary().savedPresetCopies().end()) return;
    // The edited chain is laid over the saved copy, so both sides share name, device and colours
    // and only the chain can differ. An edit taken back to the saved values therefore clears the
    // mark again.
    InputCorrectionPreset edited = saved->second;
    storeChainInto(edited);
    if (writeInputCorrectionPreset(edited) != writeInputCorrectionPreset(saved->second))
        presetLibrary().unsavedPresetIds().insert(id);
    else
        presetLibrary().unsavedPresetIds().erase(id);
}

void InputCorrectionTab::selectPreset(int index) {
    if (!validPresetIndex(index, presetLibrary().presets().size())) return;
    InputCorrectionPreset& preset = presetLibrary().presets()[static_cast<std::size_t>(index)];
    // A preset without a microphone gets one on selection, unless noDevice says it is meant to
    // have none. The microphone selected in the list is used if no other preset has it, otherwise
    // the first free one.
    if (preset.deviceId.empty() && !preset.noDevice && !microphoneListRole->entries().empty()) {
        // The list's selected index may lie outside the entries; with three entries, -1 becomes 0
        // and 5 becomes 2.
        const int chosen = std::clamp(microphoneListRole->selectedIndex(), 0,
                                      static_cast<int>(microphoneListRole->entries().size()) - 1);
        const std::string& entryId = microphoneListRole->entries()[static_cast<std::size_t>(chosen)].id;
        const std::string candidate = presetUsingDevice(entryId, index) < 0 ? entryId : firstFreeDevice();
        // When the candidate is not in the list, the preset stays without a device.
        if (const int found = findDevice(candidate); found >= 0) {
            preset.deviceId = microphoneListRole->entries()[static_cast<std::size_t>(found)].id;
            preset.deviceName = microphoneListRole->entries()[static_cast<std::size_t>(found)].name;
        }
    }
    // A microphone belongs to one preset at a time, so another holder is released before this one
    // takes over. The name passed along is the listed one, or the preset's stored name when the
    // device is not listed now.
    if (const int other = presetUsingDevice(preset.deviceId, index); other >= 0) {
        const int listed = findDevice(preset.deviceId);
        const std::string name =
            listed >= 0 ? microphoneListRole->entries()[static_cast<std::size_t>(listed)].name : preset.deviceName;
        releaseDeviceFromPreset(other, name);
    }
    // The preset index and the microphone selection change inside one device change, so both move
    // together. A preset whose device is not listed leaves the microphone selection as it was.
    applyDeviceChange([this, index] {
        presetLibrary().selectedPresetIndex() = index;
        if (const int listed = findDevice(presetLibrary().presets()[static_cast<std::size_t>(index)].deviceId);
            listed >= 0)
            microphoneListRole->select(listed);
    });
    // Marked before saving, so the file written next already holds the new live entry.
    markPresetLive(index);
    saveLibrary();
    microphoneStatusRole->forgetLastRead();
    // The chain is applied from a copy, so changes to the preset list during the call cannot alter
    // its argument.
    const InputCorrectionPreset chain = presetLibrary().presets()[static_cast<std::size_t>(index)];
    applyChain(chain);
}

// Leaving a preset with unsaved edits is parked until resolvePendingSwitch gets the answer. With
// preset 2 selected and unsaved, a request for 4 is stored as pending, whereas a request for 2
// itself goes straight to selectPreset.
void InputCorrectionTab::requestPresetSwitch(int index) {
    if (validPresetIndex(presetLibrary().selectedPresetIndex(), presetLibrary().presets().size()) &&
        isPresetDirty(presetLibrary().selectedPresetIndex()) && index != presetLibrary().selectedPresetIndex()) {
        libraryRole->pendingPresetSwitch() = index;
        libraryRole->pendingSwitchArmed() = true;
        return;
    }
    selectPreset(index);
}

// Answer 0 saves the selected preset and switches, 1 throws its edits away and switches, and any
// other answer stays. The pending request is cleared first in all three cases, so it cannot be
// resolved twice.
void InputCorrectionTab::resolvePendingSwitch(int answer) {
    const int target = libraryRole->pendingPresetSwitch();
    libraryRole->pendingPresetSwitch() = -1;
    libraryRole->pendingSwitchArmed() = false;
    if (answer == 0) {
        saveSelectedPreset();
    } else if (answer == 1 &&
               validPresetIndex(presetLibrary().selectedPresetIndex(), presetLibrary().presets().size())) {
        InputCorrectionPreset& preset =
            presetLibrary().presets()[static_cast<std::size_t>(presetLibrary().selectedPresetIndex())];
        if (const auto saved = presetLibrary().savedPresetCopies().find(preset.id);
            saved != presetLibrary().savedPresetCopies().end()) {
            // Only the chain goes back to the saved copy. Name, device and colours are carried
            // over from the working preset, because saveLibrary keeps those whether or not the
            // chain was saved.
            InputCorrectionPreset reverted = saved->second;
            reverted.name = preset.name;
            reverted.deviceId = preset.deviceId;
            reverted.deviceName = preset.deviceName;
            reverted.noDevice = preset.noDevice;
            reverted.indicatorColorA = preset.indicatorColorA;
            reverted.indicatorColorB = preset.indicatorColorB;
            preset = reverted;
        }
        presetLibrary().unsavedPresetIds().erase(preset.id);
    } else {
        return;
    }
    // Checked again because the target is -1 when no switch was pending.
    if (validPresetIndex(target, presetLibrary().presets().size())) selectPreset(target);
}

// Copies the working preset, unsaved edits included, and records that copy as saved, so the
// duplicate starts without an unsaved mark. It gets its own id and a free microphone, so selecting
// it does not take the original's.
void InputCorrectionTab::duplicatePreset(int index) {
    if (!validPresetIndex(index, presetLibrary().presets().size())) return;
    InputCorrectionPreset copy = presetLibrary().presets()[static_cast<std::size_t>(index)];
    copy.id = newPresetId();
    copy.name += " copy";
    copy.deviceId = firstFreeDevice();
    const int listed = findDevice(copy.deviceId);
    copy.deviceName =
        listed >= 0 ? microphoneListRole->entries()[static_cast<std::size_t>(listed)].name : std::string();
    // With no free microphone the copy is marked as having none on purpose; otherwise selectPreset
    // would look for a device for it.
    copy.noDevice = copy.deviceId.empty();
    presetLibrary().presets().insert(presetLibrary().presets().begin() + index + 1, copy);
    presetLibrary().savedPresetCopies()[copy.id] = copy;
    // The insertion moves later presets up by one, and the selection follows its preset until
    // selectPreset changes it. Duplicating 1 while 4 is selected puts the copy at 2 and moves the
    // selection to 5 before 2 is selected.
    if (index < presetLibrary().selectedPresetIndex()) ++presetLibrary().selectedPresetIndex();
    selectPreset(index + 1);
}

// Makes a preset from the chain on the page and selects it directly. No chain needs to be applied,
// because the page already holds it.
void InputCorrectionTab::createPreset() {
    std::string microphone = selectedDeviceId();
    // The selected microphone is kept unless a preset already uses it; then the first free one is
    // taken, and an empty answer makes a preset without a device.
    if (!presetLibrary().presets().empty() && presetUsingDevice(microphone, -1) >= 0) microphone = firstFreeDevice();
    InputCorrectionPreset preset;
    preset.id = newPresetId();
    preset.name = "Preset " + std::to_string(presetLibrary().presets().size() + 1);
    storeChainInto(preset);
    preset.deviceId = microphone;
    preset.noDevice = microphone.empty();
    if (const int listed = findDevice(microphone); listed >= 0)
        preset.deviceName = microphoneListRole->entries()[static_cast<std::size_t>(listed)].name;
    presetLibrary().presets().push_back(preset);
    presetLibrary().savedPresetCopies()[preset.id] = preset;
    presetLibrary().unsavedPresetIds().erase(preset.id);
    presetLibrary().selectedPresetIndex() = static_cast<int>(presetLibrary().presets().size()) - 1;
    markPresetLive(presetLibrary().selectedPresetIndex());
    saveLibrary();
}

void InputCorrectionTab::deletePreset(int index) {
    if (!validPresetIndex(index, presetLibrary().presets().size())) return;
    // Copied rather than referenced, because the preset it comes from is erased below while the id
    // is still needed for the clean-up.
    const std::string id = presetLibrary().presets()[static_cast<std::size_t>(index)].id;
    presetLibrary().unsavedPresetIds().erase(id);
    presetLibrary().savedPresetCopies().erase(id);
    std::erase_if(presetLibrary().livePresetByDevice(), [&id](const auto& entry) { return entry.second == id; });
    presetLibrary().presets().erase(presetLibrary().presets().begin() + index);
    // Must be read before the index shifts: deleting 2 while 3 is selected moves the selection to
    // 2, which would then look like the deleted one.
    const bool wasSelected = index == presetLibrary().selectedPresetIndex();
    if (presetLibrary().selectedPresetIndex() > index) --presetLibrary().selectedPresetIndex();
    // Deleting the selected last of three gives min(2, 1) = 1, the new last preset; deleting the
    // only one gives min(0, -1) = -1, no selection.
    presetLibrary().selectedPresetIndex() =
        std::min(presetLibrary().selectedPresetIndex(), static_cast<int>(presetLibrary().presets().size()) - 1);
    // Only when the selected preset is gone and another remains does a new chain have to be
    // applied; selectPreset then saves the library itself.
    if (!wasSelected || presetLibrary().selectedPresetIndex() < 0)
        saveLibrary();
    else
        selectPreset(presetLibrary().selectedPresetIndex());
}

void InputCorrectionTab::renamePreset(int index, const std::string& name) {
    if (!validPresetIndex(index, presetLibrary().presets().size()) || name.empty()) return;
    InputCorrectionPreset& preset = presetLibrary().presets()[static_cast<std::size_t>(index)];
    if (preset.name == name) return;
    preset.name = name;
    // The saved copy gets the name too, so the two copies agree on it. A rename is written at once
    // and does not mark the preset as unsaved.
    if (auto saved = presetLibrary().savedPresetCopies().find(preset.id);
        saved != presetLibrary().savedPresetCopies().end())
        saved->second.name = name;
    saveLibrary();
}

}  // namespace zemb
