#include "platform/audio_pipewire_lingering.hpp"

#include "platform/audio_pipewire_defaults.hpp"

#include "platform/folders.hpp"
#include "platform/state_file.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>

namespace platform {
namespace {

Result<std::filesystem::path> nodesFile() {
    auto root = platformRoot();
    if (!root) return root.status();
    return *root / "audio" / "pipewire-nodes.json";
}

Status change(const std::function<void(nlohmann::json&)>& edit) {
    auto file = nodesFile();
    if (!file) return file.status();
    return updateStateFile(*file, nlohmann::json::object(), [&](nlohmann::json& nodes) {
        if (!nodes.is_object()) nodes = nlohmann::json::object();
        edit(nodes);
        return Status::success();
    });
}

}  // namespace

namespace {
constexpr std::string_view kLingeringVirtualPrefix = "zemb-virtual-", kLingeringStraightPrefix = "zemb-straight-";
}  // namespace

std::string lingeringStraightNodeName(const std::string& virtualNode) {
    if (!virtualNode.starts_with(kLingeringVirtualPrefix)) return {};
    return std::string(kLingeringStraightPrefix) + virtualNode.substr(kLingeringVirtualPrefix.size());
}

bool isLingeringStraightNode(const std::string& name) { return name.starts_with(kLingeringStraightPrefix); }

std::map<std::string, std::string> lingeringNodes() {
    std::map<std::string, std::string> nodes;
    auto file = nodesFile();
    if (!file) return nodes;
    auto read = readStateFile(*file, nlohmann::json::object());
    if (!read || !read->is_object()) return nodes;
    // Another process may have written the file: entries of other kinds count for nothing.
    for (const auto& [name, serial] : read->items())
        if (serial.is_string()) nodes.emplace(name, serial.get<std::string>());
    return nodes;
}

std::string lingeringNodeSerial(const std::string& name) {
    const auto nodes = lingeringNodes();
    const auto found = nodes.find(name);
    return found == nodes.end() ? std::string() : found->second;
}

Status rememberLingeringNode(const std::string& name, const std::string& serial) {
    return change([&](nlohmann::json& nodes) { nodes[name] = serial; });
}

Status forgetLingeringNode(const std::string& name) {
    return change([&](nlohmann::json& nodes) { nodes.erase(name); });
}

namespace {

const PipeWireGraphNode* lingeringNode(const PipeWireGraph& graph, const std::string& name, const std::string& serial) {
    const auto node = std::find_if(graph.nodes.begin(), graph.nodes.end(),
                                   [&](const auto& n) { return n.name == name && n.serial == serial; });
    return node == graph.nodes.end() ? nullptr : &*node;
}

}  // namespace

bool lingeringNodeInUse(const PipeWireGraph& graph, const std::string& name, const std::string& serial) {
    const PipeWireGraphNode* node = lingeringNode(graph, name, serial);
    // Applications play into a sink's inputs (the link straight to the device leaves from its
    // monitors). A source goes at once: a recorder (the program's own meter among them) would
    // keep it the default for as long as it runs, and it loses nothing heard.
    if (!node || node->mediaClass != "Audio/Sink") return false;
    return std::any_of(graph.links.begin(), graph.links.end(),
                       [&](const auto& link) { return graph.nodeOfPort(link.inputPort) == node->id; });
}

Status removeLingeringNode(const PipeWireGraph& graph, const std::string& name, const std::string& serial) {
    if (const std::string straight = lingeringStraightNodeName(name); !straight.empty()) {
        if (const std::string straightSerial = lingeringNodeSerial(straight); !straightSerial.empty())
            if (auto status = removeLingeringNode(graph, straight, straightSerial); !status) return status;
    }
    if (const PipeWireGraphNode* node = lingeringNode(graph, name, serial))
        if (auto status = destroyPipeWireObjects({node->id}); !status) return status;
    return forgetLingeringNode(name);
}

Status passNodesOfCrashedEngineStraight() {
    const auto lingering = lingeringNodes();
    if (lingering.empty()) return Status::success();
    // A sink's straight node is still linked on to its device (the engine's links outlive it), so
    // the sink feeding it is all that is missing; no endpoint is read, which would take long.
    return linkPipeWirePorts([&](const PipeWireGraph& graph) {
        std::vector<PipeWireGraphLink> links;
        for (const auto& [name, serial] : lingering) {
            const PipeWireGraphNode* node = lingeringNode(graph, name, serial);
            const std::string straightName = lingeringStraightNodeName(name);
            const auto straightSerial = lingering.find(straightName);
            if (!node || node->mediaClass != "Audio/Sink" || straightSerial == lingering.end()) continue;
            if (const PipeWireGraphNode* straight = lingeringNode(graph, straightName, straightSerial->second)) {
                const auto missing = missingChainLinks(graph, node->id, straight->id);
                links.insert(links.end(), missing.begin(), missing.end());
            }
        }
        return links;
    });
}

Status releaseNodesOfStoppedEngine() {
    const auto lingering = lingeringNodes();
    if (lingering.empty() && !pipeWireDefaultsRemembered()) return Status::success();
    auto graph = readPipeWireGraph();
    if (!graph) return graph.status();
    Status result = Status::success();
    for (const auto& [name, serial] : lingering)
        if (auto status = removeLingeringNode(*graph, name, serial); !status) result = status;
    // What was configured before comes back once the nodes are gone, so the session manager
    // cannot pick one of them again meanwhile.
    auto left = readPipeWireGraph();
    if (!left) return left.status();
    if (auto status = restorePipeWireDefaults(*left, {}); !status) result = status;
    return result;
}

}  // namespace platform
