// The engine's record of the virtual nodes it left in PipeWire (<root>/audio/pipewire-nodes.json):
// a file on the machine that another process may have written. Entries of other kinds count for
// nothing, each name reads back with its serial and counts as in use while something plays into
// it, and a change the engine makes reads back.
//
// Input: the file's bytes.
#include "pipewire_state_files.hpp"
#include "platform/audio_pipewire_lingering.hpp"

#include <cstdint>
#include <cstdlib>

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zemb::fuzz::writeEngineStateFile("pipewire-nodes.json", zemb::fuzz::asText(data, size));
    const auto nodes = lingeringNodes();
    PipeWireGraph graph;
    std::uint32_t id = 1;
    for (const auto& [name, serial] : nodes) {
        if (lingeringNodeSerial(name) != serial) std::abort();
        // The node still there as it was left, with something playing into it.
        graph.add(PipeWireGraphNode{id, name, "Audio/Sink", serial});
        graph.add(PipeWireGraphPort{id + 1, id, false, false, "playback_FL", "FL"});
        graph.add(PipeWireGraphLink{id + 2, id + 1, id + 3});
        if (!lingeringNodeInUse(graph, name, serial)) std::abort();
        id += 4;
        if (id > 64) break;
    }
    // A file that is no JSON is left as it is (and the change refused); any other takes the change.
    if (rememberLingeringNode("zemb-virtual-render-fuzz", "77") &&
        lingeringNodeSerial("zemb-virtual-render-fuzz") != "77")
        std::abort();
    if (forgetLingeringNode("zemb-virtual-render-fuzz") && !lingeringNodeSerial("zemb-virtual-render-fuzz").empty())
        std::abort();
    return 0;
}
