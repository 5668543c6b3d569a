#pragma once
// Numbers of outside JSON documents as 32-bit floats. A double beyond the float
// range becomes an infinity (which the readers then refuse) rather than an
// undefined conversion.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <type_traits>
#include <vector>

namespace zemb {

// The JSON library's type error for a value that is not a number.
float jsonToFloat(const nlohmann::json& value);
// Every element as a float; the type error for a non-array or a non-number element.
std::vector<float> jsonToFloats(const nlohmann::json& array);
// A whole number of an outside document as a 32-bit integer (a fraction is truncated).
// A value outside that range raises the library's out-of-range error instead of an
// undefined conversion; a value that is not a number raises its type error.
std::int32_t jsonToInt32(const nlohmann::json& value);
// Replaces the field with the member's value when the object has the member.
template <typename T>
void readIfPresent(const nlohmann::json& object, const char* key, T& field) {
    if (const auto it = object.find(key); it != object.end()) {
        if constexpr (std::is_same_v<T, std::int32_t>)
            field = jsonToInt32(*it);
        else
            field = it->get<T>();
    }
}

// Floats widened to doubles, as the documents store them.
nlohmann::json floatsToJson(const std::vector<float>& values);

}  // namespace zemb
