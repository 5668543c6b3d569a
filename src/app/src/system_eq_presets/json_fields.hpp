#pragma once
// Member access shared by the System EQ documents, in two flavours. Strict access raises the JSON
// library's type error for a member of the wrong kind, so that the document reader above decides
// what becomes of the entry (skip it, or refuse the document). Lenient access keeps the field's
// value and logs why. Numbers accept every JSON number kind and the booleans (as 1 and 0).
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "storage/json_values.hpp"

namespace zemb {

// The value as T, or the library's type error (302) for a value of another kind; an integer
// outside T's range raises the library's out-of-range error (406), a float beyond the float
// range becomes an infinity.
template <typename T>
T jsonValueAs(const nlohmann::json& value) {
    using nlohmann::json;
    if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean())
            throw json::type_error::create(302, "type must be boolean, but is " + std::string(value.type_name()),
                                           &value);
        return value.get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string())
            throw json::type_error::create(302, "type must be string, but is " + std::string(value.type_name()),
                                           &value);
        return value.get<std::string>();
    } else {
        static_assert(std::is_arithmetic_v<T>);
        if (value.is_boolean()) return static_cast<T>(value.get<bool>() ? 1 : 0);
        if (!value.is_number())
            throw json::type_error::create(302, "type must be number, but is " + std::string(value.type_name()),
                                           &value);
        if constexpr (std::is_floating_point_v<T>) {
            const double v = value.get<double>();
            if (std::isnan(v)) return std::numeric_limits<T>::quiet_NaN();
            if (v > static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::infinity();
            if (v < -static_cast<double>(std::numeric_limits<T>::max())) return -std::numeric_limits<T>::infinity();
            return static_cast<T>(v);
        } else {
            if (!jsonNumberFits<T>(value))
                throw json::out_of_range::create(406, "number is outside the range of the field", &value);
            return value.get<T>();
        }
    }
}

// The member as T; `fallback` when the object lacks it; the type error when it has another kind.
template <typename T>
T strictMember(const nlohmann::json& object, std::string_view key, T fallback) {
    const auto it = object.find(key);
    if (it == object.end()) return fallback;
    return jsonValueAs<T>(*it);
}

// The reason an exception gives, without the JSON library's "[json.exception.…] " tag.
std::string plainJsonError(const std::exception& error);

// Logs under "system-eq" that a member of a document was passed over, and why.
void logSkippedMember(std::string_view document, std::string_view key, std::string_view reason);

// Replaces `field` with the member when it is present and of the right kind; a member of the
// wrong kind keeps `field` and is logged with the document's name. True when the field was set.
template <typename T>
bool lenientMember(const nlohmann::json& object, std::string_view key, T& field, std::string_view document) {
    const auto it = object.find(key);
    if (it == object.end()) return false;
    try {
        field = jsonValueAs<T>(*it);
        return true;
    } catch (const nlohmann::json::exception& e) {
        logSkippedMember(document, key, e.what());
        return false;
    }
}

}  // namespace zemb
