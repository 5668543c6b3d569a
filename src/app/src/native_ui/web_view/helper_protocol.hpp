#pragma once
// The line protocol between the program and its web-view helper. Each message is one line of
// fields separated by single blanks; inside a field a backslash, blank, tab, carriage return and
// line feed are escaped ("\\", "\s", "\t", "\r", "\n"), so any text travels as one field.
//
// Program to helper:
//   environment <env> <data folder>          create a browser environment
//   release-environment <env>
//   controller <ctl> <env> <parent window>   a browser drawing into the window (decimal id)
//   bounds <ctl> <left> <top> <right> <bottom>
//   visible <ctl> 0|1
//   setting <ctl> devtools|context-menus|status-bar 0|1
//   navigate <ctl> <address>
//   close <ctl>
// Helper to program:
//   environment <env> ok | environment <env> failed <hresult in hexadecimal>
//   controller <ctl> ok  | controller <ctl> failed <hresult in hexadecimal>
//   load <ctl> finished <address> | load <ctl> failed <address> <reason>
// The helper ends when its end of the pipe closes. Standalone: also built into the helper.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace native_ui::webview_protocol {

inline std::string encodeLine(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += ' ';
        for (const char c : fields[i]) {
            switch (c) {
                case '\\': line += "\\\\"; break;
                case ' ': line += "\\s"; break;
                case '\t': line += "\\t"; break;
                case '\r': line += "\\r"; break;
                case '\n': line += "\\n"; break;
                default: line += c;
            }
        }
    }
    line += '\n';
    return line;
}

// The fields of one line (without its line feed); an unknown escape keeps the escaped byte.
inline std::vector<std::string> decodeLine(std::string_view line) {
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ') {
            fields.emplace_back();
        } else if (c == '\\' && i + 1 < line.size()) {
            const char escaped = line[++i];
            switch (escaped) {
                case 's': fields.back() += ' '; break;
                case 't': fields.back() += '\t'; break;
                case 'r': fields.back() += '\r'; break;
                case 'n': fields.back() += '\n'; break;
                default: fields.back() += escaped;
            }
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// An object id or window id: decimal digits only, at most 19 of them (fits 64 bits).
inline std::optional<std::uint64_t> parseId(std::string_view text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// Takes the complete lines off the front of `buffer`, leaving a partial last line in it.
inline std::vector<std::string> takeLines(std::string& buffer) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n', start)) {
        lines.emplace_back(buffer, start, end - start);
        start = end + 1;
    }
    buffer.erase(0, start);
    return lines;
}

// The longest line either side reads (an address of any sensible length, escaped, with room to
// spare). A longer one is not this protocol: the reader stops instead of buffering without end.
inline constexpr std::size_t kMaxLineBytes = 1u << 20;

// Like takeLines, but nothing (and an emptied buffer) once a line is longer than `limit`.
inline std::optional<std::vector<std::string>> takeBoundedLines(std::string& buffer,
                                                                std::size_t limit = kMaxLineBytes) {
    std::vector<std::string> lines = takeLines(buffer);
    bool overlong = buffer.size() > limit;
    for (const std::string& line : lines) overlong = overlong || line.size() > limit;
    if (overlong) {
        buffer.clear();
        return std::nullopt;
    }
    return lines;
}

}  // namespace native_ui::webview_protocol
