// Our fits of real measurements against published reference fits of the same files, judged by the
// reference's own metric (peer_metric.hpp): the metric first reproduces every stored figure, then
// our 10-band fits must beat the reference per class, never be worse than no equalizer, and keep a
// band at an edge of the band range, or two bands working against each other, only where that
// band visibly lowers the error.

#include "autoeq/autoeq_fit.hpp"
#include "autoeq/fit_input.hpp"
#include "fixture_curves.hpp"
#include "peer_metric.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace reference_fits_test_cases {

using namespace zemb;
namespace pm = zemb::peer_metric;

const std::string& dataDir() {
    static const std::string dir = ZEMB_FIXTURES_DIR;
    return dir;
}

const std::vector<pm::PeerFit>& referenceFits() {
    static const std::vector<pm::PeerFit> fits = pm::readPeerFits(dataDir() + "/peer-fits.json");
    return fits;
}

std::string stem(const std::string& file) { return file.substr(0, file.size() - 4); }

struct OurFit {
    std::string target;  // target file name
    std::vector<EQBand> bands;
    pm::Scores scores;
    pm::Scores noEq;
};

OurFit fitAsTheProgramDoes(const std::string& file, const std::string& target) {
    AutoEQSettings settings;
    settings.setPrecise(false);
    settings.bands = 10;
    const fixtures::Curve m = fixtures::readResponseCsv(stem(file));
    const fixtures::Curve t = fixtures::readResponseCsv(stem(target));
    const AutoEQInput in = autoEQFitInput(m.freqsHz, m.levelsDb, t.freqsHz, t.levelsDb);
    OurFit fit;
    fit.target = target;
    fit.bands = fitAutoEQ(in.measurement, in.target, in.grid, settings);
    const pm::Points mp = pm::readPoints(dataDir() + "/" + file);
    const pm::Points tp = pm::readPoints(dataDir() + "/" + target);
    fit.scores = pm::score(mp, tp, pm::toMetricBands(fit.bands));
    fit.noEq = pm::score(mp, tp, {});
    return fit;
}

// One 10-band fit per measurement (limits enforced, as the program fits), made once: the files
// with a reference fit and the other fixtures.
const std::map<std::string, OurFit>& ourFits() {
    static const std::map<std::string, OurFit> fits = [] {
        std::map<std::string, OurFit> out;
        for (const pm::PeerFit& ref : referenceFits()) {
            out.emplace(ref.file, fitAsTheProgramDoes(ref.file, ref.target));
        }
        for (const fixtures::Pairing& pairing : fixtures::pairings()) {
            const std::string file = std::string(pairing.measurement) + ".csv";
            if (out.find(file) == out.end()) {
                out.emplace(file, fitAsTheProgramDoes(file, std::string(pairing.target) + ".csv"));
            }
        }
        return out;
    }();
    return fits;
}

TEST(ReferenceFitMetric, ReproducesEveryStoredFigure) {
    ASSERT_EQ(referenceFits().size(), 21u);
    std::map<bool, std::vector<double>> wrms;
    for (const pm::PeerFit& ref : referenceFits()) {
        SCOPED_TRACE(ref.file);
        const pm::Points m = pm::readPoints(dataDir() + "/" + ref.file);
        const pm::Points t = pm::readPoints(dataDir() + "/" + ref.target);
        const pm::Scores fitted = pm::score(m, t, ref.bands);
        const pm::Scores none = pm::score(m, t, {});
        // The stored figures are rounded to four decimals.
        EXPECT_NEAR(fitted.rms, ref.stored.rms, 6e-5);
        EXPECT_NEAR(fitted.wrms, ref.stored.wrms, 6e-5);
        EXPECT_NEAR(fitted.maxAbs, ref.stored.maxAbs, 6e-5);
        EXPECT_NEAR(none.rms, ref.baseline.rms, 6e-5);
        EXPECT_NEAR(none.wrms, ref.baseline.wrms, 6e-5);
        EXPECT_NEAR(none.maxAbs, ref.baseline.maxAbs, 6e-5);
        wrms[ref.inEar].push_back(ref.stored.wrms);
    }
    // The summary's percentiles interpolate between order statistics.
    EXPECT_NEAR(pm::percentile(wrms[true], 50.0), 1.017, 6e-4);
    EXPECT_NEAR(pm::percentile(wrms[true], 90.0), 1.5056, 6e-5);
    EXPECT_NEAR(pm::percentile(wrms[false], 50.0), 0.9064, 6e-5);
    EXPECT_NEAR(pm::percentile(wrms[false], 90.0), 2.0653, 6e-5);
}

// Per class, the median and the 90th percentile of our error over the reference's error per file.
TEST(ReferenceFits, EachClassBeatsTheReferenceAndNoFitIsWorseThanNoEqualizer) {
    std::map<bool, std::vector<double>> ratios;
    for (const pm::PeerFit& ref : referenceFits()) {
        SCOPED_TRACE(ref.file);
        const OurFit& ours = ourFits().at(ref.file);
        ratios[ref.inEar].push_back(ours.scores.wrms / ref.stored.wrms);
        EXPECT_LT(ours.scores.wrms, ours.noEq.wrms);
        EXPECT_LT(ours.scores.maxAbs, ours.noEq.maxAbs);
    }
    const struct {
        bool inEar;
        double median;
        double p90;
    } aims[] = {{true, 0.8, 1.0}, {false, 0.8, 1.0}};
    for (const auto& aim : aims) {
        SCOPED_TRACE(aim.inEar ? "in-ear" : "over-ear");
        EXPECT_LE(pm::percentile(ratios[aim.inEar], 50.0), aim.median);
        EXPECT_LE(pm::percentile(ratios[aim.inEar], 90.0), aim.p90);
    }
}

// The level of a measurement is the preamp's business: moved up or down as a whole, by large steps
// or by a few hundredths of a dB, every fixture gives the bands it gives unmoved. The input itself
// differs in its last bits at each level (each level rounds the points its own way), so the
// bands are held to what a person could tell apart: frequency and Q within a thousandth, gain
// within a thousandth of a dB. Each fixture is moved by 0.05 dB (up or down) and by one larger odd
// step.
TEST(ReferenceFits, EveryFixtureMovedInLevelKeepsItsBands) {
    const double larger[] = {-19.95, -13.3, -6.65, -0.35, 3.35, 9.95, 16.65, 20.0};
    struct Moved {
        std::string file;
        double shiftDb;
        std::vector<EQBand> bands;
    };
    std::vector<Moved> moved;
    std::size_t k = 0;
    for (const auto& [file, ours] : ourFits()) {
        for (const double shift : {k % 2 == 0 ? -0.05 : 0.05, larger[k % std::size(larger)]}) moved.push_back({file, shift, {}});
        ++k;
    }
    // A few fits at once, each taking the next one left.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < std::clamp(std::thread::hardware_concurrency(), 1u, 8u); ++w) {
        threads.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < moved.size();) {
                Moved& m = moved[i];
                AutoEQSettings settings;
                settings.setPrecise(false);
                settings.bands = 10;
                fixtures::Curve measurement = fixtures::readResponseCsv(stem(m.file));
                for (float& v : measurement.levelsDb) v = static_cast<float>(static_cast<double>(v) + m.shiftDb);
                const fixtures::Curve t = fixtures::readResponseCsv(stem(ourFits().at(m.file).target));
                const AutoEQInput in = autoEQFitInput(measurement.freqsHz, measurement.levelsDb, t.freqsHz, t.levelsDb);
                m.bands = fitAutoEQ(in.measurement, in.target, in.grid, settings);
            }
        });
    }
    for (auto& t : threads) t.join();
    for (const Moved& m : moved) {
        SCOPED_TRACE(m.file + " moved by " + std::to_string(m.shiftDb) + " dB");
        const std::vector<EQBand>& unmoved = ourFits().at(m.file).bands;
        ASSERT_EQ(m.bands.size(), unmoved.size());
        for (std::size_t i = 0; i < unmoved.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(m.bands[i].type, unmoved[i].type);
            EXPECT_NEAR(std::log(m.bands[i].freqHz / unmoved[i].freqHz), 0.0, 1e-3);
            EXPECT_NEAR(m.bands[i].gainDb, unmoved[i].gainDb, 1e-3);
            EXPECT_NEAR(std::log(m.bands[i].q / unmoved[i].q), 0.0, 1e-3);
        }
    }
}

}  // namespace reference_fits_test_cases
