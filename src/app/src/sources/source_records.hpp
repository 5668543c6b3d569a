#pragma once
// The two records the source registry keeps besides the measurements themselves:
// a measurement source (one online graph database, as a rule) and a reviewer
// target (a target curve, or preference bounds around a middle curve), with
// their JSON form and the few operations several modules share.

#include "sources/source_identity.hpp"
#include "sources/curve_interpolation.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace zemb {

// One measurement source; `url` (canonical) is its identity in the registry.
struct SourceRecord {
    std::string url;
    std::string name;
    std::string rigLabel;
    std::string evidence;
    std::string catalogIdentity;
    std::string nativeCalibrationName;
    std::string dataUrl;
    std::string nativeCalibrationIdentity;  // recomputed from the samples on reading
    std::string catalogBaseIdentity;
    std::string defaultTips;
    std::string defaultPads;
    bool metadataOverridden = false;
    std::vector<std::string> channels{"L", "R"};
    std::int32_t samples = 1;
    RigFamily rig = RigFamily::Unknown;
    DeviceKind category = DeviceKind::Unknown;
    bool inferred = true;
    bool smoothingKnown = false;
    // The database protects its measurement files: none is listed or downloaded.
    bool measurementsProtected = false;
    float smoothingOctaves = 0.0f;
    std::vector<float> nativeCalibrationHz;
    std::vector<float> nativeCalibrationDb;
};

// A reviewer's target curve, or preference bounds (lowerDb/upperDb not empty).
struct ReviewerTarget {
    std::string id;
    std::string name;
    std::string sourceUrl;
    std::string contentId;
    RigFamily rig = RigFamily::Unknown;
    DeviceKind category = DeviceKind::Unknown;
    bool metadataOverridden = false;
    bool diffuseField = false;
    std::vector<float> freqsHz;
    std::vector<float> spl;
    std::vector<float> lowerDb;
    std::vector<float> upperDb;

    // Adds the reference's level at each frequency to spl and both bounds;
    // false (unchanged) when the two do not fit together.
    bool rebaseOnto(const ReviewerTarget& reference);
};

// --- JSON form (readers throw std::invalid_argument or the JSON library's error) --

ReviewerTarget readReviewerTarget(const nlohmann::json& value);
nlohmann::json writeReviewerTarget(const ReviewerTarget& target);
SourceRecord readSourceRecord(const nlohmann::json& value);
nlohmann::json writeSourceRecord(const SourceRecord& record);

// --- Identities ---------------------------------------------------------------

// Empty without native calibration, else the hash of the curve and its recipe.
std::string nativeCalibrationIdentityOf(const SourceRecord& record);
// Hash of the catalog base, the native calibration identity and the sample count.
std::string catalogIdentityOf(const SourceRecord& record);

// --- Target operations ----------------------------------------------------------

// A copy whose levels and bounds are shifted to read 0 dB at 1 kHz (when the curve is valid).
ReviewerTarget copyReviewerTarget(const ReviewerTarget& target);
// Position of `sourceId`:target:JM-1 in the list; targets.size() when none.
std::size_t findJm1Target(const std::vector<ReviewerTarget>& targets, std::string_view sourceId);

// The raw-bounds predicate of the upgrade below: true when `target` is the built-in
// database's raw preference bounds and cannot be rebased onto `reference` (it is
// rebased in place when it can).
bool isRawBoundsToDrop(ReviewerTarget& target, std::string_view databaseUrl, std::string_view sourceId,
                       const ReviewerTarget& reference);
// The upgrade of targets read from registry documents before schema 3, for the
// built-in B&K 5128 in-ear database at `databaseUrl`: diffuse-field marks, and raw
// preference bounds rebased onto its JM-1 target (or dropped).
void upgradeReviewerTargetsBeforeSchema3(std::vector<ReviewerTarget>& targets, std::string_view databaseUrl);

}  // namespace zemb
