// Preparation of a prepared audio graph (worker thread): scene checks, per-source segments,
// the convolver configuration and the buffers the real-time path will use.
#include "dsp/graph/prepared_audio_graph.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace tallomir::windows {

namespace {

constexpr double kFloatMax = 3.4028234663852886e38;
constexpr std::uint64_t kU32Max = 0xFFFFFFFFull;
constexpr std::uint64_t kConvolverBudgetBytes = 64ull << 20;
// Convolver storage per kept tap and ear: its spectrum (complex, doubled length) plus the copy.
constexpr std::uint64_t kBytesPerTapAndEar = 20;

struct Lead {
    PrepareStatus status = PrepareStatus::Prepared;
    std::uint64_t leadFrames = 0;
    std::uint64_t latencyAddition = 0;
};

// The scene's lead time must be a whole number of frames; a negative lead becomes latency.
Lead leadFrames(double seconds, std::uint32_t sampleRate, std::uint64_t responseLength, std::uint64_t maxLead) {
    Lead lead;
    const double product = seconds * static_cast<double>(sampleRate);
    const double twoTo63 = 9223372036854775808.0;
    if (!std::isfinite(product) || std::fabs(product) > twoTo63) return {PrepareStatus::LeadNotWholeFrames};
    const double q = std::nearbyint(product);  // ties to even in the default rounding mode
    if (std::fabs(product - q) > std::max(std::fabs(product), 1.0) * 8.881784197001252e-16)
        return {PrepareStatus::LeadNotWholeFrames};
    if (q < 0) {
        const double frames = -q;
        if (frames > static_cast<double>(kU32Max)) return {PrepareStatus::FrameCountOverflow};
        lead.latencyAddition = static_cast<std::uint64_t>(frames);
    } else {
        if (q > static_cast<double>(maxLead)) return {PrepareStatus::FrameCountOverflow};
        lead.leadFrames = static_cast<std::uint64_t>(q);
        if (lead.leadFrames + responseLength > kU32Max) return {PrepareStatus::FrameCountOverflow};
    }
    return lead;
}

const PresentationEntry* entryFor(const std::optional<PreparedAudioPresentation>& presentation, const Id16& sourceId) {
    if (!presentation) return nullptr;
    for (const auto& e : presentation->entries)
        if (e.sourceId == sourceId) return &e;
    return nullptr;
}

std::optional<std::vector<double>> weightsFor(const ListenerScene& scene, const ListenerSceneSource& source,
                                              const PresentationEntry* entry) {
    if (entry && !entry->inputWeights.empty())
        return std::vector<double>(entry->inputWeights.begin(), entry->inputWeights.end());
    if (!source.inputWeights.empty()) return source.inputWeights;
    if (scene.version == 2) {
        std::vector<double> oneHot(static_cast<std::size_t>(source.inputIndex) + 1, 0.0);
        oneHot[source.inputIndex] = 1.0;
        return oneHot;
    }
    return std::nullopt;
}

// First and last index, over both ears, whose scaled tap is non-zero as a float.
std::pair<std::size_t, std::size_t> nonZeroRange(const ListenerSceneSource& source, double gain) {
    std::size_t first = std::numeric_limits<std::size_t>::max(), last = 0;
    for (const auto& response : source.responses)
        for (std::size_t t = 0; t < response.size(); ++t)
            if (static_cast<float>(response[t] * gain) != 0.0f) {
                first = std::min(first, t);
                last = std::max(last, t);
            }
    if (first == std::numeric_limits<std::size_t>::max()) first = last = 0;
    return {first, last};
}

}  // namespace

PreparedAudioGraph::PreparedAudioGraph() = default;

PreparedAudioGraph::~PreparedAudioGraph() { resetToUnprepared(); }

void PreparedAudioGraph::resetToUnprepared() {
    prepared_ = 0;
    releaseBank(pendingBank_.exchange(nullptr));
    releaseBank(retiredBank_.exchange(nullptr));
    releaseBank(outgoingBank_.release());
    releaseBank(activeBank_.release());
    renderNode_.reset();
    headOrientation = {1.0, 0.0, 0.0, 0.0};
    fadeRemainingFrames_ = fadeLengthFrames_ = 0;
    fadeFromMix_ = 0;
    reportedLatencyFrames_ = 0;
    latencyFrames_ = inputChannelCount_ = tailFrames_ = baseTailFrames_ = maxBlockFrames_ = 0;
    outputGain_ = 1.0f;
    for (auto* list : {&inputScratch_, &leftScratch_, &rightScratch_, &sourceWeights_, &sourceMix_, &fadeMix_,
                       &spareLeft_, &spareRight_})
        list->clear();
    inputPointers_.clear();
    chunkInputPointers_.clear();
    sourceSignals_.clear();
    fadeSignals_.clear();
    sourceIds_.clear();
    graphId_.fill(0);
}

PrepareStatus PreparedAudioGraph::prepare(ListenerScene& scene, std::uint32_t sampleRate, std::uint32_t channelCount,
                                          std::uint32_t maxBlockFrames) {
    consumedScene_ = &scene;
    PrepareStatus status;
    try {
        status = prepareWithPresentation(scene, std::nullopt, sampleRate, channelCount, maxBlockFrames);
    } catch (...) {
        consumedScene_ = nullptr;
        throw;
    }
    consumedScene_ = nullptr;
    return status;
}

PrepareStatus PreparedAudioGraph::prepareKeepingScene(const ListenerScene& scene, std::uint32_t sampleRate,
                                                      std::uint32_t channelCount, std::uint32_t maxBlockFrames) {
    return prepareWithPresentation(scene, std::nullopt, sampleRate, channelCount, maxBlockFrames);
}

PrepareStatus PreparedAudioGraph::prepareWithPresentation(const ListenerScene& scene,
                                                          const std::optional<PreparedAudioPresentation>& presentation,
                                                          std::uint32_t sampleRate, std::uint32_t channelCount,
                                                          std::uint32_t maxBlockFrames) {
    resetToUnprepared();
    // Running out of memory while building leaves an unprepared graph, never a half-built one.
    try {
        const PrepareStatus status = prepareScene(scene, presentation, sampleRate, channelCount, maxBlockFrames);
        if (status != PrepareStatus::Prepared) resetToUnprepared();
        return status;
    } catch (const std::bad_alloc&) {
        resetToUnprepared();
        convolver_ = zemb::PartitionedConvolver();
        return PrepareStatus::RendererRejected;
    }
}

PrepareStatus PreparedAudioGraph::prepareScene(const ListenerScene& scene,
                                               const std::optional<PreparedAudioPresentation>& presentation,
                                               std::uint32_t sampleRate, std::uint32_t channelCount,
                                               std::uint32_t maxBlockFrames) {
    if (!scene.validate() || scene.tapCount == 0 || scene.sources.empty()) return PrepareStatus::InvalidScene;
    if (scene.table) return prepareFromTable(scene, presentation, sampleRate, channelCount, maxBlockFrames);
    if (presentation) {
        if (!validatePreparedAudioPresentation(*presentation) || presentation->graphId != scene.recordDigest)
            return PrepareStatus::PresentationMismatch;
        for (const auto& e : presentation->entries) {
            bool named = false;
            for (const auto& source : scene.sources) named = named || source.sourceId == e.sourceId;
            if (!named) return PrepareStatus::PresentationMismatch;
        }
    }
    if (!std::isfinite(scene.scale) || scene.scale <= 0 || scene.scale > kFloatMax) return PrepareStatus::InvalidScene;
    if (!std::isfinite(scene.sampleRateHz) || scene.sampleRateHz <= 0 || scene.sampleRateHz != sampleRate)
        return PrepareStatus::SampleRateMismatch;
    if (scene.earNames.size() != 2) return PrepareStatus::NotTwoOutputs;
    const std::size_t sources = scene.sources.size();
    if (sources < 1 || sources > 64) return PrepareStatus::BadChannelCount;

    std::size_t n = 0;
    for (const auto& source : scene.sources) {
        const auto weights = weightsFor(scene, source, entryFor(presentation, source.sourceId));
        if (!weights) return PrepareStatus::InvalidScene;
        n = std::max(n, weights->size());
    }
    if (n == 0 || n > channelCount || n > 64) return PrepareStatus::BadChannelCount;

    const Lead lead = leadFrames(scene.delaySeconds, sampleRate, scene.tapCount, kU32Max);
    if (lead.status != PrepareStatus::Prepared) return lead.status;
    if (presentation)
        for (const auto& e : presentation->entries)
            if (!e.points.empty() || e.variant != 0) return PrepareStatus::PresentationMismatch;

    // Per-source checks and the kept tap range, before anything large is allocated.
    std::vector<float> weightMatrix(sources * n, 0.0f);
    std::vector<double> gains(sources, 1.0);
    std::vector<std::pair<std::size_t, std::size_t>> ranges(sources);
    std::uint64_t keptTaps = 0;
    for (std::size_t s = 0; s < sources; ++s) {
        const auto& source = scene.sources[s];
        const PresentationEntry* entry = entryFor(presentation, source.sourceId);
        const auto weights = weightsFor(scene, source, entry);
        if (!weights || isAllZero16(source.sourceId) || isAllZero32(source.primaryKey) ||
            isAllZero32(source.secondaryKey) || source.responses.size() != 2 ||
            source.responses[0].size() != scene.tapCount || source.responses[1].size() != scene.tapCount)
            return PrepareStatus::InvalidScene;
        for (std::size_t i = 0; i < weights->size(); ++i) {
            const double w = (*weights)[i];
            if (!std::isfinite(w) || std::fabs(w) > kFloatMax) return PrepareStatus::InvalidScene;
            weightMatrix[s * n + i] = static_cast<float>(w);
        }
        const double gain = entry ? std::pow(10.0, static_cast<double>(entry->gainDb) / 20.0) : 1.0;
        if (!std::isfinite(gain) || gain <= 0) return PrepareStatus::PresentationMismatch;
        gains[s] = gain;
        for (const auto& response : source.responses)
            for (double tap : response) {
                const double scaled = tap * gain;
                if (!std::isfinite(scaled) || std::fabs(scaled) > kFloatMax) return PrepareStatus::ResponseOutOfRange;
            }
        ranges[s] = nonZeroRange(source, gain);
        keptTaps += ranges[s].second - ranges[s].first + 1;
    }
    // One budget for the whole graph, checked before the segments and the convolver exist.
    if (keptTaps * 2 * kBytesPerTapAndEar > kMaxGraphBytes) return PrepareStatus::RendererRejected;

    zemb::ConvolverChannels channels(sources);
    for (std::size_t s = 0; s < sources; ++s) {
        const auto [first, last] = ranges[s];
        const auto& source = scene.sources[s];
        zemb::ConvolutionSegment segment;
        segment.offset = static_cast<std::uint32_t>(lead.leadFrames + first);
        segment.group = static_cast<std::uint32_t>(s);
        segment.tapsA.reserve(last - first + 1);
        segment.tapsB.reserve(last - first + 1);
        for (std::size_t t = first; t <= last; ++t) {
            segment.tapsA.push_back(static_cast<float>(source.responses[0][t] * gains[s]));
            segment.tapsB.push_back(static_cast<float>(source.responses[1][t] * gains[s]));
        }
        channels[s].push_back(std::move(segment));
        if (consumedScene_ == &scene) {
            // The consuming form gives the responses back as soon as they are copied.
            auto& consumed = consumedScene_->sources[s].responses;
            std::vector<std::vector<double>>().swap(consumed);
        }
    }

    // Sources with byte-identical weight rows share one transformed input.
    std::vector<std::uint32_t> aliases(sources);
    for (std::size_t s = 0; s < sources; ++s) {
        aliases[s] = static_cast<std::uint32_t>(s);
        for (std::size_t t = 0; t < s; ++t)
            if (std::memcmp(&weightMatrix[t * n], &weightMatrix[s * n], n * sizeof(float)) == 0) {
                aliases[s] = static_cast<std::uint32_t>(t);
                break;
            }
    }

    zemb::PartitionedConvolver convolver;
    if (maxBlockFrames == 0 || maxBlockFrames > zemb::PartitionedConvolver::kMaxBlockSize)
        return PrepareStatus::RendererRejected;
    std::uint32_t status = 0;
    if (!convolver.configure(channels, maxBlockFrames, true, &status, aliases, kConvolverBudgetBytes, &channels))
        return PrepareStatus::RendererRejected;
    for (std::size_t s = 0; s < sources; ++s) {
        const PresentationEntry* entry = entryFor(presentation, scene.sources[s].sourceId);
        const float left = !entry || (entry->flags & 1u) ? 1.0f : 0.0f;
        const float right = !entry || (entry->flags & 2u) ? 1.0f : 0.0f;
        if (!convolver.setGroupWeights(static_cast<std::uint32_t>(s), left, right))
            return PrepareStatus::RendererRejected;
    }

    const std::uint64_t latency = lead.latencyAddition + scene.latencySamples + convolver.blockSize();
    const std::uint64_t tail = lead.leadFrames + scene.tapCount + convolver.blockSize();
    if (latency > kU32Max || tail > kU32Max) return PrepareStatus::FrameCountOverflow;

    convolver_ = std::move(convolver);
    graphId_ = scene.recordDigest;
    latencyFrames_ = static_cast<std::uint32_t>(latency);
    reportedLatencyFrames_ = latencyFrames_;
    inputChannelCount_ = static_cast<std::uint32_t>(n);
    tailFrames_ = baseTailFrames_ = static_cast<std::uint32_t>(tail);
    sizeBuffers(static_cast<std::uint32_t>(n), sources, maxBlockFrames);
    for (const auto& source : scene.sources) sourceIds_.push_back(source.sourceId);
    sourceWeights_ = std::move(weightMatrix);
    prepared_ = 1;
    return PrepareStatus::Prepared;
}

PrepareStatus PreparedAudioGraph::prepareFromTable(const ListenerScene& scene,
                                                   const std::optional<PreparedAudioPresentation>& presentation,
                                                   std::uint32_t sampleRate, std::uint32_t channelCount,
                                                   std::uint32_t maxBlockFrames) {
    if (presentation) return PrepareStatus::PresentationMismatch;
    if (!std::isfinite(scene.sampleRateHz) || scene.sampleRateHz != sampleRate)
        return PrepareStatus::SampleRateMismatch;
    if (!scene.table || scene.sources.size() > 64 || scene.sources.size() != scene.table->sourceFilters.size())
        return PrepareStatus::BadChannelCount;
    const std::size_t n = scene.sources.empty() ? 0 : scene.sources.front().inputWeights.size();
    if (n < 1 || n > 64 || n > channelCount) return PrepareStatus::BadChannelCount;
    const Lead lead = leadFrames(scene.delaySeconds, sampleRate, 0, 2147483647);
    if (lead.status != PrepareStatus::Prepared) return lead.status;

    // The node reads the scene's table through views; nothing large is copied here.
    const ListenerSceneTable& table = *scene.table;
    const auto view = [](const std::vector<float>& v) { return zemb::FloatSpan{v.data(), v.size()}; };
    zemb::BinauralRenderConfig config;
    config.decoderLength = table.layerLength;
    for (std::size_t c = 0; c < 4; ++c)
        config.decoderFilters[c] = {view(table.layers[c].first), view(table.layers[c].second)};
    config.responseLength = table.hrirLength;
    config.maxNeighbours = table.neighbourCount;
    config.weightExponent = table.distanceExponent;
    config.minAngleDegrees = table.minimumAngleDegrees;
    config.snapAngleDegrees = table.snapAngleDegrees;
    config.alignmentFrames = table.alignmentDelay;
    std::vector<zemb::ResponseTableEntry> entries;
    entries.reserve(table.directions.size());
    for (const auto& d : table.directions)
        entries.push_back({{d.x, d.y, d.z}, d.leftDelay, d.rightDelay, view(d.left), view(d.right)});
    config.responseTable = entries.data();
    config.responseCount = entries.size();
    config.routeDirections = table.segmentDirections.data();
    config.routeCount = table.segmentDirections.size();
    std::vector<zemb::AmbisonicEncoding> encodings;
    std::vector<zemb::DirectionalPath> paths;
    encodings.reserve(table.sourceFilters.size());
    for (std::size_t s = 0; s < table.sourceFilters.size(); ++s) {
        const auto& f = table.sourceFilters[s];
        encodings.push_back({f.feedOffset, {view(f.feeds[0]), view(f.feeds[1]), view(f.feeds[2]), view(f.feeds[3])}});
        for (const auto& segment : f.segments)
            paths.push_back(
                {static_cast<std::uint32_t>(s), segment.directionIndex, segment.offset, view(segment.taps)});
    }
    config.encodings = encodings.data();
    config.channelCount = static_cast<std::uint32_t>(encodings.size());
    config.paths = paths.data();
    config.pathCount = paths.size();
    config.baseDelayFrames = static_cast<std::uint32_t>(lead.leadFrames);

    zemb::BinauralRenderHolder node;
    if (zemb::BinauralRenderNode::prepare(node, config, maxBlockFrames) != zemb::kBinauralPrepared)
        return PrepareStatus::RendererRejected;
    // The graph's one budget: the node sizes itself from the table, so it is judged when built.
    if (zemb::BinauralRenderNode::memoryBytes(node) > kMaxGraphBytes) return PrepareStatus::RendererRejected;

    std::vector<float> weightMatrix(scene.sources.size() * n, 0.0f);
    for (std::size_t s = 0; s < scene.sources.size(); ++s) {
        const auto& weights = scene.sources[s].inputWeights;
        if (weights.size() != n) return PrepareStatus::InvalidScene;
        for (std::size_t i = 0; i < n; ++i) {
            if (!std::isfinite(weights[i]) || std::fabs(weights[i]) > kFloatMax) return PrepareStatus::InvalidScene;
            weightMatrix[s * n + i] = static_cast<float>(weights[i]);
        }
    }
    const std::uint64_t latency =
        lead.latencyAddition + scene.latencySamples + zemb::BinauralRenderNode::blockFrames(node);
    if (latency > kU32Max) return PrepareStatus::FrameCountOverflow;

    convolver_ = zemb::PartitionedConvolver();
    renderNode_ = std::move(node);
    headOrientation = {1.0, 0.0, 0.0, 0.0};
    graphId_ = scene.recordDigest;
    latencyFrames_ = static_cast<std::uint32_t>(latency);
    reportedLatencyFrames_ = latencyFrames_;
    inputChannelCount_ = static_cast<std::uint32_t>(n);
    tailFrames_ = baseTailFrames_ = zemb::BinauralRenderNode::tailFrames(renderNode_);
    sizeBuffers(static_cast<std::uint32_t>(n), scene.sources.size(), maxBlockFrames);
    for (const auto& source : scene.sources) sourceIds_.push_back(source.sourceId);
    sourceWeights_ = std::move(weightMatrix);
    prepared_ = 1;
    return PrepareStatus::Prepared;
}

void PreparedAudioGraph::sizeBuffers(std::uint32_t n, std::size_t sources, std::uint32_t maxBlockFrames) {
    maxBlockFrames_ = maxBlockFrames;
    outputGain_ = 1.0f;
    inputScratch_.assign(std::size_t{n} * maxBlockFrames, 0.0f);
    inputPointers_.assign(n, nullptr);
    chunkInputPointers_.assign(n, nullptr);
    leftScratch_.assign(maxBlockFrames, 0.0f);
    rightScratch_.assign(maxBlockFrames, 0.0f);
    spareLeft_.assign(maxBlockFrames, 0.0f);
    spareRight_.assign(maxBlockFrames, 0.0f);
    sourceMix_.assign(sources * maxBlockFrames, 0.0f);
    fadeMix_.assign(sources * maxBlockFrames, 0.0f);
    sourceSignals_.assign(sources, nullptr);
    fadeSignals_.assign(sources, nullptr);
    sourceIds_.reserve(sources);
}

void PreparedAudioGraph::reset() {
    if (!prepared_) return;
    convolver_.reset();
    zemb::BinauralRenderNode::reset(renderNode_);
    if (activeBank_) activeBank_->reset();
    if (outgoingBank_) outgoingBank_->reset();
}

int PreparedAudioGraph::sourceIndex(const std::array<std::uint8_t, 16>& id) const {
    for (std::size_t s = 0; s < sourceIds_.size(); ++s)
        if (sourceIds_[s] == id) return static_cast<int>(s);
    return -1;
}

}  // namespace tallomir::windows
