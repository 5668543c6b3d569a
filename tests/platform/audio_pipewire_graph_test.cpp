// What a graph says about a capture endpoint's chain: which links it still needs from the
// device, and whether the device's sound reaches the virtual source; and about an output's
// virtual sink: whether a player on the default output is left linked nowhere.
#include "platform/audio_pipewire_graph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace platform;

constexpr std::uint32_t kDevice = 1, kChain = 2, kVirtual = 3;

// A microphone with `channels` outputs, a stereo chain with its sense port, and the virtual
// source the chain feeds (already linked from the chain).
PipeWireGraph captureGraph(const std::vector<std::string>& channels) {
    PipeWireGraph graph;
    graph.nodes = {{kDevice, "mic", "Audio/Source", "7"},
                   {kChain, "zemb-chain-mic", "", "8"},
                   {kVirtual, "zemb-virtual-mic", "Audio/Source/Virtual", "9"}};
    std::uint32_t id = 100;
    for (const auto& channel : channels)
        graph.ports.push_back({id++, kDevice, true, false, "capture_" + channel, channel});
    for (const char* channel : {"FL", "FR"}) {
        const std::string c = channel;
        graph.ports.push_back({id++, kChain, false, false, "input_" + c, c});
        graph.ports.push_back({id++, kChain, true, false, "output_" + c, c});
        graph.ports.push_back({id, kVirtual, false, false, "input_" + c, c});
        graph.links.push_back({id - 1, id, 0});
        ++id;
    }
    graph.ports.push_back({id, kChain, false, false, kChainSensePort, kChainSensePort});
    return graph;
}

const PipeWireGraphPort& port(const PipeWireGraph& graph, std::uint32_t id) {
    return *std::find_if(graph.ports.begin(), graph.ports.end(), [&](const auto& p) { return p.id == id; });
}

// "capture_MONO>input_FL" for each missing link, in order.
std::vector<std::string> describe(const PipeWireGraph& graph, const std::vector<PipeWireGraphLink>& links) {
    std::vector<std::string> texts;
    for (const auto& link : links)
        texts.push_back(port(graph, link.outputPort).name + ">" + port(graph, link.inputPort).name);
    return texts;
}

std::uint32_t portNamed(const PipeWireGraph& graph, std::uint32_t node, const std::string& name) {
    for (const auto& p : graph.ports)
        if (p.node == node && p.name == name) return p.id;
    return 0;
}

struct DeviceCase {
    const char* what;
    std::vector<std::string> channels;
    std::vector<std::string> links;
};

TEST(PipeWireChainLinks, EachChannelOfTheMicrophoneReachesTheChainAndAMonoOneReachesBothSides) {
    const DeviceCase cases[] = {
        {"stereo", {"FL", "FR"}, {"capture_FL>input_FL", "capture_FR>input_FR"}},
        {"mono", {"MONO"}, {"capture_MONO>input_FL", "capture_MONO>input_FR"}},
        {"one side only", {"FR"}, {"capture_FR>input_FR"}},
    };
    for (const auto& c : cases) {
        PipeWireGraph graph = captureGraph(c.channels);
        const auto missing = missingChainLinks(graph, kDevice, kChain);
        EXPECT_EQ(describe(graph, missing), c.links) << c.what;
        // Linked, nothing is missing and the device is heard through the chain.
        for (auto link : missing) graph.links.push_back(link);
        EXPECT_TRUE(missingChainLinks(graph, kDevice, kChain).empty()) << c.what;
        EXPECT_EQ(virtualNodeState(graph, "zemb-virtual-mic", "zemb-chain-mic", "mic", "7", true),
                  VirtualNodeState::Linked)
            << c.what;
    }
}

// The engine's link that only runs the chain with the device carries nothing the chain processes:
// a microphone joined to the chain by it alone is not heard in the virtual source.
TEST(PipeWireChainLinks, AMicrophoneJoinedOnlyToTheSensePortIsNotHeard) {
    for (const std::vector<std::string>& channels : {std::vector<std::string>{"MONO"}, {"FL", "FR"}}) {
        PipeWireGraph graph = captureGraph(channels);
        graph.links.push_back(
            {portNamed(graph, kDevice, "capture_" + channels.front()), portNamed(graph, kChain, kChainSensePort), 0});
        EXPECT_EQ(virtualNodeState(graph, "zemb-virtual-mic", "zemb-chain-mic", "mic", "7", true),
                  VirtualNodeState::Unlinked)
            << channels.size();
        EXPECT_EQ(missingChainLinks(graph, kDevice, kChain).size(), 2u) << channels.size();
    }
}

constexpr const char* kOurs = "zemb-virtual-speakers";  // the output's virtual sink

// A player's stream and the nodes it may be linked into: the output's device and its virtual
// sink, another device, a virtual microphone (a null source that applications play into) and
// another application's recorder.
struct PlayerCase {
    const char* what;
    std::vector<std::string> into;  // the nodes the player is linked into
    const char* defaultKey;         // the key of the "default" metadata that names `defaultSink`
    const char* defaultSink;
    bool ported;
    bool misses;
};

PipeWireGraph playerGraph(const PlayerCase& c) {
    PipeWireGraph graph;
    graph.nodes = {
        {1, "speakers", "Audio/Sink", "7"},          {2, kOurs, "Audio/Sink", "8"},
        {3, "headset", "Audio/Sink", "9"},           {4, "Microphone", "Audio/Source/Virtual", "10"},
        {5, "recorder", "Stream/Input/Audio", "11"}, {6, "player", "Stream/Output/Audio", "12"},
    };
    std::uint32_t id = 100;
    for (std::uint32_t node = 1; node <= 5; ++node)
        for (const char* channel : {"FL", "FR"})
            graph.ports.push_back({id++, node, false, false, "input_" + std::string(channel), channel});
    if (c.ported)
        for (const char* channel : {"FL", "FR"})
            graph.ports.push_back({id++, 6, true, false, "output_" + std::string(channel), channel});
    for (const auto& name : c.into) {
        const PipeWireGraphNode* to = graph.nodeNamed(name);
        for (const char* channel : {"FL", "FR"})
            graph.links.push_back({portNamed(graph, 6, "output_" + std::string(channel)),
                                   portNamed(graph, to->id, "input_" + std::string(channel)), id++});
    }
    graph.defaults = {{c.defaultKey, defaultValueFor(c.defaultSink)}};
    return graph;
}

// Only a player that waits, linked nowhere, while the virtual sink is the default misses it: one
// linked anywhere plays where it was sent, and a player linked nowhere while the device is the
// default would not play through the virtual sink either.
TEST(PipeWireStreamsOnTheDefaultOutput, OnlyAPlayerLinkedNowhereMissesTheVirtualSink) {
    const PlayerCase cases[] = {
        {"linked nowhere", {}, kDefaultSinkKey, kOurs, true, true},
        {"linked nowhere, ours the configured default", {}, kConfiguredDefaultSinkKey, kOurs, true, true},
        {"linked nowhere, the device the default", {}, kDefaultSinkKey, "speakers", true, false},
        {"not ported yet", {}, kDefaultSinkKey, kOurs, false, false},
        {"into the virtual sink", {kOurs}, kDefaultSinkKey, kOurs, true, false},
        {"into another device", {"headset"}, kDefaultSinkKey, kOurs, true, false},
        {"into a virtual microphone", {"Microphone"}, kDefaultSinkKey, kOurs, true, false},
        {"into another application's recorder", {"recorder"}, kDefaultSinkKey, kOurs, true, false},
        {"into a virtual microphone and the virtual sink", {"Microphone", kOurs}, kDefaultSinkKey, kOurs, true, false},
    };
    for (const auto& c : cases) EXPECT_EQ(streamMissesVirtualSink(playerGraph(c), kOurs), c.misses) << c.what;
}

// Any client may make a metadata object named "default" and end it again: the session manager's is
// the one whose owner made the devices, else the one already taken while it lasts, else the oldest.
TEST(PipeWireSessionDefaults, TheSessionManagersObjectIsKnownByItsOwnerNotByWhenItCame) {
    struct Case {
        const char* what;
        std::vector<PipeWireDefaultsCandidate> candidates;
        std::optional<std::uint32_t> known;
        std::optional<std::uint32_t> chosen;
    };
    const Case cases[] = {
        {"none", {}, std::nullopt, std::nullopt},
        {"the session manager's alone", {{33, "33", false}}, std::nullopt, 33},
        {"a stranger's made after the session manager's", {{33, "33", false}, {40, "52", false}}, std::nullopt, 33},
        {"a stranger's on a lower id, made later", {{60, "61", false}, {31, "90", false}}, std::nullopt, 60},
        {"a stranger's made after, the session manager's known", {{33, "33", false}, {40, "52", false}}, 33, 33},
        {"a stranger's held across the session manager's restart, which makes the devices",
         {{40, "52", false}, {70, "88", true}}, 40, 70},
        {"the same, listed the other way round", {{70, "88", true}, {40, "52", false}}, 40, 70},
        {"the known one gone: the oldest of the rest", {{40, "52", false}, {70, "88", false}}, 33, 40},
        {"the known one kept among owners alike, though another is older",
         {{40, "52", true}, {70, "88", true}}, 70, 70},
        {"an unreadable serial counts as the newest", {{40, "", false}, {70, "88", false}}, std::nullopt, 70},
    };
    for (const auto& c : cases) EXPECT_EQ(sessionManagerDefaults(c.candidates, c.known), c.chosen) << c.what;
}

// The owner of a global is the process behind the client it names, which a client cannot choose;
// one without a client is the daemon's when it is older than every client and than the daemon's
// "settings" metadata (made from its configuration before any client connected), else that of a
// client that has left.
TEST(PipeWireSessionDefaults, AnObjectsOwnerIsItsClientsProcessOrTheDaemon) {
    const std::map<std::uint32_t, PipeWireClient> clients{{31, {"2508", "31"}}, {32, {"2508", "32"}}, {36, {"", "40"}}};
    struct Case {
        const char* what;
        const char* client;
        std::string serial;
        std::string owner;
    };
    const Case cases[] = {
        {"the daemon's, from its configuration", nullptr, "24", "daemon"},
        {"lingering after its client left", nullptr, "88", ""},
        {"a client's", "31", "52", "2508"},
        {"another client of the same process", "32", "53", "2508"},
        {"a client without a process", "36", "54", "client 36"},
        {"a client not known", "37", "55", ""},
        {"a client.id that is no number", "3x", "56", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(pipeWireOwnerProcess(c.client, c.serial, clients), c.owner) << c.what;
    // Made after the daemon's own "settings" metadata, by a client that left before any client now
    // there came: not the daemon's.
    EXPECT_EQ(pipeWireOwnerProcess(nullptr, "24", clients, "30"), "daemon");
    EXPECT_EQ(pipeWireOwnerProcess(nullptr, "29", {{40, {"2600", "95"}}}, "30"), "daemon");
    EXPECT_EQ(pipeWireOwnerProcess(nullptr, "48", {{40, {"2600", "95"}}}, "30"), "");
}

}  // namespace
