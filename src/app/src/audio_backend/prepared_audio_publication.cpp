// Prepared audio handed to the object of an output: listener-scene records copied into the
// runtime folder under their identity and posted as the graph request (to play) or the prewarm
// request (to build ahead), activation by identity alone, and presentations of the posted graph.
#include "audio_backend/prepared_audio_channel_file.hpp"
#include "audio_backend/prepared_audio_files.hpp"
#include "audio_backend/prepared_audio_requests.hpp"
#include "audio_backend/publication_blocks.hpp"
#include "audio_backend/windows_apo_backend.hpp"

#include "dsp/records/listener_scene.hpp"
#include "tallomir/windows/apo-prepared/prepared_graph_file.hpp"
#include "tallomir/windows/protected_files.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace zemb {
namespace {

namespace tw = tallomir::windows;

constexpr std::uint64_t kMinRecordBytes = 128;
// The size is later cast to std::int64_t for the file read. This bound keeps the cast from turning
// negative.
constexpr std::uint64_t kMaxRecordBytes = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
// Longest path, in bytes, that may go into a request. Both stageRecord and postPresentation check
// it before a path reaches putPath, which has no check of its own.
constexpr std::size_t kMaxPathBytes = 1023;

// Lets activatePreparedArtifact refuse a digest that was never filled in; activation has no file
// whose content could be compared with the identity.
bool allBytesZero(const std::array<std::uint8_t, 32>& id) {
    return std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; });
}

// A record copied into the runtime folder: where it lies (UTF-8) and its size.
struct StagedRecord {
    std::string path;
    std::uint64_t sizeBytes = 0;
};

// The intake shared by playing and prewarming: the handle's rules, the file as named, the record
// parsed and checked against its identity and the output's mix format, then copied once.
std::optional<StagedRecord> stageRecord(const std::string& endpointId, const PreparedAudioArtifactHandle& handle,
                                        bool play) {
    // The cheap checks on the handle come first, so a malformed one is refused before any file is
    // opened or the device is asked.
    if (endpointId.empty() || handle.version != 1) return std::nullopt;
    if (handle.sizeBytes < kMinRecordBytes || handle.sizeBytes > kMaxRecordBytes) return std::nullopt;
    if (handle.path.empty() || handle.path.size() > kMaxPathBytes) return std::nullopt;
    // Playing needs an owner generation and prewarming must not have one. Generation 7 passes with
    // `play` true and fails with it false; generation 0 does the opposite.
    if (play != (handle.generation != 0)) return std::nullopt;
    std::error_code error;
    // A relative path is resolved against the current directory. The error_code overload turns a
    // failure into a refusal instead of an exception.
    const std::filesystem::path source = std::filesystem::absolute(std::filesystem::path(handle.path), error);
    if (error) return std::nullopt;
    const auto bytes = tw::readExactRegularFile(source, static_cast<std::int64_t>(handle.sizeBytes));
    if (!bytes) return std::nullopt;
    const tw::ListenerSceneParseResult parsed = tw::parseListenerSceneRecord(*bytes);
    if (parsed.status != tw::ListenerSceneStatus::Ok || !parsed.scene || !parsed.scene->validate()) return std::nullopt;
    const tw::ListenerScene& scene = *parsed.scene;
    // Ties the identity to the content that was read. The staged file is named from handle.digest
    // and the request carries the same digest, so a mismatch let through here would file one
    // record under another's name.
    if (scene.recordDigest != handle.digest) return std::nullopt;
    // The mix format decides: the engine runs the object's streams at the mix rate.
    std::uint32_t rate = 0, channels = 0;
    if (!queryDeviceMixFormat(endpointId, rate, channels)) return std::nullopt;
    // The rate must match exactly, with no resampling at this point: a 48000 Hz record is refused
    // on a 44100 Hz mix. The scene must also have exactly two ears.
    if (scene.sampleRateHz != static_cast<double>(rate) || scene.earNames.size() != 2) return std::nullopt;
    // The largest number of input weights of any source is the channel count the scene needs. A
    // source with 8 weights is refused on a 2-channel mix; a scene without sources leaves this at
    // 0 and passes.
    std::size_t widest = 0;
    for (const auto& s : scene.sources) widest = std::max(widest, s.inputWeights.size());
    if (widest > channels) return std::nullopt;
    // The name depends only on the endpoint and the digest, so staging the same record again, to
    // play or to prewarm, leads to the same file.
    const std::filesystem::path staged = preparedAudioGraphPath(endpointId, handle.digest);
    if (!tw::writeTrackedRuntimeFile(staged, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())))
        return std::nullopt;
    std::string stagedText = staged.string();
    if (stagedText.empty() || stagedText.size() > kMaxPathBytes) return std::nullopt;  // the file stays written
    return StagedRecord{std::move(stagedText), handle.sizeBytes};
}

// Copies the bytes without a terminator or a bounds check; `length` alone tells where the path
// ends. The path must fit in N bytes, which callers prepare for by checking kMaxPathBytes first.
template <std::size_t N>
void putPath(std::array<char, N>& field, std::uint32_t& length, const std::string& path) {
    std::memcpy(field.data(), path.data(), path.size());
    length = static_cast<std::uint32_t>(path.size());
}

}  // namespace

bool WindowsAPOBackend::writePreparedAudioFile(const std::string& endpointId, const PreparedAudioArtifactHandle& handle,
                                               bool heard) {
    // Staging comes before the lock, so reading, parsing and copying the record do not hold up
    // other users of preparedAudioMutex_.
    const auto staged = stageRecord(endpointId, handle, true);
    if (!staged) return false;
    tw::PreparedGraphRequest request;
    // The owner generation, nonzero after stageRecord. It comes back in the graph status, and
    // postPresentation accepts only presentations that carry the same value.
    request.ownerToken = handle.generation;
    request.fileSize = staged->sizeBytes;
    // 1 asks for a graph that is heard, 2 for one that is not. 0 is taken: it marks a release, as
    // releaseAnswered checks.
    request.kind = heard ? 1 : 2;
    request.graphId = handle.digest;
    putPath(request.path, request.pathLength, staged->path);
    // Held across the whole post, because postGraphRequestWithWake uses the keep-alive without
    // locking it itself.
    std::lock_guard lock(preparedAudioMutex_);
    if (!preparedAudioWake_) return false;
    // The channel is opened inside the callback, so a failure to open it counts as a failed post
    // and the keep-alive goes back to what it was before.
    return postGraphRequestWithWake(endpointId, [&] {
        auto mapped = openPreparedAudioChannel(endpointId, true);
        std::uint64_t sequence = 0;
        return mapped && mapped->channel().writeGraphRequest(request, sequence);
    });
}

// Prewarming goes through the artifact request and leaves the graph request alone, so what is
// posted to play stays posted. Unlike writePreparedAudioFile it takes neither the lock nor the
// keep-alive.
bool WindowsAPOBackend::publishPreparedAudio(const std::string& endpointId, const PreparedAudioArtifactHandle& handle) {
    const auto staged = stageRecord(endpointId, handle, false);
    if (!staged) return false;
    tw::PreparedArtifactRequest request;
    request.fileSize = staged->sizeBytes;
    request.kind = 1;
    request.artifactId = handle.digest;
    putPath(request.path, request.pathLength, staged->path);
    auto mapped = openPreparedAudioChannel(endpointId, true);
    std::uint64_t sequence = 0;
    return mapped && mapped->channel().writeArtifactRequest(request, sequence);
}

bool WindowsAPOBackend::activatePreparedArtifact(const std::string& endpointId,
                                                 const PreparedAudioArtifactHandle& handle) {
    // The handle's path and size are not looked at, since nothing is staged here. The generation
    // must be zero, as it is for a prewarm.
    if (endpointId.empty() || handle.version != 1 || handle.generation != 0 || allBytesZero(handle.digest))
        return false;
    tw::PreparedArtifactRequest request;
    // Kind 3 names the graph by identity alone, so path and size keep their defaults; the prewarm
    // request above uses kind 1 and fills both.
    request.kind = 3;
    request.artifactId = handle.digest;
    auto mapped = openPreparedAudioChannel(endpointId, true);
    std::uint64_t sequence = 0;
    return mapped && mapped->channel().writeArtifactRequest(request, sequence);
}

namespace {

// Writes the presentation image and posts it when the posted graph request is of the same
// owner generation and graph.
template <typename Record>
bool postPresentation(const std::string& endpointId, const Record& record, bool valid,
                      const std::vector<std::uint8_t>& image) {
    // An empty image is refused as well as an invalid record; the two callers pass an empty vector
    // when validation failed.
    if (endpointId.empty() || !valid || image.empty()) return false;
    const std::filesystem::path path =
        preparedAudioPresentationPath(endpointId, tw::digestPresentationImage(image));
    // The image is written before the request that names it, so whoever follows the request finds
    // the file in place.
    if (!tw::writeTrackedRuntimeFile(path, std::string_view(reinterpret_cast<const char*>(image.data()), image.size())))
        return false;
    const std::string text = path.string();
    if (text.empty() || text.size() > kMaxPathBytes) return false;
    auto mapped = openPreparedAudioChannel(endpointId, false);
    if (!mapped) return false;
    tw::PreparedGraphRequest posted;
    // A presentation belongs to one posted graph. If the channel holds owner 7 and the record says
    // 6, or the graph differs, or the posted request is a release (kind 0), it is refused, so a
    // late presentation cannot attach to a successor.
    if (mapped->channel().readGraphRequest(0, posted) != tw::PreparedAudioControlReadResult::Read || posted.kind == 0 ||
        posted.ownerToken != record.generation || posted.graphId != record.graphId)
        return false;
    tw::PreparedPresentationRequest request;
    request.bindingValue1 = record.generation;
    request.bindingValue2 = record.revision;
    request.fileSize = image.size();
    // This is the identity of the graph being presented, not the digest of the image; the image
    // digest appears only in the file name within the path.
    request.presentationId = record.graphId;
    putPath(request.path, request.pathLength, text);
    std::uint64_t sequence = 0;
    return mapped->channel().writePresentationRequest(request, sequence);
}

}  // namespace

// The record is serialized only after it validates. The template needs just generation, revision
// and graphId from it, which is why both presentation types can share postPresentation.
bool WindowsAPOBackend::publishPresentRecord(const std::string& endpointId, const PreparedAudioPresentation& record) {
    const bool valid = tw::validatePreparedAudioPresentation(record);
    return postPresentation(endpointId, record, valid,
                            valid ? tw::serializePreparedAudioPresentation(record) : std::vector<std::uint8_t>{});
}

// Takes the same route as publishPresentRecord with its own validator and serializer. Both write
// the channel's one presentation request, under the same owner and graph check.
bool WindowsAPOBackend::publishPrepcauRecord(const std::string& endpointId,
                                             const PreparedAudioCausalPresentation& record) {
    const bool valid = tw::validatePreparedAudioCausalPresentation(record);
    return postPresentation(endpointId, record, valid,
                            valid ? tw::serializePreparedAudioCausalPresentation(record) : std::vector<std::uint8_t>{});
}

}  // namespace zemb
