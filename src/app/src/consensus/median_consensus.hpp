#pragma once
// The consensus of one device over several calibrated measurement databases: each
// database's measurement in its rig's calibrated frame, on a common logarithmic grid,
// aligned in level, and the median over the databases at every grid point. One
// consensus per rig family (IEC 711 and B&K 5128). Pure functions over an immutable
// registry snapshot; any thread.

#include "calibration/outlier_records.hpp"
#include "measurements/measurement.hpp"
#include "sources/source_registry_state_fwd.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

struct ConsensusSettings {
    std::int32_t points = 384;
    float minHz = 20.0f;
    float maxHz = 20000.0f;
    float alignLowHz = 500.0f;
    float alignHighHz = 2000.0f;
    std::int32_t minSources = 2;  // below 2 acts as 2
};

struct ConsensusInput {
    std::string sourceUrl;  // empty: the measurement's own
    std::shared_ptr<const Measurement> measurement;
};

struct ConsensusRequest {
    std::string deviceKey;
    std::string name;
    DeviceKind category = DeviceKind::Unknown;  // Unknown keeps each measurement's own
    std::vector<ConsensusInput> measurements;
    std::vector<CalibrationFlag> flags;
};

struct ConsensusPlan {
    RigFamily rig = RigFamily::Unknown;
    std::string referenceUrl;
    std::vector<std::string> sources;
};

struct ConsensusOutput : ConsensusPlan {
    std::vector<std::string> outliers;
    std::shared_ptr<Measurement> measurement;
};

struct ConsensusResult {
    std::vector<ConsensusOutput> outputs;  // IEC 711 before B&K 5128
    std::string error;                     // empty unless there is no output
};

struct ConsensusCalibration {
    RigFamily rig = RigFamily::Unknown;  // Unknown: not calibrated for the view's rig
    std::string referenceUrl;
};

class MeasurementConsensus {
public:
    virtual ~MeasurementConsensus() = default;
    virtual int kind() const = 0;
    virtual ConsensusResult build(const SourceRegistryState& registry, const ConsensusRequest& request) const = 0;
};

std::unique_ptr<MeasurementConsensus> makeMedianConsensus(const ConsensusSettings& settings);

std::vector<ConsensusPlan> planConsensus(const SourceRegistryState& registry,
                                         const std::vector<std::string_view>& sourceUrls, DeviceKind kind,
                                         std::string_view deviceKey, const std::vector<CalibrationFlag>& flags,
                                         std::int32_t minSources);
std::string consensusDeviceKey(std::string_view name, std::string_view variantLabel, std::string_view fileStem);
std::string consensusLabel(const ConsensusPlan& plan, bool withRig);
// One value per grid point (NaN outside the measured range), aligned to 0 dB over the
// alignment band; empty when the measurement cannot be placed.
std::vector<float> placeOnConsensusGrid(const Measurement& measurement, const std::vector<float>& grid,
                                        const ConsensusSettings& settings);
SourceRegistryState consensusRegistryFor(const SourceRegistryState& registry, RigFamily rig);
ConsensusCalibration consensusCalibrationOf(const SourceRegistryState& view, const Measurement& measurement);
RigFamily rigOfSource(const SourceRegistryState& registry, std::string_view canonicalUrl);
Measurement probeMeasurement(std::string_view canonicalUrl, DeviceKind kind);
bool isConsensusOutlier(const std::vector<CalibrationFlag>& flags, std::string_view deviceKey,
                        std::string_view canonicalUrl);
// Median of the finite values; NaN when there are none.
float medianOf(std::vector<float> values);
RigFamily calibratedRigOf(const SourceRegistryState& registry, std::string_view url, DeviceKind kind);

}  // namespace zemb
