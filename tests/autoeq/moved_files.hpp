#pragma once
// Fixture files moved to another level as a user's file at another level is written: every level
// plus one decimal constant, exact in decimal, with as many decimals as the level and the move need.
// And what the program makes of such a file: read as a dropped file, kept in the library as the
// program writes it, read back from there and prepared for a fit.

#include "autoeq/fit_input.hpp"
#include "fixture_curves.hpp"
#include "measurements/measurement_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zemb::fixtures {

// A level move as a decimal: millionths of a decibel, and the decimals it is written with (0 to 6).
struct DecimalMove {
    std::int64_t micro = 0;
    int decimals = 2;
};

inline std::string fixtureText(const std::string& stem) {
    std::ifstream in(std::string(ZEMB_FIXTURES_DIR) + "/" + stem + ".csv", std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open " + stem);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::int64_t powerOfTen(int n) {
    std::int64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// "-3.30" as -3300000 millionths, with its 2 decimals.
inline DecimalMove parseDecimal(std::string_view text) {
    DecimalMove out;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    if (fraction.size() > 6) throw std::invalid_argument("more than 6 decimals: " + std::string(text));
    out.decimals = static_cast<int>(fraction.size());
    out.micro = std::stoll(std::string(whole.empty() ? "0" : whole)) * 1000000;
    if (!fraction.empty()) out.micro += std::stoll(std::string(fraction)) * powerOfTen(6 - out.decimals);
    if (negative) out.micro = -out.micro;
    return out;
}

inline std::string formatDecimal(std::int64_t micro, int decimals) {
    const std::int64_t unit = powerOfTen(6 - decimals);
    if (micro % unit != 0) throw std::invalid_argument("not a number of " + std::to_string(decimals) + " decimals");
    const std::int64_t magnitude = std::llabs(micro) / unit;
    std::string out = micro < 0 ? "-" : "";
    out += std::to_string(magnitude / powerOfTen(decimals));
    if (decimals > 0) {
        const std::string fraction = std::to_string(magnitude % powerOfTen(decimals));
        out.push_back('.');
        out.append(static_cast<std::size_t>(decimals) - fraction.size(), '0');
        out.append(fraction);
    }
    return out;
}

inline std::string formatDecimal(DecimalMove move) { return formatDecimal(move.micro, move.decimals); }

// A fixture's text ("frequency,raw", then "Hz,dB" lines) with every level moved, written with as
// many decimals as the level and the move need; the frequencies stay as written.
inline std::string movedText(const std::string& text, DecimalMove move) {
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    std::string out = line + "\n";
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        const DecimalMove level = parseDecimal(std::string_view(line).substr(comma + 1));
        out += line.substr(0, comma + 1) +
               formatDecimal(level.micro + move.micro, std::max(level.decimals, move.decimals)) + "\n";
    }
    return out;
}

// -20 to +20 dB in steps of 0.25 dB, and 0.05 dB either way: the moves a level sweep is judged by.
inline std::vector<DecimalMove> levelSweepMoves() {
    std::vector<DecimalMove> out;
    for (int k = -80; k <= 80; ++k) out.push_back({k * 250000, 2});
    out.push_back({50000, 2});
    out.push_back({-50000, 2});
    return out;
}

// What the program makes of a user's file: the levels the library keeps of it (read as a dropped
// file, written as the library writes it, read back from there), and the fit's input prepared from
// those with the target. Empty when the program refuses the text.
struct ThroughProgram {
    std::vector<float> libraryLevels;
    AutoEQInput input;
    std::string failure;
};

inline ThroughProgram throughProgram(const std::string& text, const std::string& name, const Curve& target) {
    ThroughProgram out;
    const auto dropped = readMeasurementFileText(name + ".csv", text, {}, &out.failure);
    if (!dropped) return out;
    const auto kept = parseMeasurementText(writeMeasurementText(*dropped, false), name, {}, &out.failure);
    if (!kept) return out;
    out.libraryLevels = kept->levelsDb;
    out.input = autoEQFitInput(kept->frequencies, kept->levelsDb, target.freqsHz, target.levelsDb);
    return out;
}

}  // namespace zemb::fixtures
