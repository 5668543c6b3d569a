/*
 * Stores the working chain on disk and skips writes that would change nothing, by comparing each
 * new document with the last one handled. Loading leaves that memory alone, so the caller follows
 * it with markWritten for the chain it shows.
 */
#include "tabs/input_correction/working_chain_file.hpp"

#include <string>
#include <utility>

#include "logging/logger.hpp"
#include "storage/json_files.hpp"
#include "tabs/input_correction/working_chain.hpp"

namespace zemb::input_correction {

void WorkingChainFile::save(const InputCorrectionPreset& chain) {
    if (workingChainPath.empty()) return;
    nlohmann::json document = writeInputWorkingChain(chain);
    // Documents are compared, not presets, so a difference in name, device or colours causes no
    // write.
    if (document == lastWorkingChainWritten) return;
    std::string error;
    if (!writeJsonFile(workingChainPath, document, error))
        logging::write(LogLevel::Warn, "input-correction",
                       "Could not keep the input correction chain in " + workingChainPath.string() + ": " + error);
    // A failed write is not retried on every frame; the next change tries again.
    lastWorkingChainWritten = std::move(document);
}

std::optional<InputCorrectionPreset> WorkingChainFile::load() const {
    if (workingChainPath.empty()) return std::nullopt;
    return readInputWorkingChain(readJsonFile(workingChainPath));
}

// Builds the same document as save, so the next save of an equal chain returns early.
void WorkingChainFile::markWritten(const InputCorrectionPreset& chain) {
    lastWorkingChainWritten = writeInputWorkingChain(chain);
}

}  // namespace zemb::input_correction
