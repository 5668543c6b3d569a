/*
 * Reads a REG_MULTI_SZ of braced GUIDs strictly and builds a copy of it with missing modes
 * appended. parseModeList turns the raw little-endian bytes into entries and the index of the
 * ending NUL. addProcessingModes needs both: the entries show what is present, the index where to
 * cut and append. The given value is not changed; the result is a new snapshot, or nothing when
 * existing data does not parse.
 */
#include "tallomir/windows/processing_modes.hpp"

#include "platform/registry.hpp"

namespace tallomir::windows {

namespace {

bool isHexUnit(char16_t unit) {
    return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f') || (unit >= u'A' && unit <= u'F');
}

// Indexes 0 and 37 hold the braces and 9, 14, 19 and 24 the dashes, which leaves hex groups of 8,
// 4, 4, 4 and 12 digits.
bool isModeEntry(const std::u16string& entry) {
    if (entry.size() != 38 || entry.front() != u'{' || entry.back() != u'}') return false;
    for (std::size_t i = 1; i < 37; ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? entry[i] != u'-' : !isHexUnit(entry[i])) return false;
    }
    return true;
}

char16_t upper(char16_t unit) { return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit; }

bool sameMode(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

std::u16string widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

void appendUnits(std::vector<std::uint8_t>& data, const std::u16string& units) {
    for (char16_t unit : units) {
        data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    data.push_back(0);
    data.push_back(0);
}

}  // namespace

std::optional<ParsedModeList> parseModeList(const RegistryValueSnapshot& value) {
    if (value.type != platform::REG_MULTI_SZ || value.data.size() < 4 || value.data.size() % 2 != 0)
        return std::nullopt;
    const std::size_t units = value.data.size() / 2;
    auto unitAt = [&](std::size_t index) {
        return static_cast<char16_t>(value.data[2 * index] | (value.data[2 * index + 1] << 8));
    };
    ParsedModeList list;
    std::size_t position = 0;
    for (;;) {
        if (position >= units) return std::nullopt;  // no end of list
        if (unitAt(position) == 0) break;
        std::u16string entry;
        for (; position < units && unitAt(position) != 0; ++position) entry += unitAt(position);
        if (position == units || !isModeEntry(entry)) return std::nullopt;
        list.entries.push_back(std::move(entry));
        ++position;
    }
    // One entry takes units 0 to 37 and its own NUL unit 38, so the ending NUL then lies at index
    // 39; in an empty list it lies at 0.
    list.terminatorIndex = position;
    for (std::size_t after = position + 1; after < units; ++after)
        if (unitAt(after) != 0) return std::nullopt;
    return list;
}

std::optional<RegistryValueSnapshot> addProcessingModes(const RegistryValueSnapshot& value,
                                                        const std::vector<std::string>& modes) {
    if (!value.exists) {
        RegistryValueSnapshot created{true, platform::REG_MULTI_SZ, {}};
        for (const std::string& mode : modes) appendUnits(created.data, widen(mode));
        created.data.push_back(0);
        created.data.push_back(0);
        return created;
    }
    const auto list = parseModeList(value);
    if (!list) return std::nullopt;
    std::vector<std::u16string> missing;
    for (const std::string& mode : modes) {
        const std::u16string wanted = widen(mode);
        bool present = false;
        for (const auto& entry : list->entries) present = present || sameMode(entry, wanted);
        if (!present) missing.push_back(wanted);
    }
    if (missing.empty()) return value;
    RegistryValueSnapshot extended{value.exists, value.type, {}};
    extended.data.assign(value.data.begin(), value.data.begin() + 2 * list->terminatorIndex);
    for (const auto& mode : missing) appendUnits(extended.data, mode);
    extended.data.push_back(0);
    extended.data.push_back(0);
    // Keeps the length of any zero padding behind the old list: what lay after the ending NUL is
    // added back as zeros. With one entry in 84 bytes the index is 39 and 80 bytes are used, so
    // one added mode gives 78 + 78 + 2 + 4 = 162 bytes. An empty list counts as 4 bytes, because
    // it consists of two NULs.
    const std::size_t usedBytes = list->entries.empty() ? 4 : 2 * list->terminatorIndex + 2;
    extended.data.resize(extended.data.size() + (value.data.size() - usedBytes), 0);
    return extended;
}

std::optional<RegistryValueSnapshot> addDefaultProcessingMode(const RegistryValueSnapshot& value) {
    return addProcessingModes(value, {std::string(kDefaultProcessingMode)});
}

}  // namespace tallomir::windows
