#include "platform/audio_pipewire_defaults.hpp"

#include "platform/folders.hpp"
#include "platform/state_file.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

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

}  // namespace

Status adoptPipeWireDefault(const PipeWireGraph& graph, const std::string& virtualNode, std::uint32_t virtualNodeId,
                            const std::string& device, bool capture, const std::function<void()>& beforeAdopting) {
    const std::string key = capture ? kDefaultSourceKey : kDefaultSinkKey;
    const std::string configuredKey = capture ? kConfiguredDefaultSourceKey : kConfiguredDefaultSinkKey;
    const auto current = graph.defaultValue(key);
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
        const auto configured = graph.defaultValue(configuredKey);
        // Adopted before: a session manager that started again without the configured default
        // (its saved state lost) is asked again; a default the user chose since is kept.
        if (remembered.contains(virtualNode)) {
            adopt = !configured;
            return Status::success();
        }
        remembered[virtualNode] = {{"key", configuredKey},
                                   {"previous", configured ? nlohmann::json(*configured) : nlohmann::json()}};
        adopt = true;
        return Status::success();
    });
    if (!status || !adopt) return status;
    if (beforeAdopting) beforeAdopting();
    return setPipeWireDefault(configuredKey, defaultValueFor(virtualNode));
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
            const auto configured = graph.defaultValue(key);
            if (configured && defaultNodeName(*configured) == node) {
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
