#pragma once
// Small, valid calibration content for the calibration tests: models that carry their
// own identity and registries that the registry reader accepts.
#include "calibration/published_calibration.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace zemb::test {

// An accepted model that passes validation; `level` shifts its correction so models differ.
inline CalibrationModel validModel(const std::string& sourceUrl, const std::string& referenceUrl, float level = 1.0f,
                                   DeviceKind category = DeviceKind::Iem, DriverType driver = DriverType::Unknown) {
    CalibrationModel m;
    m.sourceUrl = sourceUrl;
    m.referenceUrl = referenceUrl;
    m.sourceRig = RigFamily::Iec711;
    m.referenceRig = RigFamily::Iec711;
    m.category = category;
    m.driver = driver;
    m.accepted = true;
    m.pairCount = 12;
    m.rawRmse = 2.0f;
    m.meanRmse = m.robustRmse = m.regressionRmse = 1.0f;
    m.correctedRmse = 1.0f;
    m.freqsHz = {100.0f, 1000.0f, 10000.0f};
    m.correctionDb = {level, 0.0f, -level};
    m.supportMinDb = {-10.0f, -10.0f, -10.0f};
    m.supportMaxDb = {10.0f, 10.0f, 10.0f};
    m.frequencyEnabled = {true, true, true};
    m.id = m.identity();
    return m;
}

// A registry that carries `model` among its universal models (read without the
// registration checks that per-source models need).
inline SourceRegistryState registryWithUniversalModel(const CalibrationModel& model) {
    SourceRegistryState state;
    state.universalModels.push_back(model);
    return state;
}

// The payload of a calibration file for `sourceUrl` with one model of that source.
inline std::string calibrationDocument(const std::string& sourceUrl, const std::string& referenceUrl,
                                       float level = 1.0f) {
    const CalibrationModel model = validModel(sourceUrl, referenceUrl, level);
    return nlohmann::json{{"schema", 1},
                          {"kind", "zembroline-source-calibration"},
                          {"product", "zembroline"},
                          {"sourceUrl", sourceUrl},
                          {"author", {{"name", "Tester"}, {"role", "reviewer"}}},
                          {"issuedUtc", "2026-01-02T03:04:05Z"},
                          {"registry", writeSourceRegistryState(registryWithUniversalModel(model))}}
        .dump();
}

}  // namespace zemb::test
