#include "measurements/measurement.hpp"

namespace zemb {

bool Measurement::hasValidCurve() const { return hasValidFrequencyAxis(frequencies, levelsDb); }

CurveView Measurement::curve() const { return CurveView{frequencies, levelsDb, rightLevelsDb}; }

std::shared_ptr<Measurement> makeMeasurement() { return std::make_shared<Measurement>(); }
std::shared_ptr<Measurement> makeMeasurement(const Measurement& other) { return std::make_shared<Measurement>(other); }
std::shared_ptr<Measurement> makeMeasurement(Measurement&& other) {
    return std::make_shared<Measurement>(std::move(other));
}

}  // namespace zemb
