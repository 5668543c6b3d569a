#pragma once
// The one record through which the program handles a frequency response: the
// curve (optionally stereo), the original samples as imported, the user's
// authored adjustments to them, and the provenance the source registry needs to
// convert the response between rigs.
//
// A Measurement is created and shared through std::shared_ptr; a record that is
// already shared is never changed in place (whoever must change it makes a new
// shared copy). The operations on it live in the files named after them:
//   measurement_text       text format, reading and writing
//   measurement_provenance the "# metadata: " object
//   source_preparation     preparationKey, prepareForRegistry, describeConversion
//   source_assignment      assignSource, freezeSourceAdjustment
//   viewing_compensation   sourceRig, viewKey

#include "sources/calibration_model.hpp"
#include "sources/source_identity.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zemb {

struct SourceRegistryState;

struct Measurement {
    std::string id;  // file path, "text:" + name, "local:" + relative path, or a generated id
    std::string name;
    std::string sourceId;
    std::string rig;  // rig label text (a RigFamily name) or empty
    std::string sourceUrl;
    std::string sourceFileStem;
    std::string variantLabel;
    std::string category;    // read as a DeviceKind
    std::string driverType;  // read as a DriverType
    bool calibrationBypass = false;
    bool calibrationEligible = true;
    std::string compensationLabel;  // in memory only
    std::string conversionNote;     // in memory only
    std::uint32_t droppedLines = 0;  // in memory only: data lines read with text where a number belongs
    std::uint64_t preparationKeyHash = 0;
    std::vector<float> frequencies;
    std::vector<float> levelsDb;
    std::vector<float> rightLevelsDb;       // empty: mono
    std::vector<float> rawSpl;              // original samples, left
    std::vector<float> rawSplRight;         // original samples, right
    std::vector<float> sourceAdjustmentDb;  // authored edits, left (levels minus converted samples)
    std::vector<float> sourceAdjustmentRightDb;
    bool ownCoupler = false;

    // At least 2 points, as many levels, finite strictly increasing positive frequencies, finite levels.
    bool hasValidCurve() const;
    // The curve as the calibration models read it.
    CurveView curve() const;

    // --- Source preparation (source_preparation.cpp) ---
    std::uint64_t preparationKey(const SourceRegistryState& registry) const;
    std::uint64_t prepareForRegistry(const SourceRegistryState& registry);
    void describeConversion(const SourceRegistryState& registry);

    // --- Source assignment (source_assignment.cpp) ---
    void assignSource(const SourceRegistryState& registry, std::string_view url, RigFamily rig);
    bool freezeSourceAdjustment(const SourceRegistryState& registry);

    // --- Viewing (viewing_compensation.cpp) ---
    RigFamily sourceRig(const SourceRegistryState& registry) const;
    std::uint64_t viewKey(RigFamily rig, bool compensate, const SourceRegistryState& registry) const;
};

// The three creators: a default record, a copy, and one taking the contents over.
std::shared_ptr<Measurement> makeMeasurement();
std::shared_ptr<Measurement> makeMeasurement(const Measurement& other);
std::shared_ptr<Measurement> makeMeasurement(Measurement&& other);

}  // namespace zemb
