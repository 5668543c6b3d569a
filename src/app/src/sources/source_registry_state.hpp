#pragma once
// One complete snapshot of what the program knows about measurement sources:
// registered sources, reviewer targets, reference slots, the comparison rig, the
// calibration models and the outlier flags of single measurements. Consumers hold it through a shared pointer and never
// change a published snapshot; changes are made on a copy and installed whole.

#include "sources/calibration_model.hpp"
#include "sources/measurement_flags.hpp"
#include "sources/source_records.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace zemb {

// The reference source of one (rig, category) slot.
struct ReferenceSlot {
    RigFamily rig = RigFamily::Unknown;
    DeviceKind category = DeviceKind::Unknown;
    std::string sourceUrl;
};

struct SourceRegistryState {
    std::int32_t schema = 3;
    RigFamily comparisonRig = RigFamily::Unknown;  // Unknown: each measurement's own rig
    bool universalCompensation = true;
    std::vector<CalibrationModel> universalModels;
    std::vector<std::string> compensationOff;
    std::vector<SourceRecord> sources;
    std::vector<ReferenceSlot> references;
    std::vector<CalibrationModel> models;
    std::vector<ReviewerTarget> targets;
    MeasurementFlags measurementFlags;  // outlier flags of single measurements

    // Source address of the first slot with this rig and category; empty when none.
    std::string referenceName(RigFamily rig, DeviceKind category) const;
    // Whether the user may set the rig of this source address.
    bool rigIsUserEditable(std::string_view url) const;
    // Whether a model still applies to this registry; the reason on false.
    bool checkModelCurrent(const CalibrationModel& model, std::string& reason) const;
    // Installs an accepted, valid, current model in `models`; the reason on refusal.
    bool installModel(CalibrationModel model, std::string* message = nullptr);
    // Sets the reference of one slot and drops the models trained against another.
    void setReference(ReferenceSlot slot);
};

// Fills `state` from a registry document (schema 1 to 3); throws std::invalid_argument
// with the registry's messages or the JSON library's error. Start from a default state.
// Targets of documents before schema 3 are upgraded for the built-in B&K 5128 in-ear
// database at `builtInDatabaseUrl` (no upgrade while that address is empty).
void readSourceRegistryState(const nlohmann::json& document, SourceRegistryState& state,
                             std::string_view builtInDatabaseUrl = {});
// The registry document (schema 3).
nlohmann::json writeSourceRegistryState(const SourceRegistryState& state);
// Merges the sources and models of `incoming`; returns the number of models installed.
std::int32_t mergeSourceRegistry(SourceRegistryState& state, const SourceRegistryState& incoming,
                                 std::vector<std::string>& messages);

}  // namespace zemb
