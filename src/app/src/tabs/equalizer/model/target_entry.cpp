/*
 * Picks a row's key by precedence; the prefixes keep a published id apart from an equal name.
 */
#include "tabs/equalizer/model/target_entry.hpp"

namespace zemb::equalizer {

std::string targetKey(const TargetEntry& target) {
    if (!target.reviewerId.empty()) return target.reviewerId;
    if (!target.publishedId.empty()) return "published:" + target.publishedId;
    return "target:" + target.name;
}

}  // namespace zemb::equalizer
