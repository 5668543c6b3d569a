#pragma once
// A System EQ tab on a folder of its own with a hand-driven clock, and profiles written the
// way the store writes them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "system_eq_presets/profile_library.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "temporary_folder.hpp"
#include "without_role_fonts.hpp"

namespace zemb::test {

inline Preset presetNamed(const std::string& name, std::vector<EQBand> bands = {}, float preamp = 0.0f) {
    Preset preset;
    preset.id = name + ".txt";
    preset.name = name;
    preset.bands = std::move(bands);
    preset.preamp = preamp;
    return preset;
}

inline EQBand peak(float freqHz, float gainDb, float q = 1.0f) {
    EQBand band;
    band.freqHz = freqHz;
    band.gainDb = gainDb;
    band.q = q;
    return band;
}

// Writes a profile through the store; returns its id as the store gave it.
inline std::string writeProfile(const std::filesystem::path& section, const std::string& name,
                                std::vector<Preset> presets, std::int32_t active = 0) {
    SystemEqProfileBridge store(section);
    store.loadAll();
    Profile profile;
    profile.id = "profile_" + name;
    profile.name = name;
    profile.presets = std::move(presets);
    profile.activePresetIndex = active;
    EXPECT_TRUE(store.saveProfile(profile));
    return profile.id;
}

class SystemEqTabFixture {
public:
    explicit SystemEqTabFixture(std::filesystem::path section) : section_(std::move(section)) {}

    std::unique_ptr<SystemEQTab> make(std::shared_ptr<AudioBackend> backend = nullptr) {
        SystemEQTab::Environment environment;
        environment.sectionFolder = section_;
        environment.clock = [this] { return time; };
        environment.requestFrameAfter = [this](double seconds) { frameRequests.push_back(seconds); };
        environment.wake = wake;
        return std::make_unique<SystemEQTab>(std::move(backend), nullptr, std::move(environment));
    }

    double time = 100.0;
    std::vector<double> frameRequests;
    std::function<void()> wake = [] {};  // what the tab's workers call when their result is in place

private:
    std::filesystem::path section_;
};

}  // namespace zemb::test
