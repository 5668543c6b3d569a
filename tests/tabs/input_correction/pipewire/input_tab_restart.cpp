#include "input_tab_restart.hpp"

#include "audio_backend/backend_write_policy.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"
#include "tabs/input_correction/soundboard_tile.hpp"
#include "tabs/input_correction/edited_chain.hpp"

#include <memory>

namespace zemb::test {

namespace {

// The tab as the program makes it, but without the soundboard tile (it would open the audio
// services' hotkeys and feeds).
std::unique_ptr<InputCorrectionTab> openTab(const std::filesystem::path& folder) {
    InputCorrectionTab::Environment environment;
    environment.makeSoundboardTile = [](const std::filesystem::path&) { return nullptr; };
    const auto library = folder / "Input Correction";
    return std::make_unique<InputCorrectionTab>(library / "Presets" / "presets.json",
                                                library / "General" / "preferences.json",
                                                library / "General" / "starting_chain.json", std::move(environment));
}

// A test program is not the application, so its backends only read until told otherwise: the
// tab's backend writes as the program's does when started with the write variable set.
class ProgramWrites {
public:
    ProgramWrites() : saved_(backendWritePolicy()) {
        setBackendWritePolicy({true, std::string(kTallomirWritesVariable) + "=1"});
    }
    ~ProgramWrites() { setBackendWritePolicy(saved_); }

private:
    BackendWritePolicy saved_;
};

}  // namespace

void editTheChainAndClose(const std::filesystem::path& folder, float freqHz, float gainDb, float q) {
    ProgramWrites writes;
    auto tab = openTab(folder);
    tab->editedChain().bands() = {EQBand{EQFilterType::Peaking, freqHz, gainDb, q, true}};
    tab->editedChain().compressor().enabled = false;
    tab->editedChain().gate().enabled = false;
    tab->statePass(true, false);
}

ShownChain reopenTheTab(const std::filesystem::path& folder) {
    ProgramWrites writes;
    auto tab = openTab(folder);
    tab->statePass(true, false);
    ShownChain shown;
    shown.microphone = tab->selectedDeviceId();
    for (const EQBand& band : tab->editedChain().bands())
        shown.bands.push_back({band.freqHz, band.gainDb, band.enabled});
    shown.eqEnabled = tab->editedChain().eqEnabled();
    shown.compressorEnabled = tab->editedChain().compressor().enabled;
    shown.gateEnabled = tab->editedChain().gate().enabled;
    shown.status = tab->statusLine.text();
    return shown;
}

}  // namespace zemb::test
