/*
 * Sends the edited chain to the selected microphone and keeps track of which preset is live on
 * which device. publishRuntime builds a runtime preset from the page's chain, or asks for a bypass
 * when no stage is on, and publishTo hands it to the backend. The audition band changes only what
 * is sent, never the chain itself.
 */
#include "tabs/input_correction/endpoint_tasks.hpp"
#include "graph/microphone_presets.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"
#include "tabs/input_correction/microphone_list.hpp"
#include "tabs/input_correction/edited_chain.hpp"
#include "tabs/input_correction/page_interaction.hpp"
#include "tabs/input_correction/preset_library.hpp"

namespace zemb {

Preset InputCorrectionTab::makeRuntimePreset(bool withAudition) const {
    InputCorrectionPreset chain;
    storeChainInto(chain);
    Preset runtime = makeInputRuntimePreset(chain);
    // Auditioning flips one band in the runtime copy: an enabled band is sent disabled, a disabled
    // one enabled. The index is checked against the bands of the copy, since that is the list
    // being changed.
    if (withAudition && editedChain().eqEnabled() && pageInteraction().auditionBand() >= 0 &&
        pageInteraction().auditionBand() < static_cast<int>(runtime.bands.size())) {
        EQBand& band = runtime.bands[static_cast<std::size_t>(pageInteraction().auditionBand())];
        band.enabled = !band.enabled;
    }
    return runtime;
}

void InputCorrectionTab::publishRuntime() {
    // Nothing is published or reported while an endpoint task runs.
    if (endpointTasksRole->running()) return;
    if (!backend || microphoneListRole->entries().empty()) {
        statusLine.set("No input device selected.");
        return;
    }
    const std::string id = selectedDeviceId();
    if (id.empty()) {
        statusLine.set("No input device selected.");
        return;
    }
    const bool active =
        hasEnabledStage(editedChain().eqEnabled(), editedChain().fxEnabled(), editedChain().humRemoval().enabled);
    const Preset runtime = active ? makeRuntimePreset(true) : Preset{};
    if (!publishTo(id, active ? &runtime : nullptr))
        statusLine.set("Input correction is not active; input APO needs verification.");
    else
        statusLine.set(active ? "Input correction runtime published." : "Input correction bypassed.");
}

// A null runtime asks for a bypass. The backend is used unchecked here, so callers must have made
// sure that there is one.
bool InputCorrectionTab::publishTo(const std::string& endpointId, const Preset* runtime) {
    try {
        return runtime ? backend->publishInputRuntime(endpointId, runtime) : backend->publishInputBypass(endpointId);
    } catch (...) {
        return false;  // a failed publication, told as one
    }
}

// The map is keyed by device, so a newer preset replaces the earlier one on the same microphone. A
// preset without a device is never live.
void InputCorrectionTab::markPresetLive(int index) {
    if (index < 0 || index >= static_cast<int>(presetLibrary().presets().size())) return;
    const InputCorrectionPreset& preset = presetLibrary().presets()[static_cast<std::size_t>(index)];
    if (preset.deviceId.empty()) return;
    presetLibrary().livePresetByDevice()[preset.deviceId] = preset.id;
}

void InputCorrectionTab::liftLivePreset(const InputCorrectionPreset& preset) {
    const auto live = presetLibrary().livePresetByDevice().find(preset.deviceId);
    // If another preset is live on this microphone nothing happens; a bypass would switch off that
    // preset's correction.
    if (live == presetLibrary().livePresetByDevice().end() || live->second != preset.id) return;
    presetLibrary().livePresetByDevice().erase(live);
    if (backend && !preset.deviceId.empty()) publishTo(preset.deviceId, nullptr);
}

void InputCorrectionTab::setAuditionBand(int band) {
    // Any index outside the bands becomes -1, no audition. The new value is stored before
    // publishing because makeRuntimePreset reads it from there.
    if (band < 0 || band >= static_cast<int>(editedChain().bands().size())) band = -1;
    if (band == pageInteraction().auditionBand()) return;
    pageInteraction().auditionBand() = band;
    publishRuntime();
}

}  // namespace zemb
