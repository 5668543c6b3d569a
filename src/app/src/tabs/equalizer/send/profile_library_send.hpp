#pragma once
// Sending to System EQ: the preset goes straight into the profile library on disk, where the
// System EQ tab finds it.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "measurements/measurement.hpp"
#include "system_eq_presets/preset.hpp"
#include "tabs/equalizer/send/system_eq_send.hpp"

namespace zemb::equalizer {

// The library's profiles as send choices, in the library's order.
std::vector<SendProfileChoice> profileLibraryChoices(const std::filesystem::path& base);

// Adds the preset (named `name`) to the profile `profileId`, or to a new profile of that name when
// the id is empty, with the measurement when one is given. `message` says what happened.
bool storePresetInProfileLibrary(const std::filesystem::path& base, const std::string& profileId, const Preset& preset,
                                 const std::string& name, const std::shared_ptr<Measurement>& measurement,
                                 std::string& message);

}  // namespace zemb::equalizer
