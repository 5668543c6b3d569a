// Which silences in a recording of the restart case's player are cycles the player itself lost
// (left out there) and which count: a recording and the daemon's record of its cycles made up
// for each case, a silence of whole 2048-frame cycles 40 cycles in.
#include "lost_cycles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace lost_cycles_cases {

using zemb::test::GraphProfile;

constexpr std::size_t kQuantum = 2048, kCycles = 80, kStart = 40 * kQuantum;

// The player's sine at `level`, frame `f` of its own sound.
float sine(std::size_t f, int channel, float level) {
    return level * static_cast<float>(std::sin(2.0 * M_PI * static_cast<double>(f) / 48.0 + channel));
}

// The recording: the sine at `before`, `silent` frames of silence from kStart, then the sine at
// `after`, delayed by the silence (`delayed`) or in step as if the silence took its place.
std::vector<float> recording(std::size_t silent, bool delayed, float before = 0.25f, float after = 0.25f) {
    std::vector<float> samples(2 * kCycles * kQuantum, 0.0f);
    for (std::size_t f = 0; f < kCycles * kQuantum; ++f) {
        if (f >= kStart && f < kStart + silent) continue;
        const bool later = f >= kStart + silent;
        for (int c = 0; c < 2; ++c)
            samples[2 * f + c] = sine(later && delayed ? f - silent : f, c, later ? after : before);
    }
    return samples;
}

// The daemon's record: every node finished every cycle, but `late` in the cycles `lateIn`
// (woken, not running yet) and the nodes after it, which waited.
std::vector<GraphProfile::Cycle> record(const std::string& late = {}, std::vector<std::size_t> lateIn = {}) {
    std::vector<GraphProfile::Cycle> cycles;
    const char* order[] = {"zemb-test-recorder", "zemb-test-player", "zemb-virtual-render-x", "zemb-chain-render-x"};
    for (std::size_t c = 0; c < kCycles + 4; ++c) {
        GraphProfile::Cycle cycle;
        cycle.count = static_cast<std::int64_t>(c);
        cycle.nsec = cycle.driverSignal = 1'000'000'000 + static_cast<std::int64_t>(c) * 42'666'667;
        cycle.duration = kQuantum;
        const bool held = std::find(lateIn.begin(), lateIn.end(), c) != lateIn.end();
        bool waiting = false;
        for (const char* name : order) {
            GraphProfile::Node node{static_cast<std::uint32_t>(cycles.size()), name, cycle.nsec + 100'000,
                                    cycle.nsec + 200'000, cycle.nsec + 300'000, GraphProfile::Finished};
            if (held && name == late) {
                node.status = GraphProfile::Triggered;
                waiting = true;
            } else if (held && waiting) {
                node.status = GraphProfile::NotTriggered;
            }
            cycle.nodes.push_back(node);
        }
        cycles.push_back(cycle);
    }
    return cycles;
}

struct Case {
    const char* what;
    std::vector<float> samples;
    std::size_t silent;
    std::vector<GraphProfile::Cycle> cycles;
    bool thePlayers;
    const char* told;  // found in what the judgement says
};

TEST(LostCycles, OnlyCyclesThePlayerLostAreLeftOut) {
    const Case cases[] = {
        {"a cycle the player left unfilled, nothing late", recording(2048, true), 2048, record(), true, "left unfilled"},
        {"two of them", recording(4096, true), 4096, record(), true, "left unfilled"},
        {"three of them", recording(6144, true), 6144, record(), false, "lasts 3 cycle(s)"},
        {"a cycle dropped, nothing late", recording(2048, false), 2048, record(), false, "lost frames there"},
        {"a cycle unfilled where the path changes", recording(2048, true, 0.5f, 0.25f), 2048, record(), false,
         "level went from 0.50 to 0.25"},
        {"not whole cycles", recording(1500, true), 1500, record(), false, "not whole cycles"},
        {"the chain woken but not running", recording(2048, false), 2048, record("zemb-chain-render-x", {40}), false,
         "zemb-chain-render-x was woken but not running yet"},
        {"the chain late beside the player", recording(2048, false), 2048,
         [] {
             auto cycles = record("zemb-test-player", {40});
             cycles[41].nodes[3].status = GraphProfile::Awake;
             return cycles;
         }(),
         false, "zemb-chain-render-x was still running"},
        {"the player late, its cycle dropped", recording(2048, false), 2048, record("zemb-test-player", {40}), true,
         "zemb-test-player was woken but not running yet"},
        {"the player late for one cycle, two silent", recording(4096, false), 4096, record("zemb-test-player", {40}),
         false, "the player or a recorder held up 1"},
        {"the player late for two", recording(4096, false), 4096, record("zemb-test-player", {40, 41}), true,
         "lost by the player or a recorder"},
        {"the player away", recording(2048, true), 2048,
         [] {
             auto cycles = record();
             cycles[41].nodes.erase(cycles[41].nodes.begin() + 1);
             return cycles;
         }(),
         false, "the player was not in the graph's cycle 41"},
        {"another driver's cycles between, a node late there", recording(2048, true), 2048,
         [] {
             std::vector<GraphProfile::Cycle> cycles;
             for (const auto& cycle : record()) {
                 cycles.push_back(cycle);
                 GraphProfile::Cycle other;
                 other.nsec = other.driverSignal = cycle.nsec + 1'000'000;
                 other.duration = 1024;
                 other.driver = 7;
                 other.nodes.push_back({9, "zemb-chain-render-x", other.nsec, other.nsec, other.nsec,
                                        GraphProfile::Triggered});
                 cycles.push_back(other);
             }
             return cycles;
         }(),
         true, "left unfilled"},
        {"the record ends before it", recording(2048, true), 2048,
         [] {
             auto cycles = record();
             cycles.resize(40);
             return cycles;
         }(),
         false, "ends at its cycle 40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto judged =
            zemb::test::judgeSilence(c.samples, kStart, c.silent, c.cycles, "zemb-test-player", "zemb-test-recorder");
        EXPECT_EQ(judged.thePlayers, c.thePlayers) << judged.why;
        EXPECT_NE(judged.why.find(c.told), std::string::npos) << judged.why;
    }
}

// The silences a recording holds: where each starts and how long it is, the sine's own quiet
// samples at its zero crossings aside.
TEST(LostCycles, SilencesAreFoundWhereTheyAre) {
    const auto samples = recording(2048, true);
    const auto found = zemb::test::silencesIn(samples, 480);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(static_cast<double>(found[0].first), static_cast<double>(kStart), 1.0);
    EXPECT_NEAR(static_cast<double>(found[0].second), 2048.0, 2.0);
}

}  // namespace lost_cycles_cases
