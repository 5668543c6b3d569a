#pragma once
// Whether a silence in a recording of a player's 1 kHz sine is a cycle the player itself lost,
// which a loaded machine does to any client: never a silence the nodes between the player and
// the device make. Two ways are told, each from the daemon's own record of its cycles
// (GraphProfile) together with the sound:
// - the player's node was late by itself (woken half a cycle before its cycle was taken down
//   unfinished and not running yet, or woken or running half a cycle late) in at least as many
//   cycles as the silence lasts, while no node of the program was late by itself there (the
//   nodes after the player waited for it);
// - pw-play fills each cycle's buffer on its main thread, a cycle ahead of the graph, and a
//   loaded machine that wakes that thread over a cycle late leaves the graph without it: every
//   node runs on time, on silence, and the player goes on where it was, its sound delayed by the
//   cycles it missed. Told by no node late in the record, and by the sine after the
//   silence being the sine before it delayed by exactly one or two of the player's cycles (a
//   path that drops a cycle leaves the sine in step instead).
// Either way the silence lasts exactly whole cycles of the player, and the sound is at the same
// level on both sides: no change of path falls within it. Recordings are interleaved stereo at
// 48 kHz.
#include "graph_profile.hpp"
#include "heard_windows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace zemb::test {

// The phase (radians) of the 1 kHz sine on the left channel over `frames` frames from frame `at`,
// counted from the recording's first frame.
inline double sinePhase(const std::vector<float>& samples, std::size_t at, std::size_t frames) {
    constexpr double kStep = 2.0 * M_PI / 48.0;
    double sines = 0.0, cosines = 0.0;
    for (std::size_t f = at; f < at + frames; ++f) {
        sines += samples[2 * f] * std::sin(kStep * static_cast<double>(f % 48));
        cosines += samples[2 * f] * std::cos(kStep * static_cast<double>(f % 48));
    }
    return std::atan2(cosines, sines);
}

// The peak over `frames` frames from frame `at`.
inline float peakOver(const std::vector<float>& samples, std::size_t at, std::size_t frames) {
    float peak = 0.0f;
    for (std::size_t i = 2 * at; i < 2 * (at + frames); ++i) peak = std::max(peak, std::abs(samples[i]));
    return peak;
}

// The cycles of the driver that ran the recorder (the device): another driver's cycles (a new
// node's, before it is linked to the device) say nothing of the recording.
struct RecordedCycles {
    std::vector<GraphProfile::Cycle> own;    // as the daemon sent them
    std::vector<GraphProfile::Cycle> graph;  // one entry per cycle
    std::vector<std::size_t> recorded;       // the cycle (in graph) of the recording's n-th buffer
};
inline RecordedCycles recordedCycles(const std::vector<GraphProfile::Cycle>& cycles, const std::string& recorder) {
    RecordedCycles taken;
    std::vector<std::uint32_t> drivers;
    for (const auto& cycle : cycles)
        if (cycle.node(recorder) && std::find(drivers.begin(), drivers.end(), cycle.driver) == drivers.end())
            drivers.push_back(cycle.driver);
    for (const auto& cycle : cycles)
        if (std::find(drivers.begin(), drivers.end(), cycle.driver) != drivers.end()) taken.own.push_back(cycle);
    // The daemon sends a cycle it had to start before the last one finished twice: once as the
    // next one starts, once as it is taken down. One entry per cycle, the recorder finished in it
    // if it is in either.
    for (const auto& cycle : taken.own) {
        if (taken.graph.empty() || taken.graph.back().nsec != cycle.nsec) {
            taken.graph.push_back(cycle);
            continue;
        }
        const auto* node = cycle.node(recorder);
        for (auto& seen : taken.graph.back().nodes)
            if (seen.name == recorder && node && node->status == GraphProfile::Finished) seen.status = GraphProfile::Finished;
    }
    // The recorder takes one buffer in each cycle it finishes: the n-th such cycle holds the
    // recording's n-th buffer.
    for (std::size_t c = 0; c < taken.graph.size(); ++c)
        if (const auto* node = taken.graph[c].node(recorder); node && node->status == GraphProfile::Finished)
            taken.recorded.push_back(c);
    return taken;
}

struct LostCycle {
    std::size_t start = 0, frames = 0;  // the silence, in the recording's frames
    bool thePlayers = false;            // cycles the player lost
    bool delayed = false;               // its sound goes on delayed by them (none of it lost)
    std::string why;                    // what was found
};

// Judges the silence of `frames` frames from frame `start` of `samples`, recorded by the node
// `recorder` from the player `player`, by the daemon's `cycles` while they played.
inline LostCycle judgeSilence(const std::vector<float>& samples, std::size_t start, std::size_t frames,
                              const std::vector<GraphProfile::Cycle>& cycles, const std::string& player,
                              const std::string& recorder) {
    LostCycle lost;
    lost.start = start;
    lost.frames = frames;
    char text[512];
    const auto [own, graph, recorded] = recordedCycles(cycles, recorder);
    if (recorded.empty() || graph[recorded.front()].duration <= 0) {
        lost.why = "the daemon's record has no cycle of the recorder";
        return lost;
    }
    const auto quantum = static_cast<std::size_t>(graph[recorded.front()].duration);
    // A cycle the recorder missed shifts the recording against the record by one: two cycles
    // either side are looked at.
    const std::size_t from = start / quantum, to = (start + frames) / quantum;
    if (to >= recorded.size()) {
        std::snprintf(text, sizeof text, "the daemon's record of the recorder ends at its cycle %zu, before the silence's (%zu)",
                      recorded.size(), to);
        lost.why = text;
        return lost;
    }
    const std::size_t low = recorded[from > 2 ? from - 2 : 0], high = recorded[std::min(to + 2, recorded.size() - 1)];
    for (std::size_t c = low; c <= high; ++c) {
        if (static_cast<std::size_t>(graph[c].duration) != quantum) {
            std::snprintf(text, sizeof text, "the graph's cycle changed to %lld frames there",
                          static_cast<long long>(graph[c].duration));
            lost.why = text;
            return lost;
        }
        if (!graph[c].node(player)) {
            lost.why = "the player was not in the graph's cycle " + std::to_string(c) + " there";
            return lost;
        }
    }
    // The cycles there that were taken down unfinished, and who held each up: a node late by
    // itself (woken half a cycle before and not running yet, or woken or running half a cycle
    // late), not one woken late because a node before it was. The player and the recorders (named
    // after `recorder`) are not the program's; a node in its first cycle may have joined in its
    // middle.
    std::size_t heldByThePlayer = 0;
    std::int64_t counted = -1;
    std::string late, stalled;
    std::vector<std::string> seen;
    for (const auto& cycle : own) {
        const bool inside = cycle.nsec >= graph[low].nsec && cycle.nsec <= graph[high].nsec;
        const std::int64_t half = cycle.duration * 1'000'000'000 / 48000 / 2;
        const std::int64_t down = cycle.driverFinish > cycle.driverSignal ? cycle.driverFinish : cycle.driverSignal + 2 * half;
        const bool unfinished = std::any_of(cycle.nodes.begin(), cycle.nodes.end(), [&](const auto& node) {
            return node.status == GraphProfile::Triggered || node.status == GraphProfile::Awake;
        });
        bool outsiders = false, culprit = false;
        for (const auto& node : cycle.nodes) {
            const bool joining = std::find(seen.begin(), seen.end(), node.name) == seen.end();
            if (!inside || !unfinished || joining || node.status == GraphProfile::NotTriggered) continue;
            const bool current = node.awake >= node.signal;  // else its times are a cycle old
            const char* how = nullptr;
            std::int64_t by = 0;
            if (node.status == GraphProfile::Triggered && down - node.signal > half)
                how = "was woken but not running yet", by = down - node.signal;
            else if (node.status == GraphProfile::Awake && down - node.awake > half)
                how = "was still running", by = down - node.awake;
            else if (node.status != GraphProfile::Triggered && current && node.awake - node.signal > half)
                how = "was woken late", by = node.awake - node.signal;
            else if (node.status == GraphProfile::Finished && current && node.finish - node.awake > half)
                how = "ran long", by = node.finish - node.awake;
            if (!how) continue;
            culprit = true;
            std::snprintf(text, sizeof text, "%s %s by %lld us in a cycle of %lld us taken down unfinished",
                          node.name.c_str(), how, static_cast<long long>(by / 1000),
                          static_cast<long long>(2 * half / 1000));
            if (node.name != player && node.name.rfind(recorder, 0) != 0) {
                lost.why = text;
                return lost;
            }
            outsiders = true;
            if (late.find(node.name) == std::string::npos) late += std::string(late.empty() ? "" : "; ") + text;
        }
        // Taken down unfinished with no one node half a cycle late: the lateness was spread over
        // several (or the record was taken as the next cycle started).
        if (inside && unfinished && !culprit && stalled.empty()) {
            stalled = "the graph's cycle " + std::to_string(cycle.count) + " was taken down unfinished with no one node "
                      "half a cycle late (woken/ran, us:";
            for (const auto& node : cycle.nodes)
                if (node.status != GraphProfile::NotTriggered && node.awake >= node.signal)
                    stalled += " " + node.name + " " + std::to_string((node.awake - node.signal) / 1000) + "/" +
                               std::to_string(node.status == GraphProfile::Finished ? (node.finish - node.awake) / 1000 : -1);
            stalled += ")";
        }
        if (outsiders && cycle.nsec != counted) {
            ++heldByThePlayer;
            counted = cycle.nsec;
        }
        for (const auto& node : cycle.nodes)
            if (std::find(seen.begin(), seen.end(), node.name) == seen.end()) seen.push_back(node.name);
    }
    // Whole cycles of the player.
    const std::size_t whole = (frames + quantum / 2) / quantum;
    if (whole < 1 || frames + 4 < whole * quantum || frames > whole * quantum + 4) {
        std::snprintf(text, sizeof text, "no node of the program was late, but %zu frames are not whole cycles of %zu",
                      frames, quantum);
        lost.why = text;
        return lost;
    }
    constexpr std::size_t kSpan = 96;  // two periods of the sine
    // The level 10 ms after it: a chain fades back in after cycles it missed.
    constexpr std::size_t kSettled = 480;
    if (start < kSpan || 2 * (start + frames + kSettled + kSpan) > samples.size() ||
        !sounding(peakOver(samples, start - kSpan, kSpan)) || !sounding(peakOver(samples, start + frames, kSpan))) {
        lost.why = "no node of the program was late, but the sine is not heard on both sides";
        return lost;
    }
    const float before = peakOver(samples, start - kSpan, kSpan),
                after = peakOver(samples, start + frames + kSettled, kSpan);
    if (std::abs(before - after) > 0.02f) {
        std::snprintf(text, sizeof text, "no node of the program was late, but the level went from %.2f to %.2f across it",
                      before, after);
        lost.why = text;
        return lost;
    }
    // How far the sine after it lags the sine before it, in frames of its 48-frame period.
    const double lag = std::remainder(sinePhase(samples, start - kSpan, kSpan) - sinePhase(samples, start + frames, kSpan),
                                      2.0 * M_PI) * 48.0 / (2.0 * M_PI);
    const double expected = std::remainder(static_cast<double>(whole * quantum), 48.0);
    lost.delayed = std::abs(std::remainder(lag - expected, 48.0)) <= 2.0;
    if (heldByThePlayer > 0) {
        if (whole > heldByThePlayer) {
            std::snprintf(text, sizeof text, "it lasts %zu cycles of %zu frames, the player or a recorder held up %zu there: %s", whole,
                          quantum, heldByThePlayer, late.c_str());
            lost.why = text;
            return lost;
        }
        lost.thePlayers = true;
        std::snprintf(text, sizeof text,
                      "%zu cycle(s) of %zu frames lost by the player or a recorder, at %.2f on both sides; in the graph's cycles %zu-%zu "
                      "no node of the program was late, but %s",
                      whole, quantum, before, low, high, late.c_str());
        lost.why = text;
        return lost;
    }
    if (whole > 2 || !lost.delayed) {
        std::snprintf(text, sizeof text,
                      "no node was half a cycle late, but it lasts %zu cycle(s) and the sine after it lags by %.1f "
                      "frames of its period, not %.1f: the sound lost frames there",
                      whole, lag < 0 ? lag + 48.0 : lag, expected < 0 ? expected + 48.0 : expected);
        lost.why = text + (stalled.empty() ? std::string() : "; " + stalled);
        return lost;
    }
    lost.thePlayers = true;
    std::snprintf(text, sizeof text,
                  "%zu cycle(s) of %zu frames the player left unfilled: its sine goes on delayed by exactly that, at "
                  "%.2f on both sides, and in the graph's cycles %zu-%zu no node was late (the player fills its "
                  "buffers on its main thread, which no cycle shows)",
                  whole, quantum, before, low, high);
    lost.why = text;
    return lost;
}

// How the program's nodes (named "zemb-", the test's player and recorders aside) came and went
// around frames [at, at + frames) of the recording: the recorder's driver and the clock it gives
// the nodes it runs; for each node (by id) its first and last cycle of that driver, counted from
// the one that holds frame `at` (and how far from it in ms), each stretch of its cycles there,
// and the drivers that ran it, from when; then every node in the cycles that hold those frames, with
// where it stood when the cycle was taken down (t woken, a running, f finished, - not woken).
inline std::string programNodesAround(const std::vector<GraphProfile::Cycle>& cycles, const std::string& recorder,
                                      std::size_t at, std::size_t frames) {
    const auto [own, graph, recorded] = recordedCycles(cycles, recorder);
    if (recorded.empty() || graph[recorded.front()].duration <= 0) return "the daemon's record has no cycle of the recorder";
    const auto quantum = static_cast<std::size_t>(graph[recorded.front()].duration);
    const std::size_t from = at / quantum, to = (at + std::max<std::size_t>(frames, 1) - 1) / quantum;
    if (from >= recorded.size()) return "the daemon's record of the recorder ends before frame " + std::to_string(at);
    const std::size_t base = recorded[from], last = recorded[std::min(to, recorded.size() - 1)];
    const std::int64_t baseNsec = graph[base].nsec;
    const auto ms = [&](std::int64_t nsec) {
        char text[32];
        std::snprintf(text, sizeof text, "%+.1f ms", static_cast<double>(nsec - baseNsec) / 1e6);
        return std::string(text);
    };
    const auto cycleAt = [&](std::size_t c) {
        return "cycle " + std::to_string(static_cast<std::ptrdiff_t>(c) - static_cast<std::ptrdiff_t>(base)) + " (" +
               ms(graph[c].nsec) + ")";
    };
    std::string text = "the recorder's driver " + graph[base].driverName + "#" + std::to_string(graph[base].driver) +
                       ", its clock " + graph[base].clockName + "#" + std::to_string(graph[base].clock) + "; frames " +
                       std::to_string(at) + "+" + std::to_string(frames) + " in its cycles 0-" + std::to_string(last - base);
    const auto ours = [&](const GraphProfile::Node& node) {
        return node.name.rfind("zemb-", 0) == 0 && node.name.rfind("zemb-test-", 0) != 0;
    };
    std::vector<std::pair<std::uint32_t, std::string>> nodes;
    for (const auto& cycle : cycles)
        for (const auto& node : cycle.nodes)
            if (ours(node) && std::find(nodes.begin(), nodes.end(), std::pair{node.id, node.name}) == nodes.end())
                nodes.emplace_back(node.id, node.name);
    for (const auto& [id, name] : nodes) {
        const auto in = [&, id = id](const GraphProfile::Cycle& cycle) {
            return std::any_of(cycle.nodes.begin(), cycle.nodes.end(), [&](const auto& node) { return node.id == id; });
        };
        text += "\n    " + name + "#" + std::to_string(id) + ": ";
        // The drivers that ran it, each from its first cycle there.
        std::uint32_t driver = 0;
        std::size_t moves = 0;
        for (const auto& cycle : cycles)
            if (in(cycle) && cycle.driver != driver && ++moves <= 8) {
                text += "in " + cycle.driverName + "'s cycles from " + ms(cycle.nsec) + "; ";
                driver = cycle.driver;
            }
        // The daemon gives a gone node's id to the next one: each stretch of cycles it was in.
        std::string stretches;
        std::size_t count = 0;
        for (std::size_t c = 0; c < graph.size(); ++c) {
            if (!in(graph[c]) || (c > 0 && in(graph[c - 1]))) continue;
            std::size_t end = c;
            while (end + 1 < graph.size() && in(graph[end + 1])) ++end;
            if (++count <= 6) stretches += std::string(count > 1 ? ", " : "") + cycleAt(c) + " to " + cycleAt(end);
        }
        text += count ? "in the recorder's driver from " + stretches + (count > 6 ? ", ..." : "")
                      : std::string("never in the recorder's driver");
    }
    for (std::size_t c = base >= 2 ? base - 2 : 0; c <= std::min(last + 2, graph.size() - 1); ++c) {
        text += "\n    " + cycleAt(c) + " #" + std::to_string(graph[c].count) + ":";
        for (const auto& node : graph[c].nodes)
            text += std::string(" ") + node.name + "#" + std::to_string(node.id) + "/" + "-taf"[node.status & 3];
    }
    return text;
}

// The silences longer than `longer` frames within `samples` (interleaved stereo), from the first
// frame on: where each starts and how long it lasts.
inline std::vector<std::pair<std::size_t, std::size_t>> silencesIn(const std::vector<float>& samples,
                                                                   std::size_t longer) {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    std::size_t quiet = 0;
    for (std::size_t at = 0; at + 1 < samples.size(); at += 2) {
        if (sounding(samples[at]) || sounding(samples[at + 1])) {
            if (quiet > longer) found.emplace_back(at / 2 - quiet, quiet);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    if (quiet > longer) found.emplace_back(samples.size() / 2 - quiet, quiet);
    return found;
}

}  // namespace zemb::test
