#pragma once
// The target rows (the stock Flat first) and the reviewer's compensation target the reviewer
// rows are compared against, with the registry it was read from. UI thread only.
#include <string>
#include <vector>

#include "tabs/equalizer/model/target_entry.hpp"

namespace zemb::equalizer {

class TargetList {
public:
    std::vector<TargetEntry>& targets() { return targets_; }
    const std::vector<TargetEntry>& targets() const { return targets_; }
    std::string& reviewerCompensationId() { return reviewerCompensationId_; }
    const std::string& reviewerCompensationId() const { return reviewerCompensationId_; }
    const void*& compensationSource() { return compensationSource_; }
    const void* compensationSource() const { return compensationSource_; }

private:
    std::vector<TargetEntry> targets_{};
    std::string reviewerCompensationId_{};
    const void* compensationSource_ = nullptr;
};

}  // namespace zemb::equalizer
