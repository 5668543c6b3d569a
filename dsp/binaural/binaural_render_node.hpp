#pragma once
// The binaural render node: turns up to 64 input channels into a left and a right signal for a
// listener whose head turns while audio plays. Two paths, either or both in one configuration:
//  - direct: each channel is encoded by four FIR filters into a first-order ambisonic field (two
//    partitioned convolvers), the field is rotated against the head and decoded by four filter pairs;
//  - directional: filtered copies of channels go to routes (fixed world directions); each route is
//    rendered through a response pair interpolated for its direction relative to the head, in
//    whole blocks of frequency-domain partitioned convolution, one block late.
//
// Every operation takes the holder (a unique pointer that may be empty). prepare runs on a worker
// and allocates; process, setInputGain and reset allocate nothing, take no lock and make no system
// call. One thread at a time uses a node.
//
// Index: configuration records, numeric helpers, the node, spectrum kernels.

#include "dsp/fft.hpp"
#include "dsp/partitioned_convolver.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zemb {

// ---- Configuration (read only during prepare) ---------------------------------------------------

struct FloatSpan {
    const float* data = nullptr;
    std::uint64_t count = 0;
};

struct AmbisonicEncoding {
    std::uint32_t delayFrames = 0;
    std::array<FloatSpan, 4> filters;  // ambisonic channels 0..3, one common length; 0 = no direct path
};

struct ResponseTableEntry {
    std::array<float, 3> direction{};     // unit vector, head frame
    float onsetLeft = 0, onsetRight = 0;  // frames where the direct sound arrives
    FloatSpan left, right;                // responseLength taps each
};

using RouteDirection = std::array<float, 3>;  // unit vector, world frame

struct DirectionalPath {
    std::uint32_t channel = 0;
    std::uint32_t routeIndex = 0;
    std::uint32_t delayFrames = 0;
    FloatSpan taps;
};

struct BinauralRenderConfig {
    std::uint32_t decoderLength = 0;
    std::array<std::array<FloatSpan, 2>, 4> decoderFilters;  // [ambisonic channel][ear]
    std::uint32_t responseLength = 0;
    std::uint32_t maxNeighbours = 0;
    float weightExponent = 0;
    float minAngleDegrees = 0;
    float snapAngleDegrees = 0;
    float alignmentFrames = -1;  // negative: no alignment
    const ResponseTableEntry* responseTable = nullptr;
    std::uint64_t responseCount = 0;
    const RouteDirection* routeDirections = nullptr;
    std::uint64_t routeCount = 0;
    const AmbisonicEncoding* encodings = nullptr;
    std::uint32_t channelCount = 0;
    const DirectionalPath* paths = nullptr;
    std::uint64_t pathCount = 0;
    std::uint32_t baseDelayFrames = 0;
};

enum BinauralPrepareStatus : std::uint8_t {
    kBinauralPrepared = 0,
    kBinauralInvalidConfig = 1,
    kBinauralEncoderRefused = 2,
    kBinauralNoTransform = 3,
    kBinauralOutOfMemory = 4,
};

// ---- Numeric helpers ------------------------------------------------------------------------

struct UnitDirection {
    std::array<double, 3> v{};
    bool valid = false;
};
// Valid when the length is finite and within 1e-4 of 1; the components divided by the length.
UnitDirection unitDirection(float x, float y, float z);
bool allFinite(FloatSpan span);
// Smallest power of two >= n (0 and 1 give 1); 0 when that is 2^32 or more.
std::uint32_t nextPowerOfTwo32(std::uint64_t n);
// Any tap of any segment not exactly zero (NaN counts as non-zero).
bool anyNonZeroTaps(const ConvolverChannels& lists);

// ---- Spectrum kernels -----------------------------------------------------------------------

// dst[k] += gain * a[k] * b[k]; 256-bit path when the processor has AVX2 (asked once per process).
void accumulateSpectrumProduct(Complex32* dst, const Complex32* a, const Complex32* b, float gain, std::size_t n);
void accumulateSpectrumProductScalar(Complex32* dst, const Complex32* a, const Complex32* b, float gain, std::size_t n);
// True when the 256-bit path is used; preparation asks first so the real-time side never does.
bool spectrumKernelUsesAvx2();
// dst[k] += gain * src[k].
void accumulateScaledSpectrum(Complex32* dst, const Complex32* src, float gain, std::size_t n);

// ---- The node -------------------------------------------------------------------------------

class BinauralRenderNode;
using BinauralRenderHolder = std::unique_ptr<BinauralRenderNode>;

class BinauralRenderNode {
public:
    // The holder is emptied first and receives a node only on success.
    static std::uint8_t prepare(BinauralRenderHolder& holder, const BinauralRenderConfig& config,
                                std::uint32_t blockFrames);
    // Writes `frames` frames to both outputs (silence when the call does not fit the node).
    // headOrientation points at w, x, y, z.
    static void process(BinauralRenderHolder& holder, const float* const* inputs, std::uint32_t channelCount,
                        float* left, float* right, std::uint32_t frames, const double* headOrientation);
    static void reset(BinauralRenderHolder& holder);
    static bool setInputGain(BinauralRenderHolder& holder, std::uint32_t channel, float gain, std::uint32_t rampFrames);
    static std::uint64_t memoryBytes(const BinauralRenderHolder& holder);
    static std::uint32_t blockFrames(const BinauralRenderHolder& holder);
    static std::uint32_t channelCount(const BinauralRenderHolder& holder);
    static std::uint32_t tailFrames(const BinauralRenderHolder& holder);

    // Routes that took a new response in the last directional block (diagnostics and tests).
    std::uint32_t lastBlockUpdates() const { return lastBlockUpdates_; }
    std::size_t routeCount() const { return routes_.size(); }

    BinauralRenderNode(const BinauralRenderNode&) = delete;
    BinauralRenderNode& operator=(const BinauralRenderNode&) = delete;
    ~BinauralRenderNode();

private:
    struct DirectionalSource {
        std::uint32_t channel = 0;
        std::uint32_t ringLength = 1;
        std::uint32_t ringPosition = 0;
        std::vector<float> window;
        std::vector<float> inputBlock;
        std::vector<Complex32> spectra;
    };
    struct DirectionalRoute {
        std::array<double, 3> baseDirection{};
        std::array<std::array<std::vector<Complex32>, 2>, 2> slotSpectra;  // [slot][ear]
        std::uint32_t activeSlot = 0;
        std::array<double, 3> appliedDirection{};
        std::array<double, 3> headDirection{};
        double change = 0;
        bool switchPending = false;
        std::vector<Complex32> accumulatorCurrent, accumulatorPrevious;
    };
    struct PathPartition {
        std::uint32_t blockOffset = 0;
        std::vector<Complex32> spectrum;
    };
    struct PreparedPath {
        std::uint32_t sourceIndex = 0;
        std::uint32_t channel = 0;
        std::uint32_t routeIndex = 0;
        std::vector<PathPartition> partitions;
    };
    using Matrix3 = std::array<double, 9>;

    BinauralRenderNode();
    std::uint8_t build(const BinauralRenderConfig& config, std::uint32_t blockFrames);
    std::uint8_t buildDirect(const BinauralRenderConfig& config, std::uint64_t& directEnd);
    std::uint8_t buildDirectional(const BinauralRenderConfig& config, std::uint64_t& pathEnd);
    void alignResponses();
    void initializeRoutes();
    void interpolateResponse(const std::array<double, 3>& direction, std::array<std::vector<Complex32>, 2>& target);
    void processFrames(const float* const* inputs, float* left, float* right, std::uint32_t frames,
                       const double* headOrientation);
    void renderDirect(const float* const* inputs, float* left, float* right, std::uint32_t frames);
    void renderDirectionalBlock();
    void resetSignals();

    std::uint32_t blockFrames_ = 0;
    std::uint32_t channelCount_ = 0;
    std::uint32_t tailFrames_ = 0;
    bool directActive_ = false, encoderAActive_ = false, encoderBActive_ = false;
    PartitionedConvolver encoderA_, encoderB_;
    std::array<std::vector<float>, 4> ambisonicBlock_;
    std::uint32_t decoderLength_ = 0;
    std::array<std::array<std::vector<float>, 2>, 4> decoderFilters_;
    std::array<std::vector<float>, 4> decoderHistory_;
    Matrix3 previousRotation_{1, 0, 0, 0, 1, 0, 0, 0, 1};
    Matrix3 currentRotation_{1, 0, 0, 0, 1, 0, 0, 0, 1};

    bool directionalActive_ = false;
    std::uint32_t fftSize_ = 0, binCount_ = 0;
    RealFft fft_;
    std::vector<DirectionalSource> sources_;
    std::vector<DirectionalRoute> routes_;
    std::vector<PreparedPath> paths_;
    std::vector<std::uint32_t> updateCandidates_;
    std::uint32_t responseCount_ = 0, maxNeighbours_ = 1;
    double weightExponent_ = 0, minAngleDegrees_ = 0, snapAngleDegrees_ = 0;
    std::vector<std::array<double, 3>> tableDirections_;
    std::vector<std::array<double, 2>> tableOnsets_;
    std::uint32_t responseLength_ = 0;
    float alignmentFrames_ = -1.0f;
    std::vector<float> rawResponses_, alignedResponses_, blendBuffer_, transformInput_;
    std::vector<float> currentGains_, previousGains_;
    std::array<std::vector<Complex32>, 2> earSpectraPrevious_, earSpectraCurrent_;
    std::vector<Complex32> pathSpectrum_;
    std::vector<float> previousTimeBlock_, currentTimeBlock_;
    std::array<std::vector<float>, 2> earOutput_;
    std::uint32_t fillIndex_ = 0;
    std::uint32_t lastBlockUpdates_ = 0;
};

}  // namespace zemb
