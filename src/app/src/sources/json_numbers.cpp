#include "sources/json_numbers.hpp"

#include "storage/json_values.hpp"

#include <cmath>
#include <limits>

namespace zemb {

namespace {

// The library would turn a boolean into 0 or 1; a document that has one here is malformed.
void requireNumber(const nlohmann::json& value) {
    if (!value.is_number())
        throw nlohmann::json::type_error::create(302, "type must be number, but is " + std::string(value.type_name()),
                                                 &value);
}

}  // namespace

float jsonToFloat(const nlohmann::json& value) {
    requireNumber(value);
    const double v = value.get<double>();
    constexpr double kLargest = std::numeric_limits<float>::max();
    if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
    if (v > kLargest) return std::numeric_limits<float>::infinity();
    if (v < -kLargest) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

std::int32_t jsonToInt32(const nlohmann::json& value) {
    requireNumber(value);
    if (!jsonNumberFits<std::int32_t>(value))
        throw nlohmann::json::out_of_range::create(406, "number is outside the 32-bit integer range", &value);
    return value.get<std::int32_t>();
}

std::vector<float> jsonToFloats(const nlohmann::json& array) {
    if (!array.is_array()) (void)array.get<std::vector<double>>();  // the library's own type error
    std::vector<float> out;
    out.reserve(array.size());
    for (const nlohmann::json& v : array) out.push_back(jsonToFloat(v));
    return out;
}

nlohmann::json floatsToJson(const std::vector<float>& values) {
    nlohmann::json out = nlohmann::json::array();
    for (float v : values) out.push_back(static_cast<double>(v));
    return out;
}

}  // namespace zemb
