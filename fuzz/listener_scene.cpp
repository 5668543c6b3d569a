// Listener scene records ("ZIRKLSN<n>" filter matrices and "ZEMBHTA1" tables) as an extension
// hands them over: the input as a whole record, and the input as a record body with its correct
// digest appended, so that the decoding behind the digest check is reached too. An accepted scene
// is analysed as the object analyses it before use.
#include "tallomir/windows/apo-runtime/listener_scene.hpp"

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
