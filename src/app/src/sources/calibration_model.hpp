#pragma once
// A calibration model: a correction in dB on a logarithmic grid that makes
// measurements of one source database read as if measured by a reference
// database, for one device category and optionally one driver type. The record,
// its JSON form, its content identity and its validation live here, beside the
// registry document that carries models; the correction maths that applies a
// model to a response lives in calibration/.

#include "sources/source_identity.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zemb {

// A response as the model reads it: one level per frequency, the right channel
// empty or as long as the left.
struct CurveView {
    std::span<const float> frequencies;
    std::span<const float> levelsDb;
    std::span<const float> rightLevelsDb;
};

// Held-out report of one of the three frequency bands.
struct CalibrationBand {
    float minHz = 0.0f;
    float maxHz = 0.0f;
    float rawRmse = 0.0f;
    float correctedRmse = 0.0f;
    float residualStdDev = 0.0f;
};

struct CalibrationModel {
    std::int32_t revision = 1;
    std::string id;
    std::string sourceUrl;
    std::string referenceUrl;
    std::string sourceCatalogId;
    std::string referenceCatalogId;
    RigFamily sourceRig = RigFamily::Unknown;
    RigFamily referenceRig = RigFamily::Unknown;
    DeviceKind category = DeviceKind::Unknown;
    DriverType driver = DriverType::Unknown;
    std::string method = "robust average";
    std::string reason;
    bool accepted = false;
    std::int32_t pairCount = 0;
    float rawRmse = 0.0f;
    float meanRmse = 0.0f;
    float robustRmse = 0.0f;
    float regressionRmse = 0.0f;
    float correctedRmse = 0.0f;
    std::vector<float> freqsHz;
    std::vector<float> correctionDb;
    std::vector<float> supportMinDb;
    std::vector<float> supportMaxDb;
    std::vector<bool> frequencyEnabled;
    std::vector<std::array<float, 6>> coefficients;
    std::vector<CalibrationBand> bands;
    std::vector<std::string> devices;
    std::int32_t origin = 0;  // where the effective registry took it from; never written

    // "calibration:" + the hash of the model's JSON form without "id".
    std::string identity() const;
    // True with the message cleared, or false with the reason.
    bool validate(std::string& message) const;
    // Same id and the same correction values.
    bool sameIdentity(const CalibrationModel& other) const;

    // dB to add at each frequency of the response (zeros when the model or the
    // response is unusable). Defined with the correction maths in calibration/.
    std::vector<float> correctionFor(const CurveView& response) const;
    // Per model frequency: the response lies within the fitted device range.
    std::vector<bool> supportMask(const CurveView& response) const;
};

// JSON form; the reader throws the JSON library's error or std::invalid_argument
// with the validation message.
CalibrationModel readCalibrationModel(const nlohmann::json& value);
nlohmann::json writeCalibrationModel(const CalibrationModel& model);

}  // namespace zemb
