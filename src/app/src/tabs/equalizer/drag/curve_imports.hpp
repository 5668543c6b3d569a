#pragma once
// Targets and measurements that arrive as curves or files: a local target of the curve's name (an
// existing local one is replaced, a stock one kept), and a measurement file added as a row. UI thread only.
#include <filesystem>

#include "graph/autoeq_run.hpp"
#include "measurements/measurement.hpp"

namespace zemb {
class EqualizerTab;
}  // namespace zemb

namespace zemb::equalizer {

bool addTargetCurve(EqualizerTab& tab, const ResponseCurve& curve);
bool addTargetFromMeasurement(EqualizerTab& tab, const Measurement& measurement);
bool addTargetFile(EqualizerTab& tab, const std::filesystem::path& path);
bool addMeasurementFile(EqualizerTab& tab, const std::filesystem::path& path);  // never selects

}  // namespace zemb::equalizer
