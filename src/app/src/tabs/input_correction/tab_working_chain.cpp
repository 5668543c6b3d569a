#include <optional>
#include <string>

#include "tabs/input_correction/input_correction_tab.hpp"
#include "tabs/input_correction/working_chain_file.hpp"
#include "tabs/input_correction/preset_library.hpp"

namespace zemb {

namespace {

bool hasSelectedPreset(const InputCorrectionTab& tab) {
    return tab.presetLibrary().selectedPresetIndex() >= 0 &&
           tab.presetLibrary().selectedPresetIndex() < static_cast<int>(tab.presetLibrary().presets().size());
}

}  // namespace

void InputCorrectionTab::saveWorkingChain() {
    // A selected preset's chain is kept by the library (its saved copy returns at start).
    if (!workingChainRole->keepsChains() || hasSelectedPreset(*this)) return;
    InputCorrectionPreset chain;
    storeChainInto(chain);
    workingChainRole->save(chain);
}

void InputCorrectionTab::restoreWorkingChain() {
    // Selecting the active preset has loaded and published its chain already.
    if (hasSelectedPreset(*this)) return;
    // Sending the chain at start is start-up's own work: the status line keeps what start-up said
    // (a new tab's first words, or a damaged library's message, the news the user must read first).
    const std::string startStatus = statusLine.text();
    // Without a kept chain nothing is sent: the page says correction is not applied.
    const std::optional<InputCorrectionPreset> working = workingChainRole->load();
    if (working) {
        applyChain(*working);  // publishes it
        statusLine.set(startStatus);
    }
    InputCorrectionPreset shown;
    storeChainInto(shown);
    workingChainRole->markWritten(shown);
}

}  // namespace zemb
