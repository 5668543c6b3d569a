// The "MEASUREMENT ANALYSIS" window: the analysis of one measurement, previewed in another rig and
// against one reviewer target, on the window's own copies of the measurement and the source
// registry. One process-wide instance; UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "measurements/measurement.hpp"
#include "measurements/measurement_analysis.hpp"
#include "sources/source_registry_state.hpp"
#include "ui/theme.hpp"

namespace zemb {

class MeasurementAnalysisWindow {
public:
    static MeasurementAnalysisWindow& instance();
    static void open(const Measurement& measurement);

    // Takes copies of the measurement and of the registry's current snapshot; an invalid curve is ignored.
    void openFor(const Measurement& measurement);
    // The same with a given registry snapshot and its revision.
    void openWith(const Measurement& measurement, const SourceRegistryState& registry, uint64_t revision);
    void recompute();
    void draw(const Theme& theme);

    bool isOpen = false;
    bool focusRequested = false;
    int32_t compareRigIndex = 0;  // 0 native, 1 IEC 711, 2 B&K 5128
    int32_t selectedTargetIndex = 0;
    uint64_t registryRevision = 0;
    Measurement measurement;
    SourceRegistryState registry;
    MeasurementAnalysis analysis;
    std::string selectedTargetId;
    std::vector<size_t> matchingTargets;
    std::vector<std::string> targetChoices;
};

}  // namespace zemb
