#pragma once
// The key that names a preset of a profile ("<profile id>:<preset id>") in the unsaved marks and
// the saved baselines.
#include <string>
#include <string_view>

namespace zemb {

std::string presetKey(std::string_view profileId, std::string_view presetId);

}  // namespace zemb
