#include "storage/managed_default_rules.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

namespace zemb::storage {

void ensure(bool condition, const std::string& message) {
    if (!condition) throw std::runtime_error(message);
}

std::array<std::uint64_t, 3> parseDefaultsSemVer(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        fields.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    ensure(fields.size() == 3, "Defaults require three SemVer fields");
    std::array<std::uint64_t, 3> version{};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string_view field = fields[i];
        ensure(!field.empty() && !(field.size() > 1 && field.front() == '0'), "Invalid defaults SemVer");
        std::uint64_t value = 0;
        for (const char c : field) {
            ensure(c >= '0' && c <= '9', "Invalid defaults SemVer");
            const auto digit = static_cast<std::uint64_t>(c - '0');
            ensure(value <= (std::numeric_limits<std::uint64_t>::max() - digit) / 10, "Invalid defaults SemVer");
            value = value * 10 + digit;
        }
        version[i] = value;
    }
    return version;
}

bool isValidManagedDefaultId(std::string_view text) {
    constexpr std::string_view kPrefix = "zembroline.";
    if (text.size() < 11 || text.size() > 159 || !text.starts_with(kPrefix)) return false;
    const auto isSeparator = [](char c) { return c == '-' || c == '.'; };
    for (std::size_t i = kPrefix.size(); i < text.size(); ++i) {
        const char c = text[i];
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || isSeparator(c);
        if (!allowed) return false;
        if (isSeparator(c) && isSeparator(text[i - 1])) return false;
    }
    return !isSeparator(text.back());
}

bool isPlainThemeFileName(std::string_view name) {
    return name.size() >= 6 && name.size() <= 128 && name.ends_with(".json") && name.front() != '.' &&
           name.find_first_of("/\\:<>\"|?*") == std::string_view::npos;
}

std::string nativeThemeProblem(const nlohmann::json& theme) {
    if (!theme.is_object()) return "Unsupported native theme version";
    const auto version = theme.find("version");
    // A missing version counts as 0; a version of another JSON type is not 1 either.
    const bool versionOne = version != theme.end() && version->is_number() && *version == 1;
    if (!versionOne) return "Unsupported native theme version";
    const auto fonts = theme.find("fonts");
    if (fonts == theme.end()) return {};
    if (!fonts->is_object()) return "Invalid native theme fonts";
    for (const auto& font : *fonts)
        if (!font.is_object() || font.contains("path")) return "Bundled fonts cannot carry machine-local paths";
    return {};
}

}  // namespace zemb::storage
