#include "system_eq_presets/text_helpers.hpp"
#include "system_eq_presets/preset_text_import.hpp"

#include "system_eq_presets/band_limits.hpp"
#include "system_eq_presets/preset_text_format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

namespace zemb {

namespace {

constexpr float kDefaultImportQ = 0.70710677f;

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::vector<std::string_view> tokens(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto start = s.find_first_not_of(" \t\r\n", i);
        if (start == std::string_view::npos) break;
        auto end = s.find_first_of(" \t\r\n", start);
        if (end == std::string_view::npos) end = s.size();
        out.push_back(s.substr(start, end - start));
        i = end;
    }
    return out;
}

// Calls `visit(lineNumber, trimmedLine)` for every line. A UTF-8 byte-order mark at the start is
// skipped; a line ends at a line feed, a carriage return and line feed, or a carriage return alone
// (texts saved by old editors).
template <typename Visit>
void forEachLine(std::string_view text, Visit&& visit) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::size_t number = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        visit(++number, trimSpace(text.substr(pos, end - pos)));
        pos = end + 1;
        if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    }
}

// Far above any real preset or configuration line; a text beyond them is not a preset.
constexpr std::size_t kMaxFilters = 1024;
constexpr std::size_t kMaxLineLength = 4096;

struct Reader {
    explicit Reader(PresetFindings kept) : findings(kept) {}
    PresetFindings findings;
    PresetImportResult result;
    void error(std::size_t line, std::string message) {
        result.diagnostics.push_back({line, PresetImportSeverity::Error, std::move(message)});
    }
    void warning(std::size_t line, std::string message) {
        if (findings == PresetFindings::All)
            result.diagnostics.push_back({line, PresetImportSeverity::Warning, std::move(message)});
    }
};

// Whether `upperNeedle` (upper case) stands anywhere in `text`, whatever the case of its letters.
bool containsIgnoringCase(std::string_view text, std::string_view upperNeedle) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return std::search(text.begin(), text.end(), upperNeedle.begin(), upperNeedle.end(),
                       [&](char a, char b) { return upper(a) == b; }) != text.end();
}

std::optional<EQFilterType> typeFromKeyword(const std::string& keyword) {
    static const std::map<std::string, EQFilterType, std::less<>> table = {
        {"PK", EQFilterType::Peaking},   {"PEQ", EQFilterType::Peaking},  {"LS", EQFilterType::LowShelf},
        {"LSC", EQFilterType::LowShelf}, {"HS", EQFilterType::HighShelf}, {"HSC", EQFilterType::HighShelf},
        {"LP", EQFilterType::LowPass},   {"LPQ", EQFilterType::LowPass},  {"HP", EQFilterType::HighPass},
        {"HPQ", EQFilterType::HighPass}, {"NO", EQFilterType::Notch},     {"NOTCH", EQFilterType::Notch},
        {"AP", EQFilterType::AllPass},   {"BP", EQFilterType::BandPass},
    };
    const auto it = table.find(keyword);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

bool typeNeedsGain(EQFilterType type) {
    return type == EQFilterType::Peaking || type == EQFilterType::LowShelf || type == EQFilterType::HighShelf;
}

// Position of the first token equal to the keyword (any case) from `from` on, when a token follows it.
std::optional<std::size_t> findKeyword(const std::vector<std::string_view>& t, std::string_view keyword,
                                       std::size_t from) {
    for (std::size_t i = from; i < t.size(); ++i) {
        if (upperAscii(t[i]) == keyword) {
            if (i + 1 < t.size()) return i;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The number at token `i`, refused when the next token is a number too: "20 000" is one number
// written with a space, and reading it as 20 would move the band by three decades.
std::optional<float> numberAt(const std::vector<std::string_view>& t, std::size_t i) {
    if (i >= t.size()) return std::nullopt;
    if (i + 1 < t.size() && parsePresetNumber(t[i + 1])) return std::nullopt;
    return parsePresetNumber(t[i]);
}

// What one Equalizer APO text has read so far, for the checks that judge the whole text.
struct ApoReading {
    std::size_t preampLine = 0;  // line of the preamp in force, 0 when none was read
    std::size_t filterLines = 0;
    std::size_t refusedFilters = 0;
    std::size_t firstRefusedLine = 0;
    std::string firstRefusedMessage;
    std::string channel = "ALL";  // the channels the filters that follow apply to
    bool tooMany = false;
};

void readPreamp(Reader& r, ApoReading& a, std::size_t line, std::string_view text) {
    const auto colon = text.find(':');
    const auto t = tokens(trimSpace(text.substr(colon + 1)));
    if (t.empty()) return r.error(line, "Preamp directive has no value");
    if (const auto value = numberAt(t, 0)) {
        r.result.preset.preamp = *value;
        a.preampLine = line;
    } else {
        r.error(line, "Invalid preamp value");
    }
}

// Measurement programs export a fixed number of filter slots and mark the unused ones with the
// type "None", or with "OFF" and nothing else: those are empty slots, not filters.
bool isEmptyFilterSlot(const std::vector<std::string_view>& t) {
    if (t.size() == 1) return upperAscii(t[0]) == "OFF";
    return t.size() >= 2 && upperAscii(t[1]) == "NONE";
}

// Reads one filter line into a band; the message of its refusal otherwise.
std::optional<std::string> readFilterBand(Reader& r, std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return "Filter directive is missing ':'";
    const auto t = tokens(trimSpace(text.substr(colon + 1)));
    if (isEmptyFilterSlot(t)) return std::nullopt;
    if (t.size() < 4) return "Filter directive is incomplete";
    const std::string state = upperAscii(t[0]);
    if (state != "ON" && state != "OFF") return "Filter state must be ON or OFF";
    const auto type = typeFromKeyword(upperAscii(t[1]));
    if (!type) return "Unsupported filter type";

    EQBand band;
    band.type = *type;
    band.enabled = state == "ON";
    band.freqHz = 1000.0f;
    band.gainDb = 0.0f;
    band.q = kDefaultImportQ;

    const auto fc = findKeyword(t, "FC", 2);
    if (!fc) return "Filter is missing Fc";
    const auto freq = numberAt(t, *fc + 1);
    if (!freq || !bandFrequencyAccepted(*freq)) return "Invalid filter frequency";
    band.freqHz = *freq;

    if (const auto gain = findKeyword(t, "GAIN", 2)) {
        const auto value = numberAt(t, *gain + 1);
        if (!value || !bandGainAccepted(*value)) return "Invalid filter gain";
        band.gainDb = *value;
    } else if (typeNeedsGain(band.type)) {
        return "Filter type requires Gain";
    }

    if (const auto q = findKeyword(t, "Q", 2)) {
        const auto value = numberAt(t, *q + 1);
        if (!value || !bandQAccepted(*value)) return "Invalid filter Q";
        band.q = *value;
    } else if (const auto bw = findKeyword(t, "BW", 2); bw && *bw + 2 < t.size() && upperAscii(t[*bw + 1]) == "OCT") {
        const auto octaves = numberAt(t, *bw + 2);
        if (!octaves || !(*octaves > 0.0f)) return "Invalid filter bandwidth";
        const double twoN = std::pow(2.0, static_cast<double>(*octaves));
        const float q = static_cast<float>(std::sqrt(twoN) / (twoN - 1.0));
        // Very wide or very narrow bandwidths give no usable Q (infinite, NaN or zero).
        if (!(std::isfinite(q) && q > 0.0f)) return "Invalid filter bandwidth";
        band.q = q;
    }
    r.result.preset.bands.push_back(band);
    return std::nullopt;
}

void readFilter(Reader& r, ApoReading& a, std::size_t line, std::string_view text) {
    ++a.filterLines;
    std::optional<std::string> refusal;
    if (a.tooMany) return;
    if (r.result.preset.bands.size() >= kMaxFilters) {
        a.tooMany = true;
        refusal = "Too many filters: a preset holds at most " + std::to_string(kMaxFilters);
    } else if (a.channel != "ALL") {
        refusal = "Filter applies to channel " + a.channel +
                  " only and is not read: a preset applies every filter to all channels";
    } else {
        const std::size_t before = r.result.preset.bands.size();
        refusal = readFilterBand(r, text);
        if (!refusal && r.result.preset.bands.size() == before) {
            --a.filterLines;  // an empty slot
            return;
        }
    }
    if (!refusal) return;
    r.error(line, *refusal);
    if (a.refusedFilters++ == 0) {
        a.firstRefusedLine = line;
        a.firstRefusedMessage = *refusal;
    }
}

// "Filter 3:", "Filter:" and "Filter3:" all start a filter; "Filter 1 ON …" too (it lacks its
// colon, which the filter reader reports). "Filter Settings file" opens the header of measurement
// program exports and is a comment.
bool isFilterLine(std::string_view upper) {
    if (!startsWith(upper, "FILTER")) return false;
    if (startsWith(upper, "FILTER SETTINGS FILE")) return false;
    const std::string_view rest = upper.substr(6);
    if (rest.empty()) return false;
    const char next = rest[0];
    return next == ' ' || next == '\t' || next == ':' || (next >= '0' && next <= '9');
}

// Directives of full configuration files that a preset does not carry. None is an error except
// GraphicEQ, whose curve would be lost, and a channel other than all refuses the filters after it.
void readOtherDirective(Reader& r, ApoReading& a, std::size_t line, std::string_view text, std::string_view upper) {
    const auto colon = text.find(':');
    const std::string_view value = colon == std::string_view::npos ? std::string_view{} : trimSpace(text.substr(colon + 1));
    if (startsWith(upper, "GRAPHICEQ:"))
        return r.error(line,
                       "GraphicEQ lines are not read: import the ParametricEQ file of the same equalizer instead");
    if (startsWith(upper, "CHANNEL:")) {
        a.channel = upperAscii(value);
        if (a.channel.empty()) a.channel = "ALL";
        if (a.channel == "ALL") return;
        return r.warning(line, "Channel " + std::string(value) +
                                   " ignored: a preset applies to all channels, so the filters that follow are refused");
    }
    r.warning(line, "Unsupported Equalizer APO directive");
}

// "FREQUENCY12" with prefix "FREQUENCY" gives 12; anything but an optional "-" and digits fitting
// 32 bits gives nothing.
std::optional<std::int32_t> peaceIndex(std::string_view key, std::string_view prefix) {
    if (!startsWith(key, prefix)) return std::nullopt;
    const std::string_view rest = key.substr(prefix.size());
    const std::size_t digitsAt = !rest.empty() && rest[0] == '-' ? 1 : 0;
    if (rest.size() <= digitsAt) return std::nullopt;
    std::int32_t index = 0;
    const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), index);
    if (ec != std::errc() || ptr != rest.data() + rest.size()) return std::nullopt;
    return index;
}

}  // namespace

std::optional<float> parsePresetNumber(std::string_view token) {
    const std::size_t start = !token.empty() && token[0] == '-' ? 1 : 0;
    if (token.size() <= start) return std::nullopt;
    const char first = token[start];
    // from_chars would also take "inf" and "nan"; a number starts with a digit or a point.
    if (!((first >= '0' && first <= '9') || first == '.')) return std::nullopt;
    float value = 0.0f;
    const auto [ptr, ec] =
        std::from_chars(token.data(), token.data() + token.size(), value, std::chars_format::general);
    if (ec != std::errc() || ptr != token.data() + token.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

bool PresetImportResult::hasNoErrors() const {
    for (const auto& d : diagnostics)
        if (d.severity == PresetImportSeverity::Error) return false;
    return true;
}

PresetImportResult parseEqualizerApoText(std::string_view text, PresetFindings findings) {
    Reader r(findings);
    ApoReading a;
    r.result.preset.name = "Imported Equalizer Preset";
    forEachLine(text, [&](std::size_t line, std::string_view s) {
        if (s.empty() || s[0] == '#' || s[0] == '*') return;
        if (s.size() > kMaxLineLength)
            return r.error(line, "Line is too long: a preset line has at most " + std::to_string(kMaxLineLength) +
                                     " characters");
        const std::string u = upperAscii(s);
        if (startsWith(u, "PREAMP:"))
            readPreamp(r, a, line, s);
        else if (isFilterLine(u))
            readFilter(r, a, line, s);
        else if (!startsWith(u, "FILTER SETTINGS FILE"))
            readOtherDirective(r, a, line, s, u);
    });

    Preset& preset = r.result.preset;
    if (a.filterLines > 0 && preset.bands.empty()) {
        // A preamp alone would be applied as if it were the whole preset.
        r.error(0, "No filter could be read; the first refused is line " + std::to_string(a.firstRefusedLine) + ": " +
                       a.firstRefusedMessage);
        preset.preamp = std::min(preset.preamp, 0.0f);
    } else if (preset.preamp > 0.0f && (a.refusedFilters > 0 || preset.bands.empty())) {
        // A boost is only safe with the cuts it was set for; without them it turns cuts into boosts.
        r.error(a.preampLine, "Preamp of +" + formatPresetNumber(preset.preamp, 1, true) +
                                  " dB is not kept: the filters it was set for were not all read");
        r.result.droppedPreampDb = preset.preamp;
        preset.preamp = 0.0f;
    } else if (a.preampLine == 0 && preset.bands.empty() && a.filterLines == 0) {
        r.error(0, "Nothing was read: the text holds no preamp and no filter line");
    }
    return std::move(r.result);
}

PresetImportResult parsePeacePresetText(std::string_view text, PresetFindings findings) {
    Reader r(findings);
    r.result.preset.name = "Imported Peace Preset";
    std::map<std::int32_t, float> frequencies, gains, qualities, filterTypes;
    std::string section;
    forEachLine(text, [&](std::size_t line, std::string_view s) {
        if (s.empty() || s[0] == '#' || s[0] == '*' || s[0] == ';') return;
        if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
            section = upperAscii(trimSpace(s.substr(1, s.size() - 2)));
            return;
        }
        const auto eq = s.find('=');
        if (eq == std::string_view::npos) return;
        const std::string key = upperAscii(trimSpace(s.substr(0, eq)));
        const auto value = parsePresetNumber(trimSpace(s.substr(eq + 1)));
        if (!value) return r.warning(line, "Ignoring non-numeric Peace value");
        if (section == "GENERAL") {
            if (key == "PREAMP") r.result.preset.preamp = *value;
        } else if (section == "FREQUENCIES") {
            if (const auto i = peaceIndex(key, "FREQUENCY")) frequencies[*i] = *value;
        } else if (section == "GAINS") {
            if (const auto i = peaceIndex(key, "GAIN")) gains[*i] = *value;
        } else if (section == "QUALITIES") {
            if (const auto i = peaceIndex(key, "QUALITY")) qualities[*i] = *value;
        } else if (section == "FILTERS") {
            if (const auto i = peaceIndex(key, "FILTER")) filterTypes[*i] = *value;
        }
    });
    for (const auto& [index, freq] : frequencies) {
        EQBand band;
        band.type = EQFilterType::Peaking;
        band.enabled = true;
        band.freqHz = freq;
        const auto g = gains.find(index);
        band.gainDb = g == gains.end() ? 0.0f : g->second;
        const auto q = qualities.find(index);
        band.q = q == qualities.end() ? kDefaultImportQ : q->second;
        if (!bandFrequencyAccepted(band.freqHz) || !bandQAccepted(band.q) || !bandGainAccepted(band.gainDb)) {
            r.error(0, "Peace preset contains an invalid frequency or Q");
            continue;
        }
        // The codes Peace writes for its filter types are not documented to us: such a band is
        // read as peaking, and the user is told which one.
        if (const auto code = filterTypes.find(index); code != filterTypes.end())
            r.warning(0, "Peace filter type " + formatPresetNumber(code->second, 6, true) + " of band " +
                             std::to_string(index) + " is not known; the band is read as peaking");
        r.result.preset.bands.push_back(band);
    }
    if (frequencies.empty()) r.error(0, "Peace preset contains no frequencies");
    return std::move(r.result);
}

PresetImportResult parsePresetText(std::string_view text, PresetTextFormat format, PresetFindings findings) {
    if (format == PresetTextFormat::Auto) {
        // Anywhere in the text: Peace files often open with other sections.
        format = containsIgnoringCase(text, "[FREQUENCIES]") ? PresetTextFormat::Peace : PresetTextFormat::EqualizerApo;
    }
    return format == PresetTextFormat::Peace ? parsePeacePresetText(text, findings)
                                             : parseEqualizerApoText(text, findings);
}

}  // namespace zemb
