#pragma once
// The fit-quality metric that the reference fits in tests/data/frequency-responses/peer-fits.json
// were scored with (fit_metrics.py beside them), transcribed to C++ step for step, so a fit of ours
// and a reference fit are judged by one yardstick: measurement + EQ - target on a 512-point log
// grid, level-aligned, as rms, weighted rms and the largest error from 20 Hz to 10 kHz. Also the
// reader of the reference fits themselves.

#include "dsp/eq_band.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zemb::peer_metric {

inline constexpr int kGridPoints = 512;
inline constexpr double kLowHz = 20.0;
inline constexpr double kHighHz = 20000.0;
inline constexpr double kSampleRate = 48000.0;

struct Scores {
    double rms = 0.0;
    double wrms = 0.0;
    double maxAbs = 0.0;  // over 20 Hz..10 kHz
};

struct Points {
    std::vector<double> hz;
    std::vector<double> db;
};

inline std::vector<double> logGrid() {
    const double a = std::log10(kLowHz);
    const double b = std::log10(kHighHz);
    std::vector<double> grid(kGridPoints);
    for (int i = 0; i < kGridPoints; ++i) {
        grid[static_cast<std::size_t>(i)] = std::pow(10.0, a + (b - a) * i / (kGridPoints - 1));
    }
    return grid;
}

// Rows whose first two cells (split on ',', ';', tab or blank) are numbers and whose frequency is
// positive; every other line is skipped. Sorted by frequency.
inline Points readPoints(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("Cannot open " + path + ".");
    }
    std::vector<std::pair<double, double>> rows;
    std::string line;
    while (std::getline(in, line)) {
        for (char& c : line) {
            if (c == ',' || c == ';' || c == '\t' || c == '\r') {
                c = ' ';
            }
        }
        std::istringstream cells(line);
        std::string c0;
        std::string c1;
        if (!(cells >> c0 >> c1)) {
            continue;
        }
        std::size_t used0 = 0;
        std::size_t used1 = 0;
        double f = 0.0;
        double v = 0.0;
        try {
            f = std::stod(c0, &used0);
            v = std::stod(c1, &used1);
        } catch (const std::exception&) {
            continue;
        }
        if (used0 == c0.size() && used1 == c1.size() && f > 0.0) {
            rows.emplace_back(f, v);
        }
    }
    if (rows.size() < 2) {
        throw std::runtime_error(path + " holds fewer than two numeric rows.");
    }
    std::sort(rows.begin(), rows.end());
    Points p;
    for (const auto& [f, v] : rows) {
        p.hz.push_back(f);
        p.db.push_back(v);
    }
    return p;
}

// Linear in log10 of the frequency; the end values held beyond the ends.
inline double interpolateLogF(const Points& p, double f) {
    if (f <= p.hz.front()) {
        return p.db.front();
    }
    if (f >= p.hz.back()) {
        return p.db.back();
    }
    std::size_t lo = 0;
    std::size_t hi = p.hz.size() - 1;
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        if (p.hz[mid] <= f) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    const double x0 = std::log10(p.hz[lo]);
    const double x1 = std::log10(p.hz[hi]);
    const double t = x1 > x0 ? (std::log10(f) - x0) / (x1 - x0) : 0.0;
    return p.db[lo] + t * (p.db[hi] - p.db[lo]);
}

// One band as the metric reads it: the cookbook peaking, low-shelf and high-shelf sections.
struct Band {
    char type = 'P';  // 'P' peaking, 'L' low shelf, 'H' high shelf
    double fc = 1000.0;
    double gain = 0.0;
    double q = 1.0;
};

inline std::vector<Band> toMetricBands(const std::vector<EQBand>& bands) {
    std::vector<Band> out;
    for (const EQBand& b : bands) {
        if (!b.enabled) {
            continue;
        }
        const char type = b.type == EQFilterType::LowShelf    ? 'L'
                          : b.type == EQFilterType::HighShelf ? 'H'
                                                              : 'P';
        out.push_back({type, b.freqHz, b.gainDb, b.q});
    }
    return out;
}

inline double sectionDb(const Band& band, double f) {
    const double A = std::pow(10.0, band.gain / 40.0);
    const double w0 = 2.0 * std::numbers::pi * band.fc / kSampleRate;
    const double cw = std::cos(w0);
    const double sw = std::sin(w0);
    const double alpha = sw / (2.0 * band.q);
    double b0 = 0, b1 = 0, b2 = 0, a0 = 0, a1 = 0, a2 = 0;
    if (band.type == 'P') {
        b0 = 1 + alpha * A, b1 = -2 * cw, b2 = 1 - alpha * A;
        a0 = 1 + alpha / A, a1 = -2 * cw, a2 = 1 - alpha / A;
    } else {
        const double sa = 2 * std::sqrt(A) * alpha;
        if (band.type == 'L') {
            b0 = A * ((A + 1) - (A - 1) * cw + sa), b1 = 2 * A * ((A - 1) - (A + 1) * cw);
            b2 = A * ((A + 1) - (A - 1) * cw - sa);
            a0 = (A + 1) + (A - 1) * cw + sa, a1 = -2 * ((A - 1) + (A + 1) * cw), a2 = (A + 1) + (A - 1) * cw - sa;
        } else {
            b0 = A * ((A + 1) + (A - 1) * cw + sa), b1 = -2 * A * ((A - 1) + (A + 1) * cw);
            b2 = A * ((A + 1) + (A - 1) * cw - sa);
            a0 = (A + 1) - (A - 1) * cw + sa, a1 = 2 * ((A - 1) - (A + 1) * cw), a2 = (A + 1) - (A - 1) * cw - sa;
        }
    }
    const std::complex<double> z1 = std::exp(std::complex<double>(0.0, -2.0 * std::numbers::pi * f / kSampleRate));
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> h = (b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2);
    return 20.0 * std::log10(std::abs(h));
}

inline Scores score(const Points& measurement, const Points& target, const std::vector<Band>& bands) {
    const std::vector<double> grid = logGrid();
    std::vector<double> r(grid.size());
    double mean = 0.0;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        double eq = 0.0;
        for (const Band& b : bands) {
            eq += sectionDb(b, grid[i]);
        }
        r[i] = interpolateLogF(measurement, grid[i]) + eq - interpolateLogF(target, grid[i]);
        mean += r[i];
    }
    mean /= static_cast<double>(r.size());
    Scores s;
    double weighted = 0.0;
    double weights = 0.0;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        const double x = r[i] - mean;
        const double w = grid[i] <= 1000.0 ? 1.0 : std::sqrt(1000.0 / grid[i]);
        s.rms += x * x;
        weighted += w * x * x;
        weights += w;
        if (grid[i] >= kLowHz && grid[i] <= 10000.0) {
            s.maxAbs = std::max(s.maxAbs, std::fabs(x));
        }
    }
    s.rms = std::sqrt(s.rms / static_cast<double>(r.size()));
    s.wrms = std::sqrt(weighted / weights);
    return s;
}

// One reference fit of peer-fits.json with the figures stored beside it.
struct PeerFit {
    std::string file;    // measurement file name, e.g. "akg-k812.csv"
    std::string target;  // target file name
    bool inEar = false;
    std::vector<Band> bands;
    Scores stored;
    Scores baseline;
};

inline std::vector<PeerFit> readPeerFits(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("Cannot open " + path + ".");
    }
    const nlohmann::json doc = nlohmann::json::parse(in);
    const auto scores = [](const nlohmann::json& j) {
        return Scores{j.at("rms").get<double>(), j.at("wrms").get<double>(), j.at("max_20_10k").get<double>()};
    };
    std::vector<PeerFit> fits;
    for (const auto& [file, entry] : doc.at("fits").items()) {
        PeerFit fit;
        fit.file = file;
        fit.target = entry.at("target").get<std::string>();
        fit.inEar = entry.at("group").get<std::string>() == "in-ear";
        for (const auto& f : entry.at("filters")) {
            const std::string type = f.at("type").get<std::string>();
            fit.bands.push_back({type == "LS" ? 'L' : type == "HS" ? 'H' : 'P', f.at("fc").get<double>(),
                                 f.at("gain").get<double>(), f.at("q").get<double>()});
        }
        fit.stored = scores(entry.at("metrics"));
        fit.baseline = scores(entry.at("baseline"));
        fits.push_back(std::move(fit));
    }
    return fits;
}

// Percentile with linear interpolation between order statistics, as the reference summary has it.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const double at = p / 100.0 * static_cast<double>(values.size() - 1);
    const auto lo = static_cast<std::size_t>(std::floor(at));
    const std::size_t hi = std::min(lo + 1, values.size() - 1);
    return values[lo] + (at - static_cast<double>(lo)) * (values[hi] - values[lo]);
}

}  // namespace zemb::peer_metric
