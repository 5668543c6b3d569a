/*
 * Reads typed values from the JSON state document so that damaged entries give a fallback. An
 * absent member falls back silently, one of the wrong kind is logged first. The scalar readers
 * rest on `hasKind`, which has to pass before the value is converted. A separate routine repairs
 * text so that the result is valid UTF-8.
 */
#include "tabs/equalizer/state/document_values.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "logging/logger.hpp"
#include "storage/json_values.hpp"

namespace zemb::equalizer {

namespace {

// bool is tested first because it is an arithmetic type too and would otherwise be looked for
// among the numbers. A type that is neither is treated as a string.
template <typename T>
bool hasKind(const nlohmann::json& value) {
    if constexpr (std::is_same_v<T, bool>)
        return value.is_boolean();
    else if constexpr (std::is_arithmetic_v<T>)
        return value.is_number() && jsonNumberFits<T>(value);
    else
        return value.is_string();
}

}  // namespace

void logUnreadable(std::string_view what) {
    logging::write(LogLevel::Warn, "equalizer", "Equalizer state: ignored " + std::string(what));
}

template <typename T>
T readMember(const nlohmann::json& object, std::string_view key, T fallback) {
    if (!object.is_object()) return fallback;
    const auto it = object.find(key);
    if (it == object.end()) return fallback;
    if (!hasKind<T>(*it)) {
        logUnreadable("\"" + std::string(key) + "\" of the wrong kind");
        return fallback;
    }
    return it->template get<T>();
}

// The template's body is visible only in this source file, so a type used elsewhere needs an
// instantiation here or the program fails to link.
template bool readMember<bool>(const nlohmann::json&, std::string_view, bool);
template std::int32_t readMember<std::int32_t>(const nlohmann::json&, std::string_view, std::int32_t);
template std::uint32_t readMember<std::uint32_t>(const nlohmann::json&, std::string_view, std::uint32_t);
template float readMember<float>(const nlohmann::json&, std::string_view, float);
template std::string readMember<std::string>(const nlohmann::json&, std::string_view, std::string);

float readFiniteFloat(const nlohmann::json& object, std::string_view key, float fallback) {
    const float value = readMember<float>(object, key, fallback);
    // A non-finite value that got past the kind check is replaced without a log entry.
    return std::isfinite(value) ? value : fallback;
}

// One bad element discards the whole array, since dropping just that value would shift the later
// ones against a paired array. A missing key or a non-array fails without a log entry; an empty
// array succeeds with no values.
std::vector<float> readFloatArray(const nlohmann::json& object, std::string_view key, bool& ok) {
    ok = false;
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return {};
    std::vector<float> values;
    values.reserve(it->size());
    for (const nlohmann::json& element : *it) {
        if (!element.is_number() || !jsonNumberFits<float>(element)) {
            logUnreadable("\"" + std::string(key) + "\" holding a value that is not a number");
            return {};
        }
        values.push_back(element.get<float>());
    }
    ok = true;
    return values;
}

// Takes one sequence at a time, its length given by the lead byte. A bad sequence costs one byte
// and reading resumes at the next, so the bytes C3 41 become U+FFFD followed by "A".
std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        // A sequence cut off by the end of the text is invalid, which also keeps `text[i + k]` in
        // bounds below.
        bool valid = length != 0 && i + length <= text.size();
        std::uint32_t code = length == 1   ? lead
                             : length == 2 ? (lead & 0x1F)
                             : length == 3 ? (lead & 0x0F)
                                           : (lead & 0x07);
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 0xC0 + 0x29 =
            // 0xE9.
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not text either.
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // `kSmallest` is indexed by length: C0 80 decodes to 0, below the 0x80 a two-byte form
        // must reach, and is refused.
        valid = valid && code >= kSmallest[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        if (valid) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

}  // namespace zemb::equalizer
