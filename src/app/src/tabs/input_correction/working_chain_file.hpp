#pragma once
// Where the chain edited without a selected preset is kept ("working_chain.json") and what was
// last written there, so an unchanged chain is not written again. UI thread only.
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "tabs/input_correction/input_correction_preset.hpp"

namespace zemb::input_correction {

class WorkingChainFile {
public:
    WorkingChainFile() = default;  // keeps nothing (no presets path)
    explicit WorkingChainFile(std::filesystem::path path) : workingChainPath(std::move(path)) {}

    bool keepsChains() const { return !workingChainPath.empty(); }
    // Writes the chain when it changed since the last write; a failed write is logged.
    void save(const InputCorrectionPreset& chain);
    // The chain kept there; empty when none or the file cannot be read.
    std::optional<InputCorrectionPreset> load() const;
    // The chain now shown counts as written.
    void markWritten(const InputCorrectionPreset& chain);

private:
    std::filesystem::path workingChainPath;  // empty without a presets path
    nlohmann::json lastWorkingChainWritten;
};

}  // namespace zemb::input_correction
