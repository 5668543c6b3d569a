/*
 * Turns a prepared graph file into a playable graph, and names graphs for the cache. The loader
 * reads the whole file through the exact-size reader, parses it as a listener scene, checks its
 * digest against the wanted id and prepares a graph for the given rate and channels. A failed
 * check yields an empty result, not a partial one. The key builder touches no file: it hashes the
 * output format beside the scene id.
 */
#include "tallomir/windows/apo-prepared/prepared_graph_file.hpp"

#include "dsp/graph/prepared_audio_graph.hpp"
#include "dsp/records/listener_scene.hpp"
#include "platform/files.hpp"

#include <cmath>
#include <cstring>
#include <new>

namespace tallomir::windows {

std::optional<std::vector<std::uint8_t>> readExactRegularFile(const std::filesystem::path& path,
                                                              std::int64_t expectedSize) {
    // An expected size of zero is allowed and gives an empty vector, which is distinct from the
    // nullopt of a failure.
    if (expectedSize < 0 || path.empty()) return std::nullopt;
    const auto element = platform::queryPathElement(path);
    if (!element || !element->exists || element->symbolicLink || element->reparsePoint) return std::nullopt;
    std::error_code error;
    // symlink_status does not follow a link, so the path's last element must itself be a regular
    // file.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error)) || error) return std::nullopt;
    platform::OpenOptions options;
    auto file = platform::openFile(path, options);
    if (!file) return std::nullopt;
    const auto size = file->size();
    // Compared before the buffer is allocated, so a wrong expected size cannot cause a large
    // allocation.
    if (!size || *size != static_cast<std::uint64_t>(expectedSize)) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(expectedSize));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    std::size_t have = 0;
    while (have < bytes.size()) {
        const auto got = file->read(std::span<std::uint8_t>(bytes.data() + have, bytes.size() - have));
        // A read may return less than asked, so the loop goes on; zero bytes here means the file
        // ended early.
        if (!got || *got == 0) return std::nullopt;
        have += *got;
    }
    // A file that grew while it was read is not the file that was named.
    std::uint8_t extra = 0;
    const auto more = file->read(std::span<std::uint8_t>(&extra, 1));
    if (!more || *more != 0) return std::nullopt;
    return bytes;
}

std::unique_ptr<PreparedAudioGraph> loadPreparedAudioGraphFile(const std::filesystem::path& path,
                                                               std::int64_t expectedSize,
                                                               const std::array<std::uint8_t, 32>& sceneId,
                                                               std::uint32_t sampleRate, std::uint32_t channels,
                                                               float& sceneRate) {
    // Failures up to the digest check leave 1 here, later ones may leave the file's rate, so test
    // the returned graph first.
    sceneRate = 1.0f;
    const auto bytes = readExactRegularFile(path, expectedSize);
    if (!bytes) return nullptr;
    ListenerSceneParseResult parsed = parseListenerSceneRecord(*bytes);
    if (parsed.status != ListenerSceneStatus::Ok || !parsed.scene || parsed.scene->recordDigest != sceneId)
        return nullptr;
    sceneRate = static_cast<float>(parsed.scene->sampleRateHz);
    if (!std::isfinite(sceneRate) || sceneRate <= 0.0f) return nullptr;
    std::unique_ptr<PreparedAudioGraph> graph(new (std::nothrow) PreparedAudioGraph());
    if (!graph) return nullptr;
    if (graph->prepare(*parsed.scene, sampleRate, channels, kPreparedGraphBlockFrames) != PrepareStatus::Prepared)
        return nullptr;
    return graph;
}

PreparedAudioGraphCacheKey makeGraphCacheKey(const std::array<std::uint8_t, 32>& sceneId, std::uint32_t sampleRate,
                                             std::uint32_t channels, std::uint32_t sampleFormat) {
    PreparedAudioGraphCacheKey key;
    key.graphId = sceneId;
    std::uint8_t format[20] = {'E', 'Q', 'G', 'C', 'F', 'M', 'T', '1'};
    const std::uint32_t figures[3] = {sampleRate, channels, sampleFormat};
    // Little-endian by shifts, whatever the host: 48000 (0xBB80) fills bytes 8 to 11 with 80 BB 00
    // 00.
    for (int i = 0; i < 3; ++i)
        for (int b = 0; b < 4; ++b) format[8 + 4 * i + b] = static_cast<std::uint8_t>(figures[i] >> (8 * b));
    key.formatId = sha256(std::span<const std::uint8_t>(format, sizeof format));
    // Constant, so keys differ only by scene and format.
    const std::uint8_t policy[8] = {'E', 'Q', 'G', 'C', 'P', 'O', 'L', '1'};
    key.policyId = sha256(std::span<const std::uint8_t>(policy, sizeof policy));
    return key;
}

}  // namespace tallomir::windows
