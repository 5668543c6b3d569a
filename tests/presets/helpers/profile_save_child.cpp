// A second process that loads the profile library in the folder it is given, changes the first
// profile in every way a save handles (name, presets added, changed and removed, an outside
// measurement) and saves it, ending itself with SIGKILL after the save step it is told.
#include <csignal>
#include <cstdlib>
#include <string>

#include "system_eq_presets/profile_library.hpp"

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    const std::filesystem::path base = argv[1];
    const int killAt = std::atoi(argv[2]);
    zemb::SystemEqProfileBridge store(base);
    auto profiles = store.loadAll();
    if (profiles.empty()) return 65;
    zemb::Profile& p = profiles.front();
    p.name = "Renamed";
    p.presets.front().bands.push_back(zemb::EQBand{zemb::EQFilterType::HighShelf, 8000.0f, -2.0f, 0.7f, true});
    p.presets.erase(p.presets.begin() + 1);
    zemb::Preset fresh;
    fresh.id = "preset_new";
    fresh.name = "Fresh";
    fresh.preamp = -4.0f;
    p.presets.push_back(fresh);
    p.activePresetIndex = 1;
    p.measurementId = (base / "outside measurement.txt").string();
    store.setSaveStepObserver([killAt](int step) {
        if (step == killAt) std::raise(SIGKILL);
    });
    return store.saveProfile(p) ? 0 : 2;
}
