#pragma once
// Keeping the published targets up to date from the signed target index. Runs on the
// update service's worker thread; a failure leaves the set, the cache and the state file.

#include "calibration/published_targets.hpp"
#include "updates/index_contract.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace zemb {

struct TargetIndexSettings {
    std::vector<TrustedFeedKey> trustedKeys;
    bool acceptDevelopmentKeys = false;  // the program never sets it: development keys are not trusted
    std::string origin;
    std::filesystem::path statePath;
    PublishedTargetsStore* store = &PublishedTargetsStore::instance();
};

std::string updateTargetsFromIndex(const TargetIndexSettings& settings, const OriginFetch& fetch,
                                   FetchCancellation& cancellation);

}  // namespace zemb
