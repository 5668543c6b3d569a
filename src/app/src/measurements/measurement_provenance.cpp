#include "measurements/measurement_provenance.hpp"

#include "sources/json_numbers.hpp"

#include <cmath>
#include <stdexcept>

namespace zemb {

namespace {

using nlohmann::json;

void validate(const Measurement& m) {
    const std::size_t n = m.frequencies.size();
    if (n != 0 &&
        ((!m.rawSpl.empty() && m.rawSpl.size() != n) || (!m.rawSplRight.empty() && m.rawSplRight.size() != n)))
        throw std::invalid_argument("Original sample axis mismatch");
    if (!allFinite(m.rawSpl) || !allFinite(m.rawSplRight)) throw std::invalid_argument("Nonfinite original sample");
    for (const auto* adjustment : {&m.sourceAdjustmentDb, &m.sourceAdjustmentRightDb}) {
        if (adjustment->empty()) continue;
        if ((n != 0 && adjustment->size() != n) || adjustment->size() != m.rawSpl.size())
            throw std::invalid_argument("Authored source adjustment axis mismatch");
        if (!allFinite(*adjustment)) throw std::invalid_argument("Nonfinite authored source adjustment");
    }
    if (!m.sourceAdjustmentRightDb.empty() && (m.sourceAdjustmentDb.empty() || m.rawSplRight.empty()))
        throw std::invalid_argument("Authored stereo adjustment requires original stereo samples");
}

}  // namespace

json writeMeasurementProvenance(const Measurement& m, bool withIdentity) {
    json object{{"metadataSchema", 3},
                {"sourceUrl", m.sourceUrl},
                {"sourceFileStem", m.sourceFileStem},
                {"variantLabel", m.variantLabel},
                {"rig", m.rig},
                {"ownCoupler", m.ownCoupler},
                {"category", m.category},
                {"driverType", m.driverType},
                {"calibrationBypass", m.calibrationBypass},
                {"calibrationEligible", m.calibrationEligible},
                {"rawSpl", floatsToJson(m.rawSpl)},
                {"rawSplRight", floatsToJson(m.rawSplRight)},
                {"sourceAdjustmentDb", floatsToJson(m.sourceAdjustmentDb)},
                {"sourceAdjustmentRightDb", floatsToJson(m.sourceAdjustmentRightDb)}};
    if (withIdentity) {
        object["id"] = m.id;
        object["name"] = m.name;
        object["sourceId"] = m.sourceId;
    }
    return object;
}

void readMeasurementProvenance(const json& object, Measurement& measurement, bool withIdentity) {
    if (!object.is_object()) throw std::invalid_argument("Measurement provenance must be a JSON object");
    std::int64_t schema = 1;
    if (const auto it = object.find("metadataSchema"); it != object.end()) {
        if (!it->is_number()) throw std::invalid_argument("Unsupported measurement provenance schema");
        const double value = it->get<double>();
        // Truncation toward zero; anything outside the small range is unsupported anyway.
        schema = std::isfinite(value) && std::fabs(value) < 1e6 ? static_cast<std::int64_t>(value) : 0;
    }
    if (schema < 1 || schema > 3) throw std::invalid_argument("Unsupported measurement provenance schema");

    // Work on a copy so that a refused block leaves the record untouched.
    Measurement m = measurement;
    if (withIdentity) {
        if (const auto it = object.find("id"); it != object.end()) {
            std::string id = it->get<std::string>();
            if (!id.empty()) m.id = std::move(id);
        }
        readIfPresent(object, "name", m.name);
        readIfPresent(object, "sourceId", m.sourceId);
    }
    readIfPresent(object, "sourceUrl", m.sourceUrl);
    readIfPresent(object, "sourceFileStem", m.sourceFileStem);
    readIfPresent(object, "variantLabel", m.variantLabel);
    readIfPresent(object, "rig", m.rig);
    readIfPresent(object, "ownCoupler", m.ownCoupler);
    readIfPresent(object, "category", m.category);
    readIfPresent(object, "driverType", m.driverType);
    readIfPresent(object, "calibrationBypass", m.calibrationBypass);
    readIfPresent(object, "calibrationEligible", m.calibrationEligible);
    if (const auto it = object.find("rawSpl"); it != object.end()) m.rawSpl = jsonToFloats(*it);
    if (const auto it = object.find("rawSplRight"); it != object.end()) m.rawSplRight = jsonToFloats(*it);
    const auto adjustment = object.find("sourceAdjustmentDb");
    m.sourceAdjustmentDb = adjustment == object.end() ? std::vector<float>{} : jsonToFloats(*adjustment);
    const auto adjustmentRight = object.find("sourceAdjustmentRightDb");
    m.sourceAdjustmentRightDb = adjustmentRight == object.end() ? std::vector<float>{} : jsonToFloats(*adjustmentRight);
    validate(m);
    measurement = std::move(m);
}

}  // namespace zemb
