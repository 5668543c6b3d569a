#pragma once
// A prepared audio graph renders a listener scene (up to 64 sources, each a weighted mix of
// the stream's input channels) into one stereo pair. Prepared on a worker, processed on the
// real-time thread, adjusted by workers through presentations and source response banks.
//
// Threads: prepare, reset, the presentation operations and destruction run on a worker, never
// while the real-time thread processes the same graph (except the presentation operations,
// which meet it only through the convolver's hand-over and the bank slots). process,
// renderBlock and applySourceGains belong to the real-time thread.
//
// Index: statuses, the graph (preparation, real-time processing, adjustments, memory),
// the cache status record.

#include "dsp/binaural/binaural_render_node.hpp"
#include "dsp/graph/presentation_records.hpp"
#include "dsp/graph/source_response_bank.hpp"
#include "dsp/partitioned_convolver.hpp"
#include "dsp/records/listener_scene.hpp"
#include "dsp/records/prepared_audio_memory_status.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tallomir::windows {

class PreparedAudioGraphCache;

enum class PrepareStatus : std::uint8_t {
    Prepared = 0,
    InvalidScene = 1,
    SampleRateMismatch = 2,
    NotTwoOutputs = 3,
    BadChannelCount = 4,
    PresentationMismatch = 5,
    LeadNotWholeFrames = 6,
    FrameCountOverflow = 7,
    ResponseOutOfRange = 8,
    RendererRejected = 9,
};

struct SourceGain {
    std::array<std::uint8_t, 16> sourceId{};
    float gain = 1.0f;  // linear
};
static_assert(sizeof(SourceGain) == 20);

class PreparedAudioGraph {
public:
    // Largest scene footprint a graph may hold (convolver, banks and buffers together); checked
    // from the scene's sizes before anything is allocated.
    static constexpr std::uint64_t kMaxGraphBytes = 268435456;

    PreparedAudioGraph();
    ~PreparedAudioGraph();
    PreparedAudioGraph(const PreparedAudioGraph&) = delete;
    PreparedAudioGraph& operator=(const PreparedAudioGraph&) = delete;

    // ---- Preparation (worker) ----
    // Consuming form: the scene's responses are released as they are copied.
    PrepareStatus prepare(ListenerScene& scene, std::uint32_t sampleRate, std::uint32_t channelCount,
                          std::uint32_t maxBlockFrames);
    PrepareStatus prepareKeepingScene(const ListenerScene& scene, std::uint32_t sampleRate, std::uint32_t channelCount,
                                      std::uint32_t maxBlockFrames);
    PrepareStatus prepareWithPresentation(const ListenerScene& scene,
                                          const std::optional<PreparedAudioPresentation>& presentation,
                                          std::uint32_t sampleRate, std::uint32_t channelCount,
                                          std::uint32_t maxBlockFrames);
    PrepareStatus prepareFromTable(const ListenerScene& scene,
                                   const std::optional<PreparedAudioPresentation>& presentation,
                                   std::uint32_t sampleRate, std::uint32_t channelCount, std::uint32_t maxBlockFrames);
    // Clears processing history; banks, crossfade state and weights stay.
    void reset();

    // ---- Real-time processing ----
    // Interleaved in place: channels 0..n-1 feed the sources; afterwards 0 = left, 1 = right, rest 0.
    void process(float* interleaved, std::uint32_t channelCount, std::uint32_t frameCount);
    void renderBlock(const float* const* inputs, std::uint32_t inputCount, float* left, float* right,
                     std::uint32_t frameCount);
    void mixSources(const float* const* inputs, std::uint32_t inputCount, std::uint32_t frameCount,
                    const float** destinations, float* buffer);
    void adoptPendingBank();
    bool applySourceGains(std::span<const SourceGain> gains, std::uint32_t rampFrames);

    // ---- Adjustments (worker) ----
    bool applyPresentation(const PreparedAudioPresentation& presentation);
    bool applyCausalPresentation(const PreparedAudioCausalPresentation& presentation, std::uint32_t sampleRate);
    void freeRetiredBank();
    void releaseBank(SourceResponseBank* bank);

    // ---- Memory (any thread) ----
    PreparedAudioMemoryReport memoryReport() const;
    std::uint64_t totalMemoryBytes() const;

    // ---- State ----
    bool isPrepared() const { return prepared_ != 0; }  // read by tests
    const std::array<std::uint8_t, 32>& graphId() const { return graphId_; }
    std::uint32_t reportedLatencyFrames() const { return reportedLatencyFrames_.load(); }
    std::uint32_t latencyFrames() const { return latencyFrames_; }
    std::uint32_t tailFrames() const { return tailFrames_; }
    std::uint32_t maxBlockFrames() const { return maxBlockFrames_; }
    std::size_t sourceCount() const { return sourceIds_.size(); }
    float outputGain() const { return outputGain_; }
    std::uint64_t bankBytes() const { return bankBytes_.load(); }  // read by tests
    const zemb::PartitionedConvolver& convolver() const { return convolver_; }
    // The table form's renderer; empty in the scene form.
    const zemb::BinauralRenderHolder& renderNode() const { return renderNode_; }  // read by tests
    // Written by the engine before each block: w, x, y, z.
    std::array<double, 4> headOrientation{1.0, 0.0, 0.0, 0.0};

private:
    void resetToUnprepared();
    PrepareStatus prepareScene(const ListenerScene& scene, const std::optional<PreparedAudioPresentation>& presentation,
                               std::uint32_t sampleRate, std::uint32_t channelCount, std::uint32_t maxBlockFrames);
    void sizeBuffers(std::uint32_t n, std::size_t sources, std::uint32_t maxBlockFrames);
    void renderChunk(const float* const* inputs, std::uint32_t inputCount, float* left, float* right,
                     std::uint32_t frameCount);
    int sourceIndex(const std::array<std::uint8_t, 16>& id) const;
    bool buildAndPublishBank(const PreparedAudioCausalPresentation& presentation, std::uint32_t sampleRate);

    zemb::PartitionedConvolver convolver_;
    std::array<std::uint8_t, 32> graphId_{};
    std::atomic<std::uint32_t> reportedLatencyFrames_{0};
    std::uint32_t latencyFrames_ = 0;
    std::uint32_t inputChannelCount_ = 0;
    std::uint32_t tailFrames_ = 0;
    std::uint32_t baseTailFrames_ = 0;
    std::uint32_t maxBlockFrames_ = 0;
    float outputGain_ = 1.0f;
    std::vector<float> inputScratch_;
    std::vector<const float*> inputPointers_;
    std::vector<const float*> chunkInputPointers_;
    std::vector<float> leftScratch_, rightScratch_;
    std::vector<std::array<std::uint8_t, 16>> sourceIds_;
    std::vector<float> sourceWeights_;
    std::vector<float> sourceMix_;
    std::vector<float> fadeMix_;
    std::vector<const float*> sourceSignals_;
    std::vector<const float*> fadeSignals_;
    std::vector<float> spareLeft_, spareRight_;
    std::unique_ptr<SourceResponseBank> activeBank_;
    ListenerScene* consumedScene_ = nullptr;
    std::atomic<SourceResponseBank*> pendingBank_{nullptr};
    std::atomic<SourceResponseBank*> retiredBank_{nullptr};
    std::unique_ptr<SourceResponseBank> outgoingBank_;
    std::atomic<std::uint64_t> bankBytes_{0};
    std::uint32_t fadeRemainingFrames_ = 0;
    std::uint32_t fadeLengthFrames_ = 0;
    std::uint8_t fadeFromMix_ = 0;
    std::uint8_t prepared_ = 0;
    zemb::BinauralRenderHolder renderNode_;
};

// ---- Cache status record ----

// A graph handed to the real-time side but not yet playing.
struct PendingGraphMemory {
    std::array<std::uint8_t, 32> graphId{};
    PreparedAudioMemoryReport memory;
    std::uint8_t selected = 0;
    std::uint8_t playing = 0;
};

// Builds the 1344-byte status record of every graph the engine holds.
std::array<std::uint8_t, kPreparedAudioReportBytes> collectPreparedAudioCacheStatus(
    PreparedAudioGraphCache& cache, const PreparedAudioGraph* playing, std::span<const PendingGraphMemory> pending,
    std::uint32_t reason, std::uint32_t processId, std::uint64_t privateBytes);

}  // namespace tallomir::windows
