#pragma once
// Lenient member access for documents that users and older releases wrote: a member that is
// missing or has another JSON type than expected keeps the caller's default instead of throwing.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

namespace zemb {

// True when the JSON number converts to T without leaving T's range (such a conversion would be
// undefined, and a hand-edited document must not decide what the program does).
template <typename T>
bool jsonNumberFits(const nlohmann::json& number) {
    if constexpr (std::is_floating_point_v<T>) {
        if (!number.is_number_float()) return true;
        return !(std::abs(number.template get<double>()) > static_cast<double>(std::numeric_limits<T>::max()));
    } else if (number.is_number_unsigned()) {
        return std::in_range<T>(number.template get<std::uint64_t>());
    } else if (number.is_number_integer()) {
        return std::in_range<T>(number.template get<std::int64_t>());
    } else {
        // Conversion truncates toward zero, so anything strictly between min - 1 and max + 1 fits.
        const double value = number.template get<double>();
        return value > static_cast<double>(std::numeric_limits<T>::min()) - 1.0 &&
               value < static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    }
}

// The member `key` of `object` as T, or `fallback` when the value is not an object, the member
// is missing, or its JSON type does not fit T (bool needs a boolean, numbers a number within T's
// range, text a string). Never throws.
template <typename T>
T jsonMemberOr(const nlohmann::json& object, std::string_view key, T fallback) {
    if (!object.is_object()) return fallback;
    const auto it = object.find(key);
    if (it == object.end()) return fallback;
    if constexpr (std::is_same_v<T, bool>) {
        return it->is_boolean() ? it->template get<bool>() : fallback;
    } else if constexpr (std::is_arithmetic_v<T>) {
        return it->is_number() && jsonNumberFits<T>(*it) ? it->template get<T>() : fallback;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return it->is_string() ? it->template get<std::string>() : fallback;
    } else {
        static_assert(std::is_same_v<T, nlohmann::json>, "unsupported member type");
        return *it;
    }
}

// True when `object` is an object whose member `key` exists and equals the number `expected`.
inline bool jsonMemberIsNumber(const nlohmann::json& object, std::string_view key, double expected) {
    if (!object.is_object()) return false;
    const auto it = object.find(key);
    return it != object.end() && it->is_number() && it->template get<double>() == expected;
}

}  // namespace zemb
