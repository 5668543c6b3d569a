/*
 * Builds the key by plain joining, sized beforehand: "p1" and "flat" give the seven characters
 * "p1:flat".
 */
#include "tabs/system_eq/state/preset_content.hpp"

namespace zemb {

std::string presetKey(std::string_view profileId, std::string_view presetId) {
    std::string key;
    key.reserve(profileId.size() + presetId.size() + 1);
    key.append(profileId).append(":").append(presetId);
    return key;
}

}  // namespace zemb
