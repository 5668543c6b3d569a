// The engine's memory of the defaults its virtual nodes took over (<root>/audio/
// pipewire-defaults.json): a file on the machine that another process may have written. Giving
// the defaults back reads every entry, keeps the entries of the nodes still kept and forgets the
// rest, whatever the file holds; with no default configured in the graph nothing is asked of
// PipeWire.
//
// Input: the file's bytes.
#include "pipewire_state_files.hpp"
#include "platform/audio_pipewire_defaults.hpp"
#include "platform/state_file.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = zemb::fuzz::writeEngineStateFile("pipewire-defaults.json", zemb::fuzz::asText(data, size));
    const bool remembered = pipeWireDefaultsRemembered();
    const auto before = readStateFile(path, nlohmann::json::object());
    std::vector<std::string> kept;
    if (before && before->is_object() && !before->empty()) kept.push_back(before->begin().key());
    if (remembered != !kept.empty()) std::abort();

    PipeWireGraph graph;
    graph.add(PipeWireGraphNode{1, kept.empty() ? std::string("zemb-virtual-render-x") : kept[0], "Audio/Sink", "5"});
    if (!restorePipeWireDefaults(graph, kept)) std::abort();
    const auto after = readStateFile(path, nlohmann::json::object());
    if (before && before->is_object()) {
        if (!after || !after->is_object() || after->size() != kept.size()) std::abort();
        for (const auto& node : kept)
            if (!after->contains(node)) std::abort();
    }
    return 0;
}
