#include <optional>
#include <string>

#include "logging/logger.hpp"
#include "storage/json_files.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"
#include "tabs/input_correction/working_chain.hpp"

namespace zemb {

namespace {

bool hasSelectedPreset(const InputCorrectionTab& tab) {
    return tab.selectedPresetIndex >= 0 && tab.selectedPresetIndex < static_cast<int>(tab.presets.size());
}

}  // namespace

void InputCorrectionTab::saveWorkingChain() {
    // A selected preset's chain is kept by the library (its saved copy returns at start).
    if (workingChainPath.empty() || hasSelectedPreset(*this)) return;
    InputCorrectionPreset chain;
    storeChainInto(chain);
    nlohmann::json document = writeInputWorkingChain(chain);
    if (document == lastWorkingChainWritten) return;
    std::string error;
    if (!writeJsonFile(workingChainPath, document, error))
        logging::write(LogLevel::Warn, "input-correction",
                       "Could not keep the input correction chain in " + workingChainPath.string() + ": " + error);
    // A failed write is not retried on every frame; the next change tries again.
    lastWorkingChainWritten = std::move(document);
}

void InputCorrectionTab::restoreWorkingChain() {
    // Selecting the active preset has loaded and published its chain already.
    if (hasSelectedPreset(*this)) return;
    // Sending the chain at start is start-up's own work: the status line keeps what start-up said
    // (a new tab's first words, or a damaged library's message, the news the user must read first).
    const std::string startStatus = statusLine.text();
    std::optional<InputCorrectionPreset> working;
    if (!workingChainPath.empty()) working = readInputWorkingChain(readJsonFile(workingChainPath));
    if (working) {
        applyChain(*working);  // publishes it
    } else {
        // The starting chain is what the page shows, so it is what must run.
        publishRuntime();
    }
    statusLine.set(startStatus);
    InputCorrectionPreset shown;
    storeChainInto(shown);
    lastWorkingChainWritten = writeInputWorkingChain(shown);
}

}  // namespace zemb
