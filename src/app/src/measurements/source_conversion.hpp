#pragma once
// Which conversion applies to a measurement under one source registry snapshot:
// its registered source, the rig it was measured on, the rig it is shown in, and
// the chain of universal models that takes it there. Pure functions over an
// immutable snapshot; any thread.

#include "measurements/measurement.hpp"
#include "sources/source_registry_state_fwd.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zemb {

// The conversion of one measurement. Points into the registry snapshot it was
// resolved against and must not outlive it.
struct SourceConversion {
    const SourceRecord* source = nullptr;
    std::vector<const CalibrationModel*> chain;
    DeviceKind category = DeviceKind::Unknown;
    RigFamily outputRig = RigFamily::Unknown;
    std::string outputAnchorUrl;
    RigFamily rig = RigFamily::Unknown;  // always a base rig
    bool rigConflict = false;
    bool universalCompensation = true;
    bool bridgeOnly = false;
    std::string sourceAnchorUrl;
    bool earbud = false;
    bool categoryAssumedIem = false;
};

enum class UniversalFitStatus : std::int32_t { Off = 0, Fitted = 1, Anchor = 2, NotFitted = 3 };

// --- Rigs, anchors and models ---------------------------------------------------------

// 1 and 4 give IEC 711, 2 and 3 give B&K 5128, anything else Unknown.
RigFamily baseRigFamily(RigFamily rig);
// Accepted and for IEMs.
bool isUsableUniversalModel(const CalibrationModel& model);
// The source whose domain stands for the rig; empty when none.
std::string anchorUrlForRig(const SourceRegistryState& registry, RigFamily rig);
RigFamily anchorRigOf(const SourceRegistryState& registry, std::string_view url);
// Driver-specific model first, else the first driver-neutral one; null when none.
const CalibrationModel* findUniversalModel(const SourceRegistryState& registry, std::string_view fromUrl,
                                           std::string_view toUrl, DriverType driver);
bool hasRigBridge(const SourceRegistryState& registry);
// Base rig of the registered source, else of the fallback.
RigFamily sourceRigFor(const SourceRegistryState& registry, std::string_view url, RigFamily fallback);
UniversalFitStatus universalFitStatus(const SourceRegistryState& registry, std::string_view url);
// The source the chain lands in (the last model's reference); null for an empty chain.
const SourceRecord* findSourceRecord(const SourceRegistryState& registry, const SourceConversion& conversion);
// First registered source with exactly this URL.
const SourceRecord* findRegisteredSource(const SourceRegistryState& registry, std::string_view url);

// --- Resolving and describing ------------------------------------------------------------

SourceConversion resolveSourceConversion(const SourceRegistryState& registry, const Measurement& measurement);
RigFamily measurementRigFamily(const Measurement& measurement, const SourceRegistryState& registry);
// Model ids joined by ">".
std::string compensationLabelFor(const std::vector<const CalibrationModel*>& chain);
// "Compensated to " + target, with the hops named for longer chains.
std::string describeConversionChain(const SourceRegistryState& registry,
                                    const std::vector<const CalibrationModel*>& chain, std::string_view targetText);

// --- Curve utilities ---------------------------------------------------------------------

// Left levels, or the mean of both channels when the right has as many values.
std::vector<float> channelAverageDb(const Measurement& measurement);

}  // namespace zemb
