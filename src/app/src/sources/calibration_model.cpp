#include "sources/calibration_model.hpp"

#include "sources/json_numbers.hpp"

#include <cmath>
#include <stdexcept>

namespace zemb {

namespace {

using nlohmann::json;

std::vector<float> floatsAt(const json& object, const char* key) { return jsonToFloats(object.at(key)); }
float floatAt(const json& object, const char* key) { return jsonToFloat(object.at(key)); }

std::string optionalString(const json& object, const char* key, const char* fallback) {
    const auto it = object.find(key);
    return it == object.end() ? std::string(fallback) : it->get<std::string>();
}

bool finiteNonNegative(float v) { return std::isfinite(v) && v >= 0.0f; }

}  // namespace

CalibrationModel readCalibrationModel(const json& value) {
    CalibrationModel m;
    m.revision = jsonToInt32(value.at("revision"));
    m.id = value.at("id").get<std::string>();
    m.sourceUrl = value.at("sourceUrl").get<std::string>();
    m.referenceUrl = value.at("referenceUrl").get<std::string>();
    m.sourceCatalogId = optionalString(value, "sourceCatalogId", "");
    m.referenceCatalogId = optionalString(value, "referenceCatalogId", "");
    m.sourceRig = rigFromText(value.at("sourceRig").get<std::string>());
    m.referenceRig = rigFromText(value.at("referenceRig").get<std::string>());
    m.category = deviceKindFromText(value.at("category").get<std::string>());
    m.driver = driverTypeFromText(optionalString(value, "driver", "Unknown"));
    m.method = value.at("method").get<std::string>();
    m.reason = value.at("reason").get<std::string>();
    m.accepted = value.at("accepted").get<bool>();
    m.pairCount = jsonToInt32(value.at("pairCount"));
    m.rawRmse = floatAt(value, "rawRmse");
    m.meanRmse = floatAt(value, "meanRmse");
    m.robustRmse = floatAt(value, "robustRmse");
    m.regressionRmse = floatAt(value, "regressionRmse");
    m.correctedRmse = floatAt(value, "correctedRmse");
    m.freqsHz = floatsAt(value, "freqsHz");
    m.correctionDb = floatsAt(value, "correctionDb");
    m.supportMinDb = floatsAt(value, "supportMinDb");
    m.supportMaxDb = floatsAt(value, "supportMaxDb");
    for (const json& flag : value.at("frequencyEnabled")) m.frequencyEnabled.push_back(flag.get<bool>());
    for (const json& row : value.at("coefficients")) {
        std::array<float, 6> c{};
        for (std::size_t k = 0; k < 6; ++k) c[k] = jsonToFloat(row.at(k));
        m.coefficients.push_back(c);
    }
    m.devices = value.at("devices").get<std::vector<std::string>>();
    for (const json& band : value.at("bands")) {
        CalibrationBand b;
        b.minHz = floatAt(band, "minHz");
        b.maxHz = floatAt(band, "maxHz");
        b.rawRmse = floatAt(band, "rawRmse");
        b.correctedRmse = floatAt(band, "correctedRmse");
        b.residualStdDev = floatAt(band, "residualStdDev");
        m.bands.push_back(b);
    }
    std::string message;
    if (!m.validate(message)) throw std::invalid_argument(message);
    return m;
}

json writeCalibrationModel(const CalibrationModel& m) {
    json coefficients = json::array();
    for (const auto& row : m.coefficients) {
        json r = json::array();
        for (float c : row) r.push_back(static_cast<double>(c));
        coefficients.push_back(std::move(r));
    }
    json bands = json::array();
    for (const CalibrationBand& b : m.bands)
        bands.push_back({{"minHz", static_cast<double>(b.minHz)},
                         {"maxHz", static_cast<double>(b.maxHz)},
                         {"rawRmse", static_cast<double>(b.rawRmse)},
                         {"correctedRmse", static_cast<double>(b.correctedRmse)},
                         {"residualStdDev", static_cast<double>(b.residualStdDev)}});
    json enabled = json::array();
    for (bool flag : m.frequencyEnabled) enabled.push_back(flag);
    return json{{"accepted", m.accepted},
                {"bands", bands},
                {"category", deviceKindName(m.category)},
                {"coefficients", coefficients},
                {"correctedRmse", static_cast<double>(m.correctedRmse)},
                {"correctionDb", floatsToJson(m.correctionDb)},
                {"devices", m.devices},
                {"driver", driverTypeName(m.driver)},
                {"freqsHz", floatsToJson(m.freqsHz)},
                {"frequencyEnabled", enabled},
                {"id", m.id},
                {"meanRmse", static_cast<double>(m.meanRmse)},
                {"method", m.method},
                {"pairCount", m.pairCount},
                {"rawRmse", static_cast<double>(m.rawRmse)},
                {"reason", m.reason},
                {"referenceCatalogId", m.referenceCatalogId},
                {"referenceRig", rigName(m.referenceRig)},
                {"referenceUrl", m.referenceUrl},
                {"regressionRmse", static_cast<double>(m.regressionRmse)},
                {"revision", m.revision},
                {"robustRmse", static_cast<double>(m.robustRmse)},
                {"sourceCatalogId", m.sourceCatalogId},
                {"sourceRig", rigName(m.sourceRig)},
                {"sourceUrl", m.sourceUrl},
                {"supportMaxDb", floatsToJson(m.supportMaxDb)},
                {"supportMinDb", floatsToJson(m.supportMinDb)}};
}

std::string CalibrationModel::identity() const {
    json object = writeCalibrationModel(*this);
    object.erase("id");
    return "calibration:" + fnv1a64Hex(object.dump());
}

bool CalibrationModel::validate(std::string& message) const {
    auto fail = [&](const char* text) {
        message = text;
        return false;
    };
    if (revision != 1) return fail("Unsupported calibration algorithm revision");
    const std::size_t n = freqsHz.size();
    const bool arraysOk =
        !id.empty() && !canonicalSourceUrl(sourceUrl).empty() && !canonicalSourceUrl(referenceUrl).empty() &&
        pairCount >= 10 && category != DeviceKind::Unknown && sourceRig != RigFamily::Unknown &&
        referenceRig != RigFamily::Unknown && hasValidFrequencyAxis(freqsHz, correctionDb) && n <= 16384 &&
        supportMinDb.size() == n && supportMaxDb.size() == n && frequencyEnabled.size() == n;
    if (!arraysOk) return fail("Invalid calibration identity or arrays");
    if (!coefficients.empty() && coefficients.size() != n) return fail("Invalid regression coefficients");
    for (std::size_t k = 0; k < n; ++k) {
        if (!std::isfinite(supportMinDb[k]) || !std::isfinite(supportMaxDb[k]) || supportMinDb[k] > supportMaxDb[k])
            return fail("Invalid model support");
        if (!coefficients.empty())
            for (float c : coefficients[k])
                if (!std::isfinite(c)) return fail("Nonfinite coefficient");
    }
    if (!finiteNonNegative(rawRmse) || !finiteNonNegative(meanRmse) || !finiteNonNegative(robustRmse) ||
        !finiteNonNegative(regressionRmse) || !finiteNonNegative(correctedRmse))
        return fail("Invalid validation evidence");
    if (accepted) {
        const float improvement = rawRmse - correctedRmse;
        if (!(correctedRmse < 0.95f * rawRmse) || !(improvement >= 0.1f))
            return fail("Model does not satisfy held-out acceptance");
    }
    std::string own;
    try {
        own = identity();
    } catch (const std::exception&) {  // a text that is not valid UTF-8 has no identity
        return fail("Calibration content does not match its identity");
    }
    if (own != id) return fail("Calibration content does not match its identity");
    message.clear();
    return true;
}

bool CalibrationModel::sameIdentity(const CalibrationModel& other) const {
    if (id != other.id || correctionDb.size() != other.correctionDb.size()) return false;
    for (std::size_t i = 0; i < correctionDb.size(); ++i)
        if (!(correctionDb[i] == other.correctionDb[i])) return false;
    return true;
}

}  // namespace zemb
