// Measurement text format.
//   Writing   - writeMeasurementText, formatMeasurementNumber
//   Numbers   - parseNextFloat
//   Reading   - LineReader (one line at a time), readMeasurementInto, readMeasurementStream
//   Entry points - loadMeasurementFile, readMeasurementFileText, parseMeasurementText

#include "measurements/measurement_text.hpp"

#include "measurements/measurement_provenance.hpp"
#include "measurements/source_preparation.hpp"
#include "platform/files.hpp"
#include "sources/source_registry_store.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace zemb {

namespace {

// ============================================================================
// Writing
// ============================================================================

void checkWritable(const Measurement& m, bool allowStereo) {
    const std::size_t n = m.frequencies.size();
    const bool stereo = !m.rightLevelsDb.empty();
    if (n == 0 || m.levelsDb.size() != n || (stereo && (!allowStereo || m.rightLevelsDb.size() != n)))
        throw std::invalid_argument(
            "Measurement export requires matching nonempty arrays and explicit stereo support for two ears.");
    if ((!m.rawSpl.empty() && m.rawSpl.size() != m.levelsDb.size()) ||
        (!m.rawSplRight.empty() && m.rawSplRight.size() != n))
        throw std::invalid_argument("Original measurement arrays must match effective samples.");
    if (!allFinite(m.rawSpl) || !allFinite(m.rawSplRight)) throw std::invalid_argument("Nonfinite original sample.");
    for (const auto* adjustment : {&m.sourceAdjustmentDb, &m.sourceAdjustmentRightDb}) {
        if (adjustment->empty()) continue;
        if (adjustment->size() != n || adjustment->size() != m.rawSpl.size())
            throw std::invalid_argument("Authored adjustment axis mismatch");
        if (!allFinite(*adjustment)) throw std::invalid_argument("Nonfinite authored adjustment");
    }
    if (!m.sourceAdjustmentRightDb.empty() && (m.sourceAdjustmentDb.empty() || m.rawSplRight.empty()))
        throw std::invalid_argument("Authored right channel requires original stereo and left adjustment");
}

// ============================================================================
// Numbers
// ============================================================================

bool isLineSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Reads one single-precision number at `pos` (leading blanks and one "+" skipped);
// false when nothing numeric stands there or the value is outside the float range. With `written`,
// also the same text as a double, which keeps a decimal of up to 15 digits all but exactly.
bool parseNextFloat(std::string_view line, std::size_t& pos, float& value, double* written = nullptr) {
    std::size_t p = pos;
    while (p < line.size() && isLineSpace(line[p])) ++p;
    if (p < line.size() && line[p] == '+') ++p;
    const char* begin = line.data() + p;
    const char* end = line.data() + line.size();
    const auto [next, error] = std::from_chars(begin, end, value, std::chars_format::general);
    if (error != std::errc() || next == begin) return false;
    if (written && std::from_chars(begin, next, *written, std::chars_format::general).ec != std::errc())
        *written = value;
    pos = static_cast<std::size_t>(next - line.data());
    return true;
}

bool onlyWhitespaceFrom(std::string_view line, std::size_t pos) {
    for (; pos < line.size(); ++pos)
        if (!isLineSpace(line[pos])) return false;
    return true;
}

// ============================================================================
// Reading
// ============================================================================

struct ReadFailure {
    std::string sentence;
};

[[noreturn]] void fail(std::string sentence) { throw ReadFailure{std::move(sentence)}; }

struct ReaderState {
    ReaderState(const MeasurementReadOptions& o, Measurement& target) : options(o), m(target) {}
    const MeasurementReadOptions& options;
    Measurement& m;
    bool strict = false;
    bool stereo = false;
    bool sawDataLine = false;
    bool havePrevious = false;
    float previousFrequency = 0.0f;
    std::size_t lineNumber = 0;
    std::string scratch;    // the current line when commas had to be replaced
    std::string unquoted;   // the current line without its quotes
    std::string ungrouped;  // the current line without its apostrophe thousands
    // A plain file's levels as written (as doubles), one for each point: the curve is set to 0 dB
    // at 1 kHz from these, not from their floats (tidyPlainCurve says why).
    std::vector<double> writtenLevels;
};

std::string atLine(const ReaderState& s) { return " (line " + std::to_string(s.lineNumber) + ")."; }

std::uint64_t effectivePointLimit(const MeasurementReadOptions& options) {
    return options.maxPoints == 0 ? kMeasurementReaderPointCeiling
                                  : std::min(options.maxPoints, kMeasurementReaderPointCeiling);
}

// True when a field between separators (or before the first / after the last) is blank.
bool hasBlankField(std::string_view line, char separator) {
    std::size_t start = 0;
    while (true) {
        const std::size_t next = line.find(separator, start);
        const std::string_view field =
            line.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
        if (field.find_first_not_of(" \t") == std::string_view::npos) return true;
        if (next == std::string_view::npos) return false;
        start = next + 1;
    }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A line that starts like "20 000" or "1 000 -3.5": one to three digits, one blank, then a
// group of three digits that begins with 0. No level is written with leading zeros, so this
// is a number grouped by thousands, which the reader would otherwise take as 20 Hz at 0 dB.
// So is "1 220.5 95.8": below 10 Hz no point is usable, and a fraction with a column after it
// shows the group runs on into one number; only in a plain text, as a file of the program's own
// may hold a stereo point below 10 Hz ("5 100.25 99.5"). Returns the grouped number, or nothing.
std::string_view groupedNumberAtStart(std::string_view line, bool plain) {
    std::size_t p = line.find_first_not_of(" \t");
    if (p == std::string_view::npos) return {};
    const std::size_t digits = p;
    while (p < line.size() && isDigit(line[p])) ++p;
    if (p == digits || p - digits > 3 || p + 4 > line.size() || line[p] != ' ') return {};
    const std::string_view group = line.substr(p + 1, 3);
    if (!isDigit(group[0]) || !isDigit(group[1]) || !isDigit(group[2])) return {};
    std::size_t after = p + 4;
    // "1 000.000": the group runs on into a fraction.
    const bool fraction =
        after + 1 < line.size() && (line[after] == '.' || line[after] == ',') && isDigit(line[after + 1]);
    if (fraction) {
        after += 1;
        while (after < line.size() && isDigit(line[after])) ++after;
    }
    const bool ends = after == line.size() || line[after] == ' ' || line[after] == '\t' || line[after] == ',' ||
                      line[after] == ';';
    // Where tabs separate the columns, a space between digits of the first one sits inside a number.
    const std::size_t tab = line.find('\t');
    const bool inTabColumn = tab != std::string_view::npos && tab >= after;
    const std::size_t next = ends ? line.find_first_not_of(" \t", after) : std::string_view::npos;
    const bool columnFollows = next != std::string_view::npos && (isDigit(line[next]) || line[next] == '-');
    const bool belowTenHz = plain && p - digits == 1 && fraction && columnFollows;
    if (!ends || (group[0] != '0' && !inTabColumn && !belowTenHz)) return {};
    return line.substr(digits, after - digits);
}

// A line that starts like "1,000,-3.5", "12,500,-4" or "1,000.0<tab>-2": one to three digits, a
// comma and a group of three digits. Read as comma-separated it would be 1 Hz (dropped), 10 Hz at
// 0 dB or 12 Hz at 500 dB; so it is a number grouped by thousands when the group begins with 0,
// when the digits before it are below 10 or the group above 200 (no such point is usable), or when
// the group runs on into a fraction and another column (the comma sits inside a number).
// Returns the grouped number, or nothing.
std::string_view commaGroupedNumberAtStart(std::string_view line) {
    std::size_t p = line.find_first_not_of(" \t");
    if (p == std::string_view::npos) return {};
    const std::size_t digits = p;
    while (p < line.size() && isDigit(line[p])) ++p;
    if (p == digits || p - digits > 3 || p + 4 > line.size() || line[p] != ',') return {};
    const std::string_view group = line.substr(p + 1, 3);
    if (!isDigit(group[0]) || !isDigit(group[1]) || !isDigit(group[2])) return {};
    std::size_t after = p + 4;
    if (after < line.size() && isDigit(line[after])) return {};
    const int lead = std::stoi(std::string(line.substr(digits, p - digits)));
    const int value = std::stoi(std::string(group));
    bool grouped = group[0] == '0' || lead < 10 || value > 200;
    if (!grouped && after < line.size() && line[after] == '.') {
        std::size_t q = after + 1;
        while (q < line.size() && isDigit(line[q])) ++q;
        const std::size_t next = line.find_first_not_of(" \t", q);
        grouped = q < line.size() && (line[q] == ' ' || line[q] == '\t') && next != std::string_view::npos &&
                  line.find(',', q) == std::string_view::npos;
        after = q;
    }
    if (!grouped) return {};
    std::size_t end = p + 4;
    while (end < line.size() && (isDigit(line[end]) || line[end] == '.')) ++end;
    return line.substr(digits, end - digits);
}

// A number with `group` between groups of three digits and `point` before its fraction, as plain
// digits with a "." point: "-1.220,5" with "." and "," gives "-1220.5", "1,000.50" with "," and
// "." gives "1000.50". Nothing for a field not written so, nor (with `pointAfterGroups`) for one
// whose groups no point follows ("1.220" is no decimal-comma number).
std::optional<std::string> groupedNumber(std::string_view field, char group, char point, bool pointAfterGroups) {
    std::string out;
    std::size_t p = 0;
    if (p < field.size() && (field[p] == '-' || field[p] == '+')) out.push_back(field[p++]);
    const std::size_t start = p;
    while (p < field.size() && isDigit(field[p])) out.push_back(field[p++]);
    if (p == start) return std::nullopt;
    const bool grouped = p < field.size() && field[p] == group;
    if (grouped && p - start > 3) return std::nullopt;
    while (p < field.size() && field[p] == group) {
        if (p + 4 > field.size() || !isDigit(field[p + 1]) || !isDigit(field[p + 2]) || !isDigit(field[p + 3]))
            return std::nullopt;
        out.append(field.substr(p + 1, 3));
        p += 4;
    }
    if (p < field.size() && field[p] == point) {
        out.push_back('.');
        const std::size_t fraction = ++p;
        while (p < field.size() && isDigit(field[p])) out.push_back(field[p++]);
        if (p == fraction) return std::nullopt;
    } else if (grouped && pointAfterGroups) {
        return std::nullopt;
    }
    if (p != field.size()) return std::nullopt;
    return out;
}

std::optional<std::string> decimalCommaNumber(std::string_view field) { return groupedNumber(field, '.', ',', true); }

// The fields of a line split at blanks.
std::vector<std::string_view> blankSeparatedFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t p = 0;
    while ((p = line.find_first_not_of(" \t", p)) != std::string_view::npos) {
        const std::size_t end = std::min(line.find_first_of(" \t", p), line.size());
        fields.push_back(line.substr(p, end - p));
        p = end;
    }
    return fields;
}

// A line of columns separated by blanks whose numbers are written with decimal commas
// ("20,5<tab>-3,25", "1.220,000 95,795"), as the numbers "20.5 -3.25"; nothing for any other line.
// "20,105 3" stays a comma-separated pair: only a level, a fraction that is no group of three or
// dot thousands show the comma is the decimal point.
std::optional<std::string> blankSeparatedDecimalCommas(std::string_view line) {
    if (line.find_first_of(";\"") != std::string_view::npos) return std::nullopt;
    const auto fields = blankSeparatedFields(line);
    if (fields.size() < 2) return std::nullopt;
    std::string out;
    bool commas = false;
    for (const std::string_view field : fields) {
        const auto number = decimalCommaNumber(field);
        if (!number) return std::nullopt;
        commas = commas || field.find(',') != std::string_view::npos;
        out += (out.empty() ? "" : " ") + *number;
    }
    const std::size_t comma = fields[0].find(',');
    const bool decimal = fields[1].find(',') != std::string_view::npos || fields[0].find('.') != std::string_view::npos ||
                         (comma != std::string_view::npos && fields[0].size() - comma - 1 != 3);
    if (!commas || !decimal) return std::nullopt;
    return out;
}

// A field without the blanks around it.
std::string_view trimmedField(std::string_view field) {
    const std::size_t first = field.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return field.substr(first, field.find_last_not_of(" \t") - first + 1);
}

// A line whose numbers group thousands with apostrophes ("1'000.5", "12'000,25"), as the same
// line without them. An apostrophe between digits anywhere else is refused with its number; one
// in a heading's text stays.
std::string_view withoutApostropheThousands(ReaderState& s, std::string_view line) {
    if (line.find('\'') == std::string_view::npos) return line;
    std::string out;
    std::size_t groupEnd = std::string_view::npos;  // where the last group taken ended
    for (std::size_t i = 0; i < line.size(); ++i) {
        const bool betweenDigits =
            line[i] == '\'' && i > 0 && isDigit(line[i - 1]) && i + 1 < line.size() && isDigit(line[i + 1]);
        if (!betweenDigits) {
            out.push_back(line[i]);
            continue;
        }
        std::size_t before = i;
        while (before > 0 && isDigit(line[before - 1])) --before;
        std::size_t after = i + 1;
        while (after < line.size() && isDigit(line[after])) ++after;
        const bool follows = groupEnd == i;  // the digits before are a group of an earlier apostrophe
        const std::size_t lead = i - before;
        const bool inFraction = before > 0 && (line[before - 1] == '.' || line[before - 1] == ',') && !follows;
        if (after - i - 1 != 3 || (follows ? lead != 3 : lead > 3) || inFraction) {
            std::size_t start = before;
            while (start > 0 && (isDigit(line[start - 1]) || line[start - 1] == '\'' || line[start - 1] == '.'))
                --start;
            std::size_t end = after;
            while (end < line.size() && (isDigit(line[end]) || line[end] == '\'' || line[end] == '.')) ++end;
            fail("The measurement writes a number that cannot be read, \"" +
                 std::string(line.substr(start, end - start)) + "\"" + atLine(s) +
                 " Apostrophes may stand only between groups of three digits.");
        }
        groupEnd = after;
    }
    s.ungrouped = std::move(out);
    return s.ungrouped;
}

// A number that writes its decimal point between groups of thousands as well ("1.000.000000"):
// read in parts it would give a point at 1 Hz and a level of 0. Returns it, or nothing.
std::string_view numberWithTwoPoints(std::string_view line) {
    for (std::size_t p = 0; p < line.size(); ++p) {
        if (!isDigit(line[p]) || (p > 0 && (isDigit(line[p - 1]) || line[p - 1] == '.'))) continue;
        std::size_t q = p;
        while (q < line.size() && isDigit(line[q])) ++q;
        if (q - p > 3) continue;
        std::size_t groups = 0;
        while (q + 4 <= line.size() && line[q] == '.' && isDigit(line[q + 1]) && isDigit(line[q + 2]) &&
               isDigit(line[q + 3]) && (q + 4 == line.size() || !isDigit(line[q + 4]))) {
            q += 4;
            ++groups;
        }
        if (groups == 0 || q + 1 >= line.size() || line[q] != '.' || !isDigit(line[q + 1])) continue;
        ++q;
        while (q < line.size() && isDigit(line[q])) ++q;
        return line.substr(p, q - p);
    }
    return {};
}

// A comma-separated line whose numbers hold decimal commas ("1000,000000,94,482"): a field after
// the first that is digits with a leading zero ("000000", "050") is no number of its own but the
// fraction of the one before. Read as fields it would be a flat curve at 0 dB.
bool splitsDecimalCommas(std::string_view line) {
    std::size_t start = line.find(',');
    while (start != std::string_view::npos) {
        const std::size_t end = std::min(line.find(',', start + 1), line.size());
        const std::string_view field = trimmedField(line.substr(start + 1, end - start - 1));
        if (field.size() >= 2 && field[0] == '0' && std::all_of(field.begin(), field.end(), isDigit)) return true;
        start = end < line.size() ? end : std::string_view::npos;
    }
    return false;
}

// The provenance object is two levels deep. A line of thousands of nested brackets
// would make the JSON tree many times larger than the file, so nesting is refused
// well before that.
constexpr int kProvenanceMaxDepth = 8;

nlohmann::json parseProvenanceLine(std::string_view text) {
    const nlohmann::json::parser_callback_t limitDepth = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > kProvenanceMaxDepth) fail("The measurement provenance is nested too deeply.");
        return true;
    };
    return nlohmann::json::parse(text, limitDepth);
}

bool startsLikeANumber(std::string_view field) {
    const std::size_t p = !field.empty() && (field[0] == '-' || field[0] == '+') ? 1 : 0;
    return p < field.size() && isDigit(field[p]);
}

// A spreadsheet's line with quoted fields ("\"1,000.00\",94.5"): the quotes go, and a quoted number
// grouped by commas loses its separators; a quoted number written otherwise is refused with its
// line. The fields stay cut by the line's separator.
std::string_view unquotedFields(ReaderState& s, std::string_view line) {
    const char separator = line.find(';') != std::string_view::npos ? ';' : ',';
    std::string out;
    std::size_t p = 0;
    while (p <= line.size()) {
        std::string field;
        bool quoted = false;
        for (bool inside = false; p < line.size() && (inside || line[p] != separator); ++p) {
            if (line[p] == '"') {
                quoted = true;
                inside = !inside;
            } else {
                field.push_back(line[p]);
            }
        }
        std::string value(trimmedField(field));
        if (quoted && separator == ',' && value.find(',') != std::string::npos) {
            if (auto number = groupedNumber(value, ',', '.', false))
                value = std::move(*number);
            else if (startsLikeANumber(value))
                fail("The measurement writes a number that cannot be read, \"" + value + "\"" + atLine(s) +
                     " A quoted number may hold commas only between groups of three digits.");
            else
                std::replace(value.begin(), value.end(), ',', ' ');  // a heading's text
        }
        out += value;
        if (p >= line.size()) break;
        out.push_back(separator);
        ++p;
    }
    s.unquoted = std::move(out);
    return s.unquoted;
}

// A semicolon-separated line as numbers cut by blanks: the comma is the decimal point, and dots
// group thousands where the line writes decimal commas ("1.220,000;95,795" is 1220 Hz). A number
// that mixes both otherwise is refused with its line.
std::string_view semicolonFields(ReaderState& s, std::string_view line) {
    const bool decimalCommas = line.find(',') != std::string_view::npos;
    std::string out;
    std::size_t start = 0;
    while (start <= line.size()) {
        const std::size_t end = std::min(line.find(';', start), line.size());
        const std::string_view field = trimmedField(line.substr(start, end - start));
        if (std::count(field.begin(), field.end(), ',') > 1 && startsLikeANumber(field))
            fail("The measurement writes a number that cannot be read, \"" + std::string(field) + "\"" + atLine(s) +
                 " A number holds at most one decimal comma.");
        std::optional<std::string> number = decimalCommaNumber(field);
        if (!number && decimalCommas && field.find('.') != std::string_view::npos &&
            field.find(',') == std::string_view::npos)
            number = decimalCommaNumber(std::string(field) + ",0");
        if (!number && field.find('.') != std::string_view::npos && field.find(',') != std::string_view::npos &&
            startsLikeANumber(field))
            fail("The measurement writes a number that cannot be read, \"" + std::string(field) + "\"" + atLine(s) +
                 " With decimal commas, dots may stand only between groups of three digits.");
        std::string value = number ? std::move(*number) : std::string(field);
        std::replace(value.begin(), value.end(), ',', '.');
        out += (start == 0 ? "" : " ") + value;
        start = end + 1;
    }
    s.scratch = std::move(out);
    return s.scratch;
}

void readLine(ReaderState& s, std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const bool v1 =
        line == kMeasurementHeaderV1 || (line.size() == kMeasurementHeaderV1.size() + 1 && line.back() == '\r' &&
                                         line.substr(0, kMeasurementHeaderV1.size()) == kMeasurementHeaderV1);
    if (line == kMeasurementHeaderV2 || v1) {
        if (s.sawDataLine) fail("The measurement header must come before the data" + atLine(s));
        s.strict = true;
        if (!v1) s.stereo = true;
        return;
    }
    if (s.strict && line.substr(0, kMeasurementMetadataPrefix.size()) == kMeasurementMetadataPrefix) {
        const auto object = parseProvenanceLine(line.substr(kMeasurementMetadataPrefix.size()));
        readMeasurementProvenance(object, s.m, true);
        return;
    }

    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#' || line[first] == '*') return;
    if (const std::string_view grouped = groupedNumberAtStart(line, !s.strict); !grouped.empty())
        fail("The measurement writes a number with a space inside, \"" + std::string(grouped) + "\"" +
             atLine(s) + " Numbers must be written without spaces between their digits.");
    if (!s.strict && line.find('"') != std::string_view::npos) line = unquotedFields(s, line);
    if (!s.strict) line = withoutApostropheThousands(s, line);
    // Only a data line's: a heading may hold a version or a date.
    if (const std::string_view twoPoints =
            startsLikeANumber(trimmedField(line)) ? numberWithTwoPoints(line) : std::string_view{};
        !twoPoints.empty())
        fail("The measurement writes a number that cannot be read, \"" + std::string(twoPoints) + "\"" + atLine(s) +
             " A number holds one decimal point, and no point between its thousands.");
    if (!s.strict) {
        if (auto numbers = blankSeparatedDecimalCommas(line)) {
            s.scratch = std::move(*numbers);
            line = s.scratch;
        }
    }
    // With semicolons the comma is the decimal point ("20,000;-1,5" is 20 Hz).
    if (const std::string_view grouped = line.find(';') == std::string_view::npos ? commaGroupedNumberAtStart(line)
                                                                                  : std::string_view{};
        !grouped.empty())
        fail("The measurement writes a number with a thousands separator, \"" + std::string(grouped) + "\"" +
             atLine(s) + " Numbers must be written without separators between their digits.");

    if (!s.strict && line.find(';') != std::string_view::npos) {
        // Semicolon-separated exports (spreadsheets with a decimal comma): ";" separates,
        // "," is the decimal point. Every field must hold something.
        if (hasBlankField(line, ';')) return;
        line = semicolonFields(s, line);
    } else if (line.find(',') != std::string_view::npos) {
        // Comma-separated: every field must hold something.
        if (hasBlankField(line, ',')) {
            if (s.strict) fail("A comma-separated line has an empty field" + atLine(s));
            return;
        }
        if (!s.strict && splitsDecimalCommas(line))
            fail("The measurement writes decimal commas in comma-separated columns, \"" + std::string(line) + "\"" +
                 atLine(s) + " Columns separated by commas need numbers with decimal points.");
        s.scratch.assign(line);
        std::replace(s.scratch.begin(), s.scratch.end(), ',', ' ');
        line = s.scratch;
    }

    std::size_t pos = 0;
    float frequency = 0.0f, level = 0.0f;
    const bool haveFrequency = parseNextFloat(line, pos, frequency);
    double written = 0.0;
    const bool both = haveFrequency && parseNextFloat(line, pos, level, s.strict ? nullptr : &written);
    if (both) s.sawDataLine = true;
    if (!both || !std::isfinite(frequency) || !std::isfinite(level)) {
        if (s.strict) fail("A data line does not hold a finite frequency and level" + atLine(s));
        // A line that starts with a number but has text in a number column is data the reader
        // leaves out, not a heading: the importer says how many there were.
        if (haveFrequency) ++s.m.droppedLines;
        return;
    }

    float right = 0.0f;
    if (!s.strict) {
        if (frequency < 10.0f || frequency > 25000.0f || level < -200.0f || level > 200.0f) return;
    } else {
        if (s.stereo) {
            if (!parseNextFloat(line, pos, right) || !std::isfinite(right))
                fail("A stereo data line needs a finite right level" + atLine(s));
        } else if (s.options.allowExtraColumn && !onlyWhitespaceFrom(line, pos)) {
            float extra = 0.0f;
            if (!parseNextFloat(line, pos, extra) || !std::isfinite(extra))
                fail("The extra column must be a finite number" + atLine(s));
        }
        if (frequency < 0.0f || (frequency == 0.0f && s.options.preserveLevels) ||
            (s.havePrevious && !(frequency > s.previousFrequency)))
            fail("Frequencies must be non-negative and strictly increasing" + atLine(s));
        if (!onlyWhitespaceFrom(line, pos)) fail("Unexpected text after the numbers" + atLine(s));
    }

    if (s.m.frequencies.size() >= effectivePointLimit(s.options))
        fail("The measurement has more points than allowed (" + std::to_string(effectivePointLimit(s.options)) + ").");
    s.m.frequencies.push_back(frequency);
    s.m.levelsDb.push_back(level);
    if (!s.strict) s.writtenLevels.push_back(written);
    if (s.strict && s.stereo) s.m.rightLevelsDb.push_back(right);
    s.havePrevious = true;
    s.previousFrequency = frequency;
}

// The difference of two levels as written, to the nearest 1e-9 dB. Levels written with up to nine
// decimals differ by a multiple of 1e-9 dB, which the difference of their doubles misses by far less
// than half of that (a few 1e-14 dB): the rounding gives that multiple itself. A file whose levels
// are all moved by a decimal constant gives the very same differences, bit for bit, where the floats
// of its levels, each rounded on its own, would differ from the unmoved file's in their last bits.
double writtenDifferenceDb(double level, double reference) { return std::round((level - reference) * 1e9) / 1e9; }

// Plain files: sort, merge near-duplicate frequencies (the later line wins), 0 dB at 1 kHz. The levels
// are taken from the levels as written (one for each point), relative to the level written at 1 kHz.
void tidyPlainCurve(Measurement& m, std::vector<double>& written) {
    const std::size_t n = m.frequencies.size();
    // Most files are in order already: they are merged in place, without an index and new arrays.
    if (n >= 2 && !std::is_sorted(m.frequencies.begin(), m.frequencies.end())) {
        std::vector<std::size_t> order(n);
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return m.frequencies[a] < m.frequencies[b]; });
        std::vector<float> frequencies(n);
        std::vector<double> levels(n);
        for (std::size_t k = 0; k < n; ++k) {
            frequencies[k] = m.frequencies[order[k]];
            levels[k] = written[order[k]];
        }
        m.frequencies = std::move(frequencies);
        written = std::move(levels);
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (kept > 0 && std::fabs(m.frequencies[i] - m.frequencies[kept - 1]) < 1e-4f) {
            written[kept - 1] = written[i];
            continue;
        }
        m.frequencies[kept] = m.frequencies[i];
        written[kept] = written[i];
        ++kept;
    }
    m.frequencies.resize(kept);
    written.resize(kept);
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < m.frequencies.size(); ++i)
        if (std::fabs(m.frequencies[i] - 1000.0f) < std::fabs(m.frequencies[nearest] - 1000.0f)) nearest = i;
    const double reference = written[nearest];
    m.levelsDb.resize(kept);
    for (std::size_t i = 0; i < kept; ++i)
        m.levelsDb[i] = static_cast<float>(writtenDifferenceDb(written[i], reference));
}

std::uint64_t effectiveByteLimit(const MeasurementReadOptions& options) {
    return options.maxBytes == 0 ? kMeasurementReaderByteCeiling
                                 : std::min(options.maxBytes, kMeasurementReaderByteCeiling);
}

std::string tooLarge(std::uint64_t limit) {
    return "The measurement file is larger than " + std::to_string(limit) + " bytes and was not read.";
}

bool setFailure(std::string* failure, std::string sentence) {
    if (failure) *failure = std::move(sentence);
    return false;
}

// Reads the whole stream, refusing it as soon as it passes the byte limit.
bool readBounded(std::istream& in, std::uint64_t limit, std::string& text, std::string* failure) {
    char buffer[65536];
    while (in) {
        in.read(buffer, sizeof buffer);
        const auto got = static_cast<std::size_t>(in.gcount());
        if (text.size() + got > limit) return setFailure(failure, tooLarge(limit));
        text.append(buffer, got);
    }
    if (in.bad()) return setFailure(failure, "The measurement could not be read.");
    return true;
}

// Reads a whole text into `target` (whose identity the caller has set).
std::shared_ptr<Measurement> readMeasurementInto(std::string_view text, std::shared_ptr<Measurement> target,
                                                 const MeasurementReadOptions& options, std::string* failure) {
    try {
        Measurement& m = *target;
        m.frequencies.clear();
        m.levelsDb.clear();
        m.rightLevelsDb.clear();
        m.droppedLines = 0;
        ReaderState state{options, m};
        state.strict = options.preserveLevels;

        // A byte-order mark from a spreadsheet's "UTF-8" export is no part of the first line.
        const std::string_view all = text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
        // Room for a point a line, taken once: arrays grown by doubling leave each smaller copy
        // freed behind them, which a large file turns into memory the allocator keeps.
        const auto lines = static_cast<std::uint64_t>(std::count(all.begin(), all.end(), '\n')) + 1;
        const auto room = static_cast<std::size_t>(std::min(lines, effectivePointLimit(options)));
        m.frequencies.reserve(room);
        m.levelsDb.reserve(room);
        if (!state.strict) state.writtenLevels.reserve(room);
        std::size_t start = 0;
        while (start < all.size()) {
            const std::size_t lf = all.find('\n', start);
            const std::size_t end = lf == std::string_view::npos ? all.size() : lf;
            ++state.lineNumber;
            readLine(state, all.substr(start, end - start));
            start = end + 1;
        }

        if (m.frequencies.empty()) fail("The file holds no measurement points.");
        if (!state.strict) tidyPlainCurve(m, state.writtenLevels);
        // A curve is drawn, interpolated and fitted between points; one point is no curve.
        if (m.frequencies.size() < 2)
            fail("The file holds only one usable measurement point; a measurement needs at least two.");
        if ((!m.rawSpl.empty() && m.rawSpl.size() != m.levelsDb.size()) ||
            (!m.rawSplRight.empty() && m.rawSplRight.size() != m.frequencies.size()) || !allFinite(m.rawSpl) ||
            !allFinite(m.rawSplRight))
            fail("The original samples do not match the measurement's points.");
        if (options.prepareForRegistry) prepareWithCurrentRegistry(m);
        return target;
    } catch (const ReadFailure& problem) {
        setFailure(failure, problem.sentence);
    } catch (const std::exception& problem) {
        setFailure(failure, std::string("The measurement provenance could not be read: ") + problem.what());
    } catch (...) {
        setFailure(failure, "The measurement could not be read.");
    }
    return nullptr;
}

}  // namespace

std::string formatMeasurementNumber(float value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 9);
    if (error != std::errc()) return {};
    return std::string(buffer, end);
}

std::string writeMeasurementText(const Measurement& m, bool allowStereo) {
    checkWritable(m, allowStereo);
    const bool stereo = !m.rightLevelsDb.empty();
    std::string out;
    out.reserve(64 + m.frequencies.size() * 32);
    out += stereo ? kMeasurementHeaderV2 : kMeasurementHeaderV1;
    out += '\n';
    out += kMeasurementMetadataPrefix;
    out += writeMeasurementProvenance(m, true).dump();
    out += '\n';
    out += kMeasurementColumnHeader;
    out += '\n';
    float previous = -1.0f;
    for (std::size_t i = 0; i < m.frequencies.size(); ++i) {
        const float f = m.frequencies[i], level = m.levelsDb[i];
        if (!std::isfinite(f) || !std::isfinite(level) || f < 0.0f || !(f > previous))
            throw std::invalid_argument(
                "Measurement export requires finite values and strictly increasing nonnegative frequencies.");
        if (stereo && !std::isfinite(m.rightLevelsDb[i]))
            throw std::invalid_argument("Measurement export requires finite right-channel values.");
        out += formatMeasurementNumber(f);
        out += ' ';
        out += formatMeasurementNumber(level);
        if (stereo) {
            out += ' ';
            out += formatMeasurementNumber(m.rightLevelsDb[i]);
        }
        out += '\n';
        previous = f;
    }
    return out;
}

std::shared_ptr<Measurement> readMeasurementStream(std::istream& in, std::shared_ptr<Measurement> target,
                                                   const MeasurementReadOptions& options, std::string* failure) {
    if (!target) {
        setFailure(failure, "No measurement to read into.");
        return nullptr;
    }
    std::string text;
    try {
        if (!readBounded(in, effectiveByteLimit(options), text, failure)) return nullptr;
    } catch (...) {
        setFailure(failure, "The measurement could not be read.");
        return nullptr;
    }
    return readMeasurementInto(text, std::move(target), options, failure);
}

std::string measurementPathKey(const std::filesystem::path& path) {
    const auto text = path.lexically_normal().u8string();
    return std::string(text.begin(), text.end());
}

namespace {

// A record that will hold a file's curve, known by the file: its path, its stem, its folder's name.
std::shared_ptr<Measurement> measurementNamedAfter(const std::filesystem::path& path) {
    auto m = makeMeasurement();
    const auto id = path.u8string();
    m->id.assign(id.begin(), id.end());
    const auto stem = path.stem().u8string();
    m->name.assign(stem.begin(), stem.end());
    const auto parent = path.parent_path().filename().u8string();
    m->sourceId.assign(parent.begin(), parent.end());
    recallMeasurementSource(SourceRegistryStore::instance(), path, *m);
    return m;
}

}  // namespace

std::shared_ptr<Measurement> loadMeasurementFile(const std::filesystem::path& path,
                                                 const MeasurementReadOptions& options, std::string* failure) {
    try {
        // Opened once and judged by the descriptor: a name that is (or turned into) a FIFO or a
        // device is refused without waiting on it, and no more than the limit is ever read.
        platform::RegularFileOpening opening = platform::openRegularFile(path, true);
        if (opening.kind != platform::OpenedKind::RegularFile) {
            setFailure(failure,
                       opening.kind == platform::OpenedKind::Folder || opening.kind == platform::OpenedKind::NotRegular
                           ? "The measurement file is not a regular file."
                           : "The measurement file could not be opened.");
            return nullptr;
        }
        const std::uint64_t limit = effectiveByteLimit(options);
        if (opening.size > limit) {
            setFailure(failure, tooLarge(limit));
            return nullptr;
        }
        platform::BoundedRead read = platform::readAtMost(opening.file, limit);
        if (read.tooLarge) {
            setFailure(failure, tooLarge(limit));
            return nullptr;
        }
        if (!read.status) {
            setFailure(failure, "The measurement could not be read.");
            return nullptr;
        }
        opening.file.close();
        return readMeasurementInto(read.bytes, measurementNamedAfter(path), options, failure);
    } catch (...) {
        setFailure(failure, "The measurement file could not be read.");
        return nullptr;
    }
}

std::shared_ptr<Measurement> readMeasurementFileText(const std::filesystem::path& path, std::string_view text,
                                                     const MeasurementReadOptions& options, std::string* failure) {
    const std::uint64_t limit = effectiveByteLimit(options);
    if (text.size() > limit) {
        setFailure(failure, tooLarge(limit));
        return nullptr;
    }
    try {
        return readMeasurementInto(text, measurementNamedAfter(path), options, failure);
    } catch (...) {
        setFailure(failure, "The measurement file could not be read.");
        return nullptr;
    }
}

std::shared_ptr<Measurement> loadMeasurementFileDefaults(const std::filesystem::path& path) {
    return loadMeasurementFile(path, MeasurementReadOptions{});
}

std::shared_ptr<Measurement> loadMeasurementFileUtf8(std::string_view utf8Path) {
    const std::u8string text(utf8Path.begin(), utf8Path.end());
    return loadMeasurementFileDefaults(std::filesystem::path(text));
}

std::shared_ptr<Measurement> parseMeasurementText(std::string_view text, std::string_view name,
                                                  const MeasurementReadOptions& options, std::string* failure) {
    if (text.empty()) {
        setFailure(failure, "The measurement text is empty.");
        return nullptr;
    }
    if (text.size() > effectiveByteLimit(options)) {
        setFailure(failure, tooLarge(effectiveByteLimit(options)));
        return nullptr;
    }
    try {
        auto m = makeMeasurement();
        m->id = "text:" + std::string(name);
        m->name = std::string(name);
        return readMeasurementInto(text, std::move(m), options, failure);
    } catch (...) {
        setFailure(failure, "The measurement text could not be read.");
        return nullptr;
    }
}

}  // namespace zemb
