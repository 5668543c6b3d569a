// What other PipeWire clients put in the graph: a node's and its device's properties (any client
// can make a node with any name and any device.* keys), the "default" metadata's values and the
// nodes, ports and links every client sees. Read, never trusted: the description of a node is a
// known form factor and enumerator, a default names a node or none, and the graph's verdicts hold
// for any shape.
//
// Input: lines "key=value" (the node's properties; node.name, node.description and media.class
// also name the node), then after "\n--\n" a default's value, then lines of the graph:
// "node <id> <name> <media class>", "port <id> <node> <o|i|m> <channel>", "link <out> <in>",
// "remove <id>". The graph is built as the reader builds it from the registry's events: an id
// announced again replaces the earlier object, a removed one goes.
#include "fuzz_input.hpp"
#include "platform/audio_pipewire_devices.hpp"
#include "platform/audio_pipewire_graph.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

using namespace platform;

namespace {

std::map<std::string, std::string> propertiesOf(const std::string& text) {
    std::map<std::string, std::string> properties;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) properties[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return properties;
}

PipeWireGraph graphOf(const std::string& text) {
    PipeWireGraph graph;
    std::istringstream lines(text);
    std::uint32_t nextLink = 1u << 24;  // the links' own ids, apart from the input's
    for (std::string line; std::getline(lines, line) && graph.nodes.size() + graph.ports.size() < 64;) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "node") {
            PipeWireGraphNode node;
            words >> node.id >> node.name >> node.mediaClass;
            graph.add(node);
        } else if (kind == "remove") {
            std::uint32_t id = 0;
            if (words >> id) graph.remove(id);
        } else if (kind == "port") {
            PipeWireGraphPort port;
            std::string direction;
            words >> port.id >> port.node >> direction >> port.channel;
            port.output = direction == "o" || direction == "m";
            port.monitor = direction == "m";
            port.name = (port.output ? "output_" : "playback_") + port.channel;
            graph.add(port);
        } else if (kind == "link") {
            PipeWireGraphLink link;
            words >> link.outputPort >> link.inputPort;
            link.id = nextLink++;
            graph.add(link);
        } else if (kind == "default") {
            std::string key, value;
            words >> key;
            std::getline(words, value);
            graph.defaults.emplace_back(key, value);
        }
    }
    return graph;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> parts = zemb::fuzz::inputParts(zemb::fuzz::asText(data, size), 3);

    const auto properties = propertiesOf(parts[0]);
    PipeWireNode node;
    const auto value = [&](const char* key) {
        const auto found = properties.find(key);
        return found == properties.end() ? std::string() : found->second;
    };
    node.name = value("node.name");
    node.description = value("node.description");
    node.flow = value("media.class").find("Source") != std::string::npos ? eCapture : eRender;
    const PipeWireDevice device = describePipeWireNode(node, properties);
    if (device.formFactor > UnknownFormFactor) std::abort();
    if (device.enumerator != "BTHENUM" && device.enumerator != "USB" && device.enumerator != "HDAUDIO" &&
        device.enumerator != "SWD")
        std::abort();
    const std::string guid = pipeWireEndpointGuid(node);
    if (guid.size() != 38 || guid.front() != '{' || guid.back() != '}') std::abort();

    // A default written by any client names a node, or none; ours reads back as the node it names.
    (void)defaultNodeName(parts[1]);
    const bool plainName = std::all_of(node.name.begin(), node.name.end(), [](char c) { return c >= ' ' && c <= '~'; });
    if (!node.name.empty() && plainName && defaultNodeName(defaultValueFor(node.name)) != node.name) std::abort();

    const PipeWireGraph graph = graphOf(parts[2]);
    for (const auto& first : graph.nodes) {
        (void)graph.nodeNamed(first.name);
        (void)graph.deviceNode(first.name, value("object.serial"));
        for (const auto& second : graph.nodes) {
            // Each missing link joins an output of the first node to an input of the second, is not
            // made yet, and is named once: at most one per pair of their ports.
            const auto missing = missingChainLinks(graph, first.id, second.id);
            std::set<std::pair<std::uint32_t, std::uint32_t>> named;
            for (const auto& link : missing) {
                const auto* output = graph.portWithId(link.outputPort);
                const auto* input = graph.portWithId(link.inputPort);
                if (!output || !input || output->node != first.id || !output->output || input->node != second.id ||
                    input->output || !named.emplace(link.outputPort, link.inputPort).second)
                    std::abort();
                for (const auto& made : graph.links)
                    if (made.outputPort == link.outputPort && made.inputPort == link.inputPort) std::abort();
            }
            (void)virtualNodeState(graph, first.name, second.name, node.name, value("object.serial"),
                                   node.flow == eCapture);
        }
    }
    for (const auto& [key, text] : graph.defaults) (void)graph.defaultValue(key);
    return 0;
}
