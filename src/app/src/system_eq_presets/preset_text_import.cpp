#include "system_eq_presets/text_helpers.hpp"
#include "system_eq_presets/preset_text_import.hpp"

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

// Calls `visit(lineNumber, trimmedLine)` for every line; line feeds only separate lines.
template <typename Visit>
void forEachLine(std::string_view text, Visit&& visit) {
    std::size_t number = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        visit(++number, trimSpace(text.substr(pos, end - pos)));
        pos = end + 1;
    }
}

struct Reader {
    PresetImportResult result;
    void error(std::size_t line, std::string message) {
        result.diagnostics.push_back({line, PresetImportSeverity::Error, std::move(message)});
    }
    void warning(std::size_t line, std::string message) {
        result.diagnostics.push_back({line, PresetImportSeverity::Warning, std::move(message)});
    }
};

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

void readPreamp(Reader& r, std::size_t line, std::string_view text) {
    const auto colon = text.find(':');
    const auto t = tokens(trimSpace(text.substr(colon + 1)));
    if (t.empty()) return r.error(line, "Preamp directive has no value");
    if (const auto value = parsePresetNumber(t[0]))
        r.result.preset.preamp = *value;
    else
        r.error(line, "Invalid preamp value");
}

void readFilter(Reader& r, std::size_t line, std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return r.error(line, "Filter directive is missing ':'");
    const auto t = tokens(trimSpace(text.substr(colon + 1)));
    if (t.size() < 4) return r.error(line, "Filter directive is incomplete");
    const std::string state = upperAscii(t[0]);
    if (state != "ON" && state != "OFF") return r.error(line, "Filter state must be ON or OFF");
    const auto type = typeFromKeyword(upperAscii(t[1]));
    if (!type) return r.error(line, "Unsupported filter type");

    EQBand band;
    band.type = *type;
    band.enabled = state == "ON";
    band.freqHz = 1000.0f;
    band.gainDb = 0.0f;
    band.q = kDefaultImportQ;

    const auto fc = findKeyword(t, "FC", 2);
    if (!fc) return r.error(line, "Filter is missing Fc");
    const auto freq = parsePresetNumber(t[*fc + 1]);
    if (!freq || !(*freq > 0.0f)) return r.error(line, "Invalid filter frequency");
    band.freqHz = *freq;

    if (const auto gain = findKeyword(t, "GAIN", 2)) {
        const auto value = parsePresetNumber(t[*gain + 1]);
        if (!value) return r.error(line, "Invalid filter gain");
        band.gainDb = *value;
    } else if (typeNeedsGain(band.type)) {
        return r.error(line, "Filter type requires Gain");
    }

    if (const auto q = findKeyword(t, "Q", 2)) {
        const auto value = parsePresetNumber(t[*q + 1]);
        if (!value || !(*value > 0.0f)) return r.error(line, "Invalid filter Q");
        band.q = *value;
    } else if (const auto bw = findKeyword(t, "BW", 2); bw && *bw + 2 < t.size() && upperAscii(t[*bw + 1]) == "OCT") {
        const auto octaves = parsePresetNumber(t[*bw + 2]);
        if (!octaves || !(*octaves > 0.0f)) return r.error(line, "Invalid filter bandwidth");
        const double twoN = std::pow(2.0, static_cast<double>(*octaves));
        band.q = static_cast<float>(std::sqrt(twoN) / (twoN - 1.0));
    }
    r.result.preset.bands.push_back(band);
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

PresetImportResult parseEqualizerApoText(std::string_view text) {
    Reader r;
    r.result.preset.name = "Imported Equalizer Preset";
    forEachLine(text, [&](std::size_t line, std::string_view s) {
        if (s.empty() || s[0] == '#' || s[0] == '*') return;
        const std::string u = upperAscii(s);
        if (startsWith(u, "PREAMP:"))
            readPreamp(r, line, s);
        else if (startsWith(u, "FILTER "))
            readFilter(r, line, s);
        else
            r.warning(line, "Unsupported Equalizer APO directive");
    });
    return std::move(r.result);
}

PresetImportResult parsePeacePresetText(std::string_view text) {
    Reader r;
    r.result.preset.name = "Imported Peace Preset";
    std::map<std::int32_t, float> frequencies, gains, qualities;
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
        if (!(band.freqHz > 0.0f) || !(band.q > 0.0f)) {
            r.error(0, "Peace preset contains an invalid frequency or Q");
            continue;
        }
        r.result.preset.bands.push_back(band);
    }
    if (frequencies.empty()) r.error(0, "Peace preset contains no frequencies");
    return std::move(r.result);
}

PresetImportResult parsePresetText(std::string_view text, PresetTextFormat format) {
    if (format == PresetTextFormat::Auto) {
        const std::string head = upperAscii(text.substr(0, 512));
        format =
            head.find("[FREQUENCIES]") != std::string::npos ? PresetTextFormat::Peace : PresetTextFormat::EqualizerApo;
    }
    return format == PresetTextFormat::Peace ? parsePeacePresetText(text) : parseEqualizerApoText(text);
}

}  // namespace zemb
