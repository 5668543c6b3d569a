#include "platform/audio_pipewire_defaults.hpp"

#include "platform/folders.hpp"
#include "platform/state_file.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

namespace platform {
namespace {

Result<std::filesystem::path> defaultsFile() {
    auto root = platformRoot();
    if (!root) return root.status();
    return *root / "audio" / "pipewire-defaults.json";
}

// A text member of an object, else empty (the member missing, of another kind, or no object).
std::string stringMember(const nlohmann::json& entry, const char* name) {
    if (!entry.is_object()) return {};
    const auto found = entry.find(name);
    return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The keys of the default of a direction: what the session manager chose, and what was configured.
struct DefaultKeys {
    std::string chosen, configured;
};
DefaultKeys defaultKeys(bool capture) {
    if (capture) return {kDefaultSourceKey, kConfiguredDefaultSourceKey};
    return {kDefaultSinkKey, kConfiguredDefaultSinkKey};
}

// What is remembered for a virtual node: which key it took over and what that key held before.
nlohmann::json rememberedEntry(const std::string& configuredKey, const std::optional<std::string>& configured) {
    return {{"key", configuredKey}, {"previous", configured ? nlohmann::json(*configured) : nlohmann::json()}};
}

}  // namespace

Status holdPipeWireDefault(const PipeWireGraph& graph, const std::string& virtualNode, const std::string& device,
                           bool capture) {
    const auto keys = defaultKeys(capture);
    const auto current = graph.defaultValue(keys.chosen);
    if (!current || defaultNodeName(*current) != device || graph.nodeNamed(virtualNode)) return Status::success();
    const auto configured = graph.defaultValue(keys.configured);
    if (configured && graph.nodeNamed(defaultNodeName(*configured))) return Status::success();
    auto file = defaultsFile();
    if (!file) return file.status();
    bool hold = false;
    auto status = updateStateFile(*file, nlohmann::json::object(), [&](nlohmann::json& remembered) {
        if (!remembered.is_object()) remembered = nlohmann::json::object();
        if (remembered.contains(virtualNode)) return Status::success();  // adopted before: see adoptPipeWireDefault
        remembered[virtualNode] = rememberedEntry(keys.configured, configured);
        remembered[virtualNode]["held"] = device;
        hold = true;
        return Status::success();
    });
    if (!status || !hold) return status;
    return setPipeWireDefault(keys.configured, defaultValueFor(device));
}

Status adoptPipeWireDefault(const PipeWireGraph& graph, const std::string& virtualNode, std::uint32_t virtualNodeId,
                            const std::string& device, bool capture, const std::function<void()>& beforeAdopting) {
    const auto keys = defaultKeys(capture);
    const auto current = graph.defaultValue(keys.chosen);
    if (!current || defaultNodeName(*current) != device) return Status::success();
    // The session manager finds a default by its name: while another node carries the name too,
    // naming it could send everything to that node.
    const PipeWireGraphNode* named = graph.nodeNamed(virtualNode);
    if (!named || named->id != virtualNodeId)
        return Status{ERROR_ALREADY_EXISTS, "another node is named " + virtualNode + " too"};
    auto file = defaultsFile();
    if (!file) return file.status();
    bool adopt = false;
    auto status = updateStateFile(*file, nlohmann::json::object(), [&](nlohmann::json& remembered) {
        if (!remembered.is_object()) remembered = nlohmann::json::object();
        const auto configured = graph.defaultValue(keys.configured);
        if (remembered.contains(virtualNode)) {
            auto& entry = remembered[virtualNode];
            const std::string held = stringMember(entry, "held");
            if (!held.empty()) {
                // Held for the node until it was there: taken unless the user chose another since.
                adopt = configured && defaultNodeName(*configured) == held;
                entry.erase("held");
                return Status::success();
            }
            // Adopted before: a session manager that started again without the configured default
            // (its saved state lost) is asked again; a default the user chose since is kept.
            adopt = !configured;
            return Status::success();
        }
        remembered[virtualNode] = rememberedEntry(keys.configured, configured);
        adopt = true;
        return Status::success();
    });
    if (!status || !adopt) return status;
    if (beforeAdopting) beforeAdopting();
    return setPipeWireDefault(keys.configured, defaultValueFor(virtualNode));
}

bool pipeWireDefaultsRemembered() {
    auto file = defaultsFile();
    if (!file) return false;
    auto remembered = readStateFile(*file, nlohmann::json::object());
    return remembered && remembered->is_object() && !remembered->empty();
}

Status restorePipeWireDefaults(const PipeWireGraph& graph, const std::vector<std::string>& kept) {
    auto file = defaultsFile();
    if (!file) return file.status();
    auto remembered = readStateFile(*file, nlohmann::json::object());
    if (!remembered || !remembered->is_object() || remembered->empty()) return Status::success();
    Status result = Status::success();
    std::vector<std::string> given;
    for (const auto& [node, entry] : remembered->items()) {
        if (std::find(kept.begin(), kept.end(), node) != kept.end()) continue;
        // Another process may have written the file: an entry of the wrong kinds gives nothing back.
        const std::string key = stringMember(entry, "key");
        if (key == kConfiguredDefaultSinkKey || key == kConfiguredDefaultSourceKey) {
            // What the node took over, or the device held for it when it was never adopted (as
            // for the engine's own streams of a detached endpoint): held while the node is there.
            const std::string held = stringMember(entry, "held");
            if (!held.empty() && graph.nodeNamed(node)) continue;
            const auto configured = graph.defaultValue(key);
            if (configured && defaultNodeName(*configured) == (held.empty() ? node : held)) {
                const auto found = entry.find("previous");
                const nlohmann::json previous = found != entry.end() ? *found : nlohmann::json();
                auto status = setPipeWireDefault(
                    key, previous.is_string() ? std::optional(previous.get<std::string>()) : std::nullopt);
                if (!status) {
                    result = status;
                    continue;  // tried again at the next look
                }
            }
        }
        given.push_back(node);
    }
    if (given.empty()) return result;
    auto status = updateStateFile(*file, nlohmann::json::object(), [&](nlohmann::json& now) {
        if (now.is_object())
            for (const auto& node : given) now.erase(node);
        return Status::success();
    });
    return result ? status : result;
}

}  // namespace platform
