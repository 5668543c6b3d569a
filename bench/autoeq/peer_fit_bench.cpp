// Our 10-band fit of every measurement that has a reference fit in peer-fits.json, scored with the
// same metric as the reference (tests/autoeq/peer_metric.hpp), on one pinned core. Prints per file
// our weighted rms error against the reference's and their ratio, and per class (in-ear, over-ear)
// one line with the median and 90th percentile of the ratios, the ratio of our median (p90) error to
// the reference's median (p90), and our median fit time against the reference's; then the
// geometric mean of the ratios over each of two halves of the files. The fixtures without a
// reference fit are fitted too (kept aside from any tuning); per class, the median and 90th
// percentile of every fixture's fit time (median of the runs per file).
//
// The reference's fit time is not stored with its fits. Its figure here is the one our issue
// tracker gives: our one-core fit took about half the reference's time before the fit learnt to
// work below the mean level, so the reference's time is taken as twice our median one-core fit
// time of that version (kOurEarlierMs, per class, measured on the development machine). Pass
// --peer-ms=<ms> to compare both classes with another measured figure, --runs=<n> for the runs per
// file, --noring for the fits without ringing. --hex prints the bits of every fixture's bands in
// three modes and --hex-noring those of the fits without ringing, to compare two builds.

#include "autoeq/autoeq_fit.hpp"
#include "autoeq/fit_input.hpp"
#include "autoeq/fit_workers.hpp"
#include "fixture_curves.hpp"
#include "peer_metric.hpp"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace zemb;

// Our median one-core 10-band fit per class (in-ear, over-ear) of the reference files before the
// fit worked below the mean level: Release, medians of three runs of five, load near 10 on 8 cores.
constexpr double kOurEarlierMs[2] = {84.6, 59.4};

void pinToOneCore() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        return;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof(one), &one);
            return;
        }
    }
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// Median wall and processor time of one file's fit over the runs, and its bands. On a shared
// machine the processor time is the steadier figure: other processes on the core stretch the wall
// time but not the fit's own time on the core.
struct TimedFit {
    double wallMs = 0.0;
    double cpuMs = 0.0;
    std::vector<EQBand> bands;
};

TimedFit timeFit(const fixtures::Curve& m, const fixtures::Curve& t, const AutoEQSettings& settings, int runs) {
    TimedFit fit;
    std::vector<double> walls;
    std::vector<double> cpus;
    for (int r = 0; r < runs; ++r) {
        const double cpu0 = threadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        const AutoEQInput in = autoEQFitInput(m.freqsHz, m.levelsDb, t.freqsHz, t.levelsDb);
        fit.bands = fitAutoEQ(in.measurement, in.target, in.grid, settings);
        walls.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpus.push_back(threadCpuMs() - cpu0);
    }
    fit.wallMs = peer_metric::percentile(walls, 50.0);
    fit.cpuMs = peer_metric::percentile(cpus, 50.0);
    return fit;
}

struct Row {
    std::string file;
    bool inEar = false;
    double ours = 0.0;
    double peer = 0.0;
    double oursMax = 0.0;
    double peerMax = 0.0;
    double ms = 0.0;
    double cpuMs = 0.0;
    std::vector<EQBand> bands;
};

std::string nameWithoutCsv(const std::string& file) {
    return file.size() > 4 && file.ends_with(".csv") ? file.substr(0, file.size() - 4) : file;
}

// Every file that has a reference fit or is kept aside, as measurement and target names.
std::vector<std::pair<std::string, std::string>> allFiles(const std::vector<peer_metric::PeerFit>& peers) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const peer_metric::PeerFit& peer : peers) {
        files.emplace_back(nameWithoutCsv(peer.file), nameWithoutCsv(peer.target));
    }
    for (const fixtures::Pairing& pairing : fixtures::pairings()) {
        const std::string file = std::string(pairing.measurement) + ".csv";
        if (std::none_of(peers.begin(), peers.end(), [&](const peer_metric::PeerFit& p) { return p.file == file; })) {
            files.emplace_back(pairing.measurement, pairing.target);
        }
    }
    return files;
}

struct HexMode {
    const char* name;
    int bands;
    bool precise;
    bool noRing;
};

void printBandBits(const std::vector<peer_metric::PeerFit>& peers, std::span<const HexMode> modes) {
    for (const HexMode& mode : modes) {
        AutoEQSettings settings;
        settings.setPrecise(mode.precise);
        settings.bands = mode.bands;
        settings.noRing = mode.noRing;
        for (const auto& [measurement, target] : allFiles(peers)) {
            const fixtures::Curve m = fixtures::readResponseCsv(measurement);
            const fixtures::Curve t = fixtures::readResponseCsv(target);
            const AutoEQInput in = autoEQFitInput(m.freqsHz, m.levelsDb, t.freqsHz, t.levelsDb);
            std::printf("%s %s:", mode.name, measurement.c_str());
            for (const EQBand& b : fitAutoEQ(in.measurement, in.target, in.grid, settings)) {
                std::printf(" %d/%08x/%08x/%08x", static_cast<int>(b.type), std::bit_cast<std::uint32_t>(b.freqHz),
                            std::bit_cast<std::uint32_t>(b.gainDb), std::bit_cast<std::uint32_t>(b.q));
            }
            std::printf("\n");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    double peerMs = 0.0;
    bool showBands = false;
    bool hex = false;
    bool hexNoRing = false;
    bool noRing = false;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--peer-ms=", 10) == 0) {
            peerMs = std::stod(argv[i] + 10);
        } else if (std::strcmp(argv[i], "--bands") == 0) {
            showBands = true;
        } else if (std::strcmp(argv[i], "--hex") == 0) {
            hex = true;
        } else if (std::strcmp(argv[i], "--hex-noring") == 0) {
            hexNoRing = true;
        } else if (std::strcmp(argv[i], "--noring") == 0) {
            noRing = true;
        } else if (std::strncmp(argv[i], "--runs=", 7) == 0) {
            runs = std::max(1, std::stoi(argv[i] + 7));
        }
    }
    pinToOneCore();
    setFitWorkerThreads(1);
    const std::string dir = ZEMB_FIXTURES_DIR;
    const std::vector<peer_metric::PeerFit> peers = peer_metric::readPeerFits(dir + "/peer-fits.json");
    if (hex || hexNoRing) {
        // The fits without ringing take far longer, so they have their own switch.
        static constexpr HexMode kModes[] = {{"10", 10, false, false}, {"20", 20, false, false},
                                             {"precise", 10, true, false}};
        static constexpr HexMode kNoRingModes[] = {{"noring-10", 10, false, true},
                                                   {"noring-precise", 10, true, true}};
        if (hex) {
            printBandBits(peers, kModes);
        }
        if (hexNoRing) {
            printBandBits(peers, kNoRingModes);
        }
        return 0;
    }

    AutoEQSettings settings;
    settings.setPrecise(false);
    settings.bands = 10;
    settings.noRing = noRing;
    std::vector<Row> rows;
    for (const peer_metric::PeerFit& peer : peers) {
        const fixtures::Curve m = fixtures::readResponseCsv(nameWithoutCsv(peer.file));
        const fixtures::Curve t = fixtures::readResponseCsv(nameWithoutCsv(peer.target));
        Row row;
        row.file = peer.file;
        row.inEar = peer.inEar;
        TimedFit fit = timeFit(m, t, settings, runs);
        row.ms = fit.wallMs;
        row.cpuMs = fit.cpuMs;
        row.bands = std::move(fit.bands);
        const peer_metric::Points mp = peer_metric::readPoints(dir + "/" + peer.file);
        const peer_metric::Points tp = peer_metric::readPoints(dir + "/" + peer.target);
        const peer_metric::Scores s = peer_metric::score(mp, tp, peer_metric::toMetricBands(row.bands));
        row.ours = s.wrms;
        row.oursMax = s.maxAbs;
        row.peer = peer.stored.wrms;
        row.peerMax = peer.stored.maxAbs;
        rows.push_back(std::move(row));
    }

    std::printf("AutoEQ 10-band fit%s against the reference fits (weighted rms error, dB; one core)\n",
                noRing ? " without ringing" : "");
    std::printf("%-46s %-8s %7s %7s %6s %7s %7s %8s %8s\n", "file", "class", "ours", "peer", "ratio", "ourMax",
                "peerMax", "fit ms", "cpu ms");
    for (const Row& r : rows) {
        std::printf("%-46s %-8s %7.3f %7.3f %6.3f %7.3f %7.3f %8.2f %8.2f\n", r.file.c_str(),
                    r.inEar ? "in-ear" : "over-ear", r.ours, r.peer, r.ours / r.peer, r.oursMax, r.peerMax, r.ms, r.cpuMs);
        if (showBands) {
            for (const EQBand& b : r.bands) {
                std::printf("    %s %9.2f Hz %+6.2f dB Q %.2f\n", std::string(filterTypeCode(b.type)).c_str(), b.freqHz,
                            b.gainDb, b.q);
            }
        }
    }
    // The fixtures without a reference fit, kept aside from any tuning: our error against no
    // equalizer's.
    struct KeptAsideTime {
        bool inEar;
        double wallMs;
        double cpuMs;
    };
    std::vector<KeptAsideTime> keptAside;
    for (const fixtures::Pairing& pairing : fixtures::pairings()) {
        const std::string file = std::string(pairing.measurement) + ".csv";
        if (std::any_of(peers.begin(), peers.end(), [&](const peer_metric::PeerFit& p) { return p.file == file; })) {
            continue;
        }
        const fixtures::Curve m = fixtures::readResponseCsv(pairing.measurement);
        const fixtures::Curve t = fixtures::readResponseCsv(pairing.target);
        const TimedFit fit = timeFit(m, t, settings, runs);
        const std::vector<EQBand>& bands = fit.bands;
        keptAside.push_back({pairing.inEar, fit.wallMs, fit.cpuMs});
        const peer_metric::Points mp = peer_metric::readPoints(dir + "/" + file);
        const peer_metric::Points tp = peer_metric::readPoints(dir + "/" + pairing.target + ".csv");
        const peer_metric::Scores ours = peer_metric::score(mp, tp, peer_metric::toMetricBands(bands));
        const peer_metric::Scores none = peer_metric::score(mp, tp, {});
        std::printf("kept aside %-35s %-8s ours %.3f (max %.3f), no EQ %.3f (max %.3f), fit %.2f ms, cpu %.2f ms\n",
                    file.c_str(), pairing.inEar ? "in-ear" : "over-ear", ours.wrms, ours.maxAbs, none.wrms, none.maxAbs,
                    fit.wallMs, fit.cpuMs);
        if (showBands) {
            for (const EQBand& b : bands) {
                std::printf("    %s %9.2f Hz %+6.2f dB Q %.2f\n", std::string(filterTypeCode(b.type)).c_str(), b.freqHz,
                            b.gainDb, b.q);
            }
        }
    }
    for (const bool inEar : {true, false}) {
        std::vector<double> ratios;
        std::vector<double> ours;
        std::vector<double> peer;
        std::vector<double> ms;
        int wins = 0;
        for (const Row& r : rows) {
            if (r.inEar == inEar) {
                ratios.push_back(r.ours / r.peer);
                ours.push_back(r.ours);
                peer.push_back(r.peer);
                ms.push_back(r.ms);
                wins += r.ours < r.peer ? 1 : 0;
            }
        }
        const double medianMs = peer_metric::percentile(ms, 50.0);
        std::printf("fit vs reference, %-8s n=%zu: ratio median %.3f p90 %.3f; error median %.3f / %.3f = %.3f, "
                    "p90 %.3f / %.3f = %.3f; better on %d; fit %.2f ms",
                    inEar ? "in-ear" : "over-ear", ratios.size(), peer_metric::percentile(ratios, 50.0),
                    peer_metric::percentile(ratios, 90.0), peer_metric::percentile(ours, 50.0),
                    peer_metric::percentile(peer, 50.0),
                    peer_metric::percentile(ours, 50.0) / peer_metric::percentile(peer, 50.0),
                    peer_metric::percentile(ours, 90.0), peer_metric::percentile(peer, 90.0),
                    peer_metric::percentile(ours, 90.0) / peer_metric::percentile(peer, 90.0), wins, medianMs);
        const double referenceMs = peerMs > 0.0 ? peerMs : 2.0 * kOurEarlierMs[inEar ? 0 : 1];
        std::printf(" = %.3f of the reference's %.1f ms", medianMs / referenceMs, referenceMs);
        std::printf("\n");
    }
    // Fit time per file over every fixture of a class, the kept-aside ones too.
    for (const bool inEar : {true, false}) {
        std::vector<double> walls;
        std::vector<double> cpus;
        for (const Row& r : rows) {
            if (r.inEar == inEar) {
                walls.push_back(r.ms);
                cpus.push_back(r.cpuMs);
            }
        }
        for (const KeptAsideTime& k : keptAside) {
            if (k.inEar == inEar) {
                walls.push_back(k.wallMs);
                cpus.push_back(k.cpuMs);
            }
        }
        std::printf("fit time per file, %-8s n=%zu (median of %d runs each): wall median %.2f ms, p90 %.2f ms; "
                    "cpu median %.2f ms, p90 %.2f ms\n",
                    inEar ? "in-ear" : "over-ear", walls.size(), runs, peer_metric::percentile(walls, 50.0),
                    peer_metric::percentile(walls, 90.0), peer_metric::percentile(cpus, 50.0),
                    peer_metric::percentile(cpus, 90.0));
    }
    // Two halves: the files of each class taken alternately in file order. A constant of the fit is
    // chosen on one half and kept only where it also helps the other.
    double logSums[2] = {0.0, 0.0};
    int counts[2] = {0, 0};
    int seen[2] = {0, 0};
    for (const Row& r : rows) {
        const int half = seen[r.inEar ? 0 : 1]++ % 2;
        logSums[half] += std::log(r.ours / r.peer);
        ++counts[half];
    }
    std::printf("halves (files of each class alternately), geometric mean of the ratios: A n=%d %.4f, B n=%d %.4f\n",
                counts[0], counts[0] > 0 ? std::exp(logSums[0] / counts[0]) : 0.0, counts[1],
                counts[1] > 0 ? std::exp(logSums[1] / counts[1]) : 0.0);
    return 0;
}
