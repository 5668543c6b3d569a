#pragma once
// Keeping the maker's published calibrations up to date from the signed calibration
// index on the update origin. Runs on the update service's worker thread; a refusal
// anywhere installs nothing and leaves the state file alone.

#include "calibration/calibration_sets.hpp"
#include "calibration/target_index.hpp"
#include "updates/index_contract.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace zemb {

inline constexpr std::uint64_t kCalibrationDownloadLimit = 4194304;

struct CalibrationIndexSettings {
    std::vector<TrustedFeedKey> trustedKeys;
    bool acceptDevelopmentKeys = false;  // the program never sets it: development keys are not trusted
    std::string builtInDatabaseUrl;     // see verifyCalibrationSignature
    std::string origin;          // where the index and files are fetched from
    std::string downloadOrigin;  // the maker's download origin that links must name
    std::filesystem::path statePath;
    CalibrationSets* registry = nullptr;
};

// One status sentence; installs a new published set when the index offers one.
std::string updateCalibrationsFromIndex(const CalibrationIndexSettings& settings, const OriginFetch& fetch,
                                        FetchCancellation& cancellation);

// Both content updates of one check, targets first: the calibration sentence, ". ", then
// the targets sentence.
std::string runContentUpdates(const CalibrationIndexSettings& calibrations, const TargetIndexSettings& targets,
                              const OriginFetch& fetch, FetchCancellation& cancellation);

}  // namespace zemb
