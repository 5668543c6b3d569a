// How many different band sets one measurement gives when it is moved up or down by a level, per
// fixture: 10-band fits of the measurement as the program prepares it, moved by random levels from
// 0.001 to 40 dB either way (a fixed seed) plus the unmoved one. Two sweeps per file:
//  - "float": the levels added to the file's values as floats, as a file at another level arrives;
//    each sum is rounded, so the measurement itself differs by up to half a unit in its last place;
//  - "exact": the file's values and the levels on a 2^-16 dB lattice, where every sum is exact.
// Prints per file the number of band sets and of moves whose fit input differed from the unmoved
// one's, and the totals. Usage: bench_autoeq_levels [levels per file, default 40] [file stem].
//
// bench_autoeq_levels --sweep [file stem]: the sweep -20 to +20 dB in steps of 0.25 dB and 0.05 dB
// either way (163 levels), two ways per file, with the number of band sets and of different fit
// inputs over the sweep:
//  - "file": the file's text with every level moved by the decimal, written with as many decimals,
//    through the program's own path (read as a dropped file, kept in the library, read back,
//    prepared for the fit);
//  - "float": the levels added as floats to the file's values as floats, at the fit's preparation.
// Fits of inputs already fitted are not run again: the fit gives the same bands for the same input.

#include "autoeq/autoeq_fit.hpp"
#include "autoeq/fit_input.hpp"
#include "autoeq/fit_workers.hpp"
#include "fixture_list.hpp"
#include "moved_files.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace zemb;

std::string bits(const std::vector<EQBand>& bands) {
    std::string out;
    for (const EQBand& b : bands) {
        char one[48];
        std::snprintf(one, sizeof one, "%d/%08x/%08x/%08x ", static_cast<int>(b.type),
                      std::bit_cast<std::uint32_t>(b.freqHz), std::bit_cast<std::uint32_t>(b.gainDb),
                      std::bit_cast<std::uint32_t>(b.q));
        out += one;
    }
    return out;
}

float onLattice(double v) { return static_cast<float>(std::ldexp(std::round(std::ldexp(v, 16)), -16)); }

struct Sweep {
    std::size_t bandSets = 0;
    int inputsDiffering = 0;
};

Sweep sweep(fixtures::Curve m, const fixtures::Curve& t, int levels, bool exact, const AutoEQSettings& settings) {
    if (exact) {
        for (float& v : m.levelsDb) v = onLattice(v);
    }
    std::mt19937 rng(20261217);
    std::uniform_real_distribution<double> exponent(-3.0, std::log10(40.0));
    const AutoEQInput unmoved = autoEQFitInput(m.freqsHz, m.levelsDb, t.freqsHz, t.levelsDb);
    std::set<std::string> sets{bits(fitAutoEQ(unmoved.measurement, unmoved.target, unmoved.grid, settings))};
    Sweep out;
    for (int k = 0; k < levels; ++k) {
        double level = std::pow(10.0, exponent(rng));
        level = rng() % 2 == 0 ? level : -level;
        fixtures::Curve moved = m;
        for (float& v : moved.levelsDb) {
            v = exact ? v + onLattice(level) : static_cast<float>(static_cast<double>(v) + level);
        }
        const AutoEQInput in = autoEQFitInput(moved.freqsHz, moved.levelsDb, t.freqsHz, t.levelsDb);
        out.inputsDiffering +=
            std::memcmp(in.measurement.data(), unmoved.measurement.data(), in.measurement.size() * sizeof(float)) != 0;
        sets.insert(bits(fitAutoEQ(in.measurement, in.target, in.grid, settings)));
    }
    out.bandSets = sets.size();
    return out;
}

std::string inputBits(const AutoEQInput& in) {
    std::string out;
    for (const std::vector<float>* v : {&in.grid, &in.measurement, &in.target}) {
        out.append(reinterpret_cast<const char*>(v->data()), v->size() * sizeof(float));
        out.push_back('|');
    }
    return out;
}

// Band sets and different fit inputs over one file's sweep; each different input is fitted once.
struct SweepCount {
    std::map<std::string, std::string> fits;  // input bits -> band bits
    std::set<std::string> bandSets;
    void add(const AutoEQInput& in, const AutoEQSettings& settings) {
        const std::string key = inputBits(in);
        auto fit = fits.find(key);
        if (fit == fits.end()) {
            fit = fits.emplace(key, bits(fitAutoEQ(in.measurement, in.target, in.grid, settings))).first;
        }
        bandSets.insert(fit->second);
    }
};

int levelSweep(const std::string& only, const AutoEQSettings& settings) {
    const std::vector<fixtures::DecimalMove> moves = fixtures::levelSweepMoves();
    std::printf("band sets over the sweep of %zu levels, -20..+20 dB by 0.25 dB and +-0.05 dB (different fit inputs)\n",
                moves.size());
    std::printf("%-45s %16s %16s\n", "file", "file", "float");
    std::size_t filesWithOne[2] = {0, 0};
    std::size_t counted = 0;
    for (const auto& [measurement, target] : fixtures::everyMeasurement()) {
        if (!only.empty() && measurement != only) continue;
        const fixtures::Curve t = fixtures::readResponseCsv(target);
        const std::string text = fixtures::fixtureText(measurement);
        const fixtures::Curve m = fixtures::readResponseCsv(measurement);
        SweepCount file;
        SweepCount inFloat;
        for (const fixtures::DecimalMove move : moves) {
            const fixtures::ThroughProgram read =
                fixtures::throughProgram(fixtures::movedText(text, move), measurement, t);
            if (read.input.grid.empty()) {
                std::printf("%s moved %s: %s\n", measurement.c_str(), fixtures::formatDecimal(move).c_str(),
                            read.failure.c_str());
                return 1;
            }
            file.add(read.input, settings);
            const double level = static_cast<double>(move.micro) * 1e-6;
            fixtures::Curve moved = m;
            for (float& v : moved.levelsDb) v = static_cast<float>(static_cast<double>(v) + level);
            inFloat.add(autoEQFitInput(moved.freqsHz, moved.levelsDb, t.freqsHz, t.levelsDb), settings);
        }
        std::printf("%-45s %8zu (%4zu) %9zu (%4zu)\n", measurement.c_str(), file.bandSets.size(), file.fits.size(),
                    inFloat.bandSets.size(), inFloat.fits.size());
        std::fflush(stdout);
        filesWithOne[0] += file.bandSets.size() == 1;
        filesWithOne[1] += inFloat.bandSets.size() == 1;
        ++counted;
    }
    std::printf("files with one band set: file %zu of %zu, float %zu of %zu\n", filesWithOne[0], counted,
                filesWithOne[1], counted);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    setFitWorkerThreads(1);
    AutoEQSettings settings;
    settings.setPrecise(false);
    settings.bands = 10;
    if (argc > 1 && std::string(argv[1]) == "--sweep") return levelSweep(argc > 2 ? argv[2] : "", settings);
    const int levels = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const std::string only = argc > 2 ? argv[2] : "";
    const std::vector<std::pair<std::string, std::string>> files = fixtures::everyMeasurement();
    std::printf("band sets over %d levels and the unmoved file (moves whose fit input differed)\n", levels);
    std::printf("%-45s %16s %16s\n", "file", "float", "exact");
    std::size_t filesWithOne[2] = {0, 0};
    int differing[2] = {0, 0};
    std::size_t counted = 0;
    for (const auto& [measurement, target] : files) {
        if (!only.empty() && measurement != only) continue;
        const fixtures::Curve m = fixtures::readResponseCsv(measurement);
        const fixtures::Curve t = fixtures::readResponseCsv(target);
        const Sweep inFloat = sweep(m, t, levels, false, settings);
        const Sweep exact = sweep(m, t, levels, true, settings);
        std::printf("%-45s %8zu (%4d) %9zu (%4d)\n", measurement.c_str(), inFloat.bandSets, inFloat.inputsDiffering,
                    exact.bandSets, exact.inputsDiffering);
        std::fflush(stdout);
        filesWithOne[0] += inFloat.bandSets == 1;
        filesWithOne[1] += exact.bandSets == 1;
        differing[0] += inFloat.inputsDiffering;
        differing[1] += exact.inputsDiffering;
        ++counted;
    }
    std::printf("files with one band set: float %zu of %zu (%d moved inputs differed), exact %zu of %zu (%d)\n",
                filesWithOne[0], counted, differing[0], filesWithOne[1], counted, differing[1]);
    return 0;
}
