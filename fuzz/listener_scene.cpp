// Listener scene records ("ZIRKLSN<n>" filter matrices and "ZEMBHTA1" tables) as an extension
// hands them over: the input as a whole record, and the input as a record body with its correct
// digest appended, so that the decoding behind the digest check is reached too. An accepted scene
// is analysed, and prepared as a graph and played, as the object does with a prepared graph file.
#include "dsp/graph/prepared_audio_graph.hpp"
#include "dsp/records/listener_scene.hpp"

#include <cstdint>
#include <span>
#include <vector>

using namespace tallomir::windows;

namespace {

void parseAndAnalyse(std::span<const std::uint8_t> record) {
    const ListenerSceneParseResult result = parseListenerSceneRecord(record);
    if (!result.scene) return;
    const ListenerScene& scene = *result.scene;
    if (scene.table) {
        (void)analyzeListenerSceneTable(scene);
        (void)validateListenerSceneTable(scene);
        (void)encodeListenerSceneTable(scene);
    } else {
        (void)analyzeListenerScene(scene);
        for (const auto& source : scene.sources) (void)effectiveInputWeights(scene, source);
    }
    PreparedAudioGraph graph;
    if (graph.prepareKeepingScene(scene, 48000, 2, 256) != PrepareStatus::Prepared) return;
    std::vector<float> buffer(2 * 512);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(i % 97) / 97.0f - 0.5f;
    graph.headOrientation = {0.9, 0.1, -0.3, 0.2};
    graph.process(buffer.data(), 2, 512);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    parseAndAnalyse({data, size});
    std::vector<std::uint8_t> record(data, data + size);
    const Id32 digest = sha256({data, size});
    record.insert(record.end(), digest.begin(), digest.end());
    parseAndAnalyse(record);
    return 0;
}
