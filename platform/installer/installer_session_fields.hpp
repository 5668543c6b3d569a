#pragma once
// Small readers the session's files share: a row's fields and the package's file and folder names.
#include "platform/installer/installer_database.hpp"
#include "platform/installer/installer_queries.hpp"

#include <charconv>
#include <filesystem>
#include <optional>
#include <string>

namespace platform::installer_fields {

// "short|long" (and "target:source") → the long target name.
inline std::string longName(const std::string& field) {
    std::string name = field.substr(0, field.find(':'));
    const std::size_t bar = name.find('|');
    return bar == std::string::npos ? name : name.substr(bar + 1);
}

// A file or folder name from the package must stay in its folder.
inline bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos;
}

inline std::string folderText(const std::filesystem::path& folder) {
    std::string text = folder.string();
    if (text.empty() || text.back() != '/') text += '/';
    return text;
}

inline std::string field(const InstallerRow& row, std::size_t index) {
    return index < row.size() && row[index] ? *row[index] : std::string();
}

inline int integerField(const InstallerRow& row, std::size_t index) {
    const std::string text = field(row, index);
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The first row whose field `column` is `value`: what a WHERE clause would pick from a whole table.
inline std::optional<InstallerRow> firstRowWhere(const Result<std::vector<InstallerRow>>& rows, std::size_t column,
                                                 const std::string& value) {
    if (!rows) return std::nullopt;
    for (const auto& row : *rows)
        if (column < row.size() && row[column] && *row[column] == value) return row;
    return std::nullopt;
}

}  // namespace platform::installer_fields
