// Preparation and control of the binaural render node (worker side), and its numeric helpers.
#include "dsp/binaural/binaural_render_node.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <unordered_map>

namespace zemb {

namespace {

// Checks a configuration, builds a node from it and offers the control calls on a finished node.
// prepare tests the plain limits, then build runs the direct path, the directional path and the
// tail length in that order; the holder gets the node only when all of them succeed. Both builders
// work on the same half-built node, and a failure at any point simply discards it. The directional
// builder ends by interpolating a first response for each route, so tables, transform and scratch
// buffers must be ready by then.
constexpr std::uint32_t kMaxChannels = 64;
constexpr std::uint32_t kMaxBlockFrames = 4096;
constexpr std::uint32_t kMaxDecoderLength = 2048;
// interpolateResponse keeps its neighbours in fixed arrays of 16, so raising this limit means
// enlarging those arrays too.
constexpr std::uint32_t kMaxNeighbours = 16;
constexpr std::uint64_t kMaxPartitionBlock = 1048576;
constexpr std::uint64_t kU32Max = 0xFFFFFFFFu;
// The directional path's rings, partitions and route spectra are sized from counts in the
// configuration; the node refuses (as out of memory) before it would exceed this.
constexpr std::uint64_t kDirectionalBudgetBytes = 268435456;

// An exponent field of all ones marks infinity or NaN; any other bit pattern is a finite number.
bool isFiniteFloat(float v) { return (std::bit_cast<std::uint32_t>(v) & 0x7F800000u) != 0x7F800000u; }

}  // namespace

// Works in double, so squaring large floats cannot overflow. A length of 1.00005 is accepted and
// divided out, while 1.001 leaves the result invalid.
UnitDirection unitDirection(float x, float y, float z) {
    UnitDirection out;
    const double dx = x, dy = y, dz = z;
    const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!std::isfinite(length) || std::fabs(length - 1.0) > 1e-4) return out;
    out.v = {dx / length, dy / length, dz / length};
    out.valid = true;
    return out;
}

// An empty span passes without its pointer being read, which lets an encoding without filters have
// null data.
bool allFinite(FloatSpan span) {
    for (std::uint64_t i = 0; i < span.count; ++i)
        if (!isFiniteFloat(span.data[i])) return false;
    return true;
}

// Counting in 64 bits lets p go past the 32-bit range, so too large a result can be told apart:
// 300 gives 512, while 2^32 gives 0.
std::uint32_t nextPowerOfTwo32(std::uint64_t n) {
    std::uint64_t p = 1;
    while (p < n) p <<= 1;
    return p > kU32Max ? 0 : static_cast<std::uint32_t>(p);
}

bool anyNonZeroTaps(const ConvolverChannels& lists) {
    const auto nonZero = [](float v) { return !(v == 0.0f); };
    for (const auto& list : lists)
        for (const auto& entry : list)
            if (std::any_of(entry.tapsA.begin(), entry.tapsA.end(), nonZero) ||
                std::any_of(entry.tapsB.begin(), entry.tapsB.end(), nonZero))
                return true;
    return false;
}

// ---- Preparation ----------------------------------------------------------------------------

BinauralRenderNode::BinauralRenderNode() = default;
BinauralRenderNode::~BinauralRenderNode() = default;

std::uint8_t BinauralRenderNode::prepare(BinauralRenderHolder& holder, const BinauralRenderConfig& config,
                                         std::uint32_t blockFrames) {
    // The old node is freed before the new one is built, so the two never take memory together and
    // a failure leaves the holder empty.
    holder.reset();
    const auto& c = config;
    // The decoder length and the response table are checked even when only one of the two paths
    // will be used. The block limit is tested before blockFrames is doubled, so that product
    // cannot overflow.
    if (c.channelCount < 1 || c.channelCount > kMaxChannels || blockFrames < 1 || blockFrames > kMaxBlockFrames ||
        c.decoderLength < 1 || c.decoderLength > kMaxDecoderLength || c.responseCount == 0 || c.responseLength < 1 ||
        c.responseLength > 2 * blockFrames || c.maxNeighbours < 1 || c.maxNeighbours > kMaxNeighbours)
        return kBinauralInvalidConfig;
    if (!std::isfinite(c.weightExponent) || !std::isfinite(c.minAngleDegrees) || !std::isfinite(c.snapAngleDegrees) ||
        !std::isfinite(c.alignmentFrames))
        return kBinauralInvalidConfig;
    // The common arrival time has to lie inside the response; a negative value skips this test
    // because it turns alignment off.
    if (c.alignmentFrames >= 0 && !(c.alignmentFrames < static_cast<float>(c.responseLength)))
        return kBinauralInvalidConfig;
    for (const auto& pair : c.decoderFilters)
        for (const auto& filter : pair)
            if (filter.count != c.decoderLength || !filter.data || !allFinite(filter)) return kBinauralInvalidConfig;
    if (!c.encodings || (c.pathCount != 0 && (!c.paths || !c.routeDirections)) || !c.responseTable)
        return kBinauralInvalidConfig;

    try {
        // The constructor is private, so make_unique cannot reach it. Holding the node in a unique
        // pointer frees it when building throws or returns an error.
        std::unique_ptr<BinauralRenderNode> node(new BinauralRenderNode());
        const std::uint8_t status = node->build(config, blockFrames);
        if (status == kBinauralPrepared) holder = std::move(node);
        return status;
    } catch (const std::bad_alloc&) {
        return kBinauralOutOfMemory;
    } catch (const std::length_error&) {
        // A vector throws length_error when asked for more elements than it can ever hold, so this
        // counts as lack of memory too.
        return kBinauralOutOfMemory;
    }
}

// The block size and channel count are set first because both builders read them from the node.
std::uint8_t BinauralRenderNode::build(const BinauralRenderConfig& config, std::uint32_t blockFrames) {
    blockFrames_ = blockFrames;
    channelCount_ = config.channelCount;
    std::uint64_t directEnd = 0, pathEnd = 0;
    if (const std::uint8_t s = buildDirect(config, directEnd); s != kBinauralPrepared) return s;
    if (config.pathCount > 0)
        if (const std::uint8_t s = buildDirectional(config, pathEnd); s != kBinauralPrepared) return s;
    if (!directActive_ && !directionalActive_) return kBinauralInvalidConfig;
    // Convolving a and b taps gives a + b - 1. With a direct end of 1000 and 128 decoder taps this
    // is 1127; a path end of 2000 with 256 response taps gives 2255.
    const std::uint64_t direct = directActive_ ? directEnd + decoderLength_ - 1 : 0;
    const std::uint64_t directional = directionalActive_ ? pathEnd + responseLength_ - 1 : 0;
    // The two paths sound side by side, so the longer one decides, plus one block for the
    // directional path's lateness: 256 + 2255 = 2511 frames.
    const std::uint64_t tail = std::uint64_t{blockFrames_} + std::max(direct, directional);
    if (tail > kU32Max) return kBinauralInvalidConfig;
    tailFrames_ = static_cast<std::uint32_t>(tail);
    return kBinauralPrepared;
}

// Sorts each channel's four filters into two convolver sets, ambisonic channels 0 and 1 in the
// first and 2 and 3 in the second. directEnd returns the latest frame at which any encoding filter
// ends.
std::uint8_t BinauralRenderNode::buildDirect(const BinauralRenderConfig& config, std::uint64_t& directEnd) {
    ConvolverChannels setA(channelCount_), setB(channelCount_);
    for (std::uint32_t i = 0; i < channelCount_; ++i) {
        const AmbisonicEncoding& e = config.encodings[i];
        const std::uint64_t n = e.filters[0].count;
        // All four filters of a channel must share one length, and null data is accepted only when
        // that length is 0.
        for (const auto& f : e.filters)
            if (f.count != n || (n != 0 && !f.data) || !allFinite(f)) return kBinauralInvalidConfig;
        if (n == 0) continue;
        // Two 32-bit delays can add up to more than 32 bits, so the sum is kept in 64 bits until
        // the end has been checked.
        const std::uint64_t offset = std::uint64_t{config.baseDelayFrames} + e.delayFrames;
        const std::uint64_t end = offset + n;
        if (end > kU32Max) return kBinauralInvalidConfig;
        const auto copy = [](FloatSpan s) { return std::vector<float>(s.data, s.data + s.count); };
        setA[i].push_back({static_cast<std::uint32_t>(offset), copy(e.filters[0]), copy(e.filters[1]), i});
        setB[i].push_back({static_cast<std::uint32_t>(offset), copy(e.filters[2]), copy(e.filters[3]), i});
        directActive_ = true;
        directEnd = std::max(directEnd, end);
    }
    // Having no encoding filters is not an error here; build decides once it knows whether the
    // directional path exists.
    if (!directActive_) return kBinauralPrepared;
    encoderAActive_ = anyNonZeroTaps(setA);
    encoderBActive_ = anyNonZeroTaps(setB);
    // An encoder whose taps are all zero is never configured, and its flag keeps reset and gain
    // changes away from it. The convolver must also accept exactly the node's block size, since
    // the ambisonic blocks hold that many frames.
    if (encoderAActive_ && (!encoderA_.configure(setA, blockFrames_) || encoderA_.blockSize() != blockFrames_))
        return kBinauralEncoderRefused;
    if (encoderBActive_ && (!encoderB_.configure(setB, blockFrames_) || encoderB_.blockSize() != blockFrames_))
        return kBinauralEncoderRefused;
    for (auto& block : ambisonicBlock_) block.assign(blockFrames_, 0.0f);
    decoderLength_ = config.decoderLength;
    for (std::size_t c = 0; c < 4; ++c)
        for (std::size_t ear = 0; ear < 2; ++ear) {
            const FloatSpan f = config.decoderFilters[c][ear];
            decoderFilters_[c][ear].assign(f.data, f.data + f.count);
        }
    // Each history holds the decoder's past frames in front of the current block, so the filter
    // can reach back from the first frame: 128 taps and a block of 256 need 383 floats.
    for (auto& history : decoderHistory_) history.assign(std::size_t{decoderLength_} - 1 + blockFrames_, 0.0f);
    return kBinauralPrepared;
}

// Prepares the transform, the response table, then sources, routes and partitions as the paths
// name them, and the signal buffers last. pathEnd returns the latest frame at which any path's
// taps end.
std::uint8_t BinauralRenderNode::buildDirectional(const BinauralRenderConfig& config, std::uint64_t& pathEnd) {
    directionalActive_ = true;
    (void)spectrumKernelUsesAvx2();
    const std::uint32_t B = blockFrames_;
    // A partition of B taps convolved with a response of L taps spans B + L - 1 frames, and B new
    // frames come on top, so this size keeps wrap-around out of the output. With B = 256 and L =
    // 256, 767 rounds up to 1024.
    fftSize_ = nextPowerOfTwo32(2 * std::uint64_t{B} + config.responseLength - 1);
    if (fftSize_ == 0 || !fft_.setup(fftSize_)) return kBinauralNoTransform;
    // The spectrum of a real signal is symmetric, so half of it plus one bin is enough: 513 bins
    // for 1024 points.
    binCount_ = fftSize_ / 2 + 1;
    const std::uint64_t spectrumBytes = std::uint64_t{binCount_} * sizeof(Complex32);

    // A table bigger than 32 bits of entries cannot be held; the responses themselves are copied.
    if (config.responseCount > kU32Max) return kBinauralInvalidConfig;
    responseCount_ = static_cast<std::uint32_t>(config.responseCount);
    maxNeighbours_ = config.maxNeighbours;
    weightExponent_ = config.weightExponent;
    minAngleDegrees_ = config.minAngleDegrees;
    snapAngleDegrees_ = config.snapAngleDegrees;
    responseLength_ = config.responseLength;
    alignmentFrames_ = config.alignmentFrames;
    const std::size_t L = responseLength_;
    // Entry t keeps its left ear at 2tL and its right ear at (2t + 1)L. With L = 256, entry 3
    // starts at 1536 and 1792; alignResponses and interpolateResponse rely on this layout.
    rawResponses_.assign(std::size_t{responseCount_} * 2 * L, 0.0f);
    alignedResponses_.assign(rawResponses_.size(), 0.0f);
    blendBuffer_.assign(L, 0.0f);
    transformInput_.assign(fftSize_, 0.0f);
    tableDirections_.reserve(responseCount_);
    tableOnsets_.reserve(responseCount_);

    for (std::uint32_t t = 0; t < responseCount_; ++t) {
        const ResponseTableEntry& e = config.responseTable[t];
        const UnitDirection d = unitDirection(e.direction[0], e.direction[1], e.direction[2]);
        if (!d.valid) return kBinauralInvalidConfig;
        for (const FloatSpan& r : {e.left, e.right})
            if (r.count != L || !r.data || !allFinite(r)) return kBinauralInvalidConfig;
        tableDirections_.push_back(d.v);
        for (const float onset : {e.onsetLeft, e.onsetRight})
            if (!std::isfinite(onset) || onset < 0 || !(onset < static_cast<float>(L))) return kBinauralInvalidConfig;
        tableOnsets_.push_back({e.onsetLeft, e.onsetRight});
        std::copy_n(e.left.data, L, rawResponses_.begin() + (2 * std::size_t{t}) * L);
        std::copy_n(e.right.data, L, rawResponses_.begin() + (2 * std::size_t{t} + 1) * L);
    }
    // Needs the raw responses, the onsets and the alignment time set above, and has to come before
    // initializeRoutes reads the aligned copies.
    alignResponses();

    // Channel -> source and route direction -> route, filled as paths name them.
    constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    std::vector<std::uint32_t> sourceOf(channelCount_, kNone);
    std::unordered_map<std::uint64_t, std::uint32_t> routeOf;
    std::uint64_t budget = 0;
    // Adds to the running total before the matching allocation is made, so an oversized
    // configuration is refused without first taking the memory.
    const auto charge = [&](std::uint64_t bytes) {
        budget += bytes;
        return budget <= kDirectionalBudgetBytes;
    };
    // A source's ring depth is known only after all paths have been read, so the depths are
    // gathered here and the rings allocated afterwards.
    std::vector<std::uint32_t> ringLengths;
    for (std::uint64_t p = 0; p < config.pathCount; ++p) {
        const DirectionalPath& path = config.paths[p];
        if (path.channel >= channelCount_ || path.routeIndex >= config.routeCount || path.taps.count == 0 ||
            !path.taps.data || !allFinite(path.taps))
            return kBinauralInvalidConfig;
        // Only directions that a path names are checked; an unused entry may hold anything.
        const RouteDirection& rd = config.routeDirections[path.routeIndex];
        const UnitDirection d = unitDirection(rd[0], rd[1], rd[2]);
        if (!d.valid) return kBinauralInvalidConfig;
        // Paths from the same channel share one source, so its input history is stored once
        // however many routes it feeds.
        if (sourceOf[path.channel] == kNone) {
            sourceOf[path.channel] = static_cast<std::uint32_t>(sources_.size());
            DirectionalSource source;
            source.channel = path.channel;
            sources_.push_back(std::move(source));
            ringLengths.push_back(1);
        }
        // Routes are told apart by index, not by direction: two indices with equal directions
        // become two routes.
        if (!routeOf.contains(path.routeIndex)) {
            // Six spectra per route: two slots of two ears, and two accumulators.
            if (!charge(6 * spectrumBytes)) return kBinauralOutOfMemory;
            routeOf.emplace(path.routeIndex, static_cast<std::uint32_t>(routes_.size()));
            DirectionalRoute route;
            route.baseDirection = d.v;
            for (auto& slot : route.slotSpectra)
                for (auto& ear : slot) ear.assign(binCount_, Complex32{});
            route.accumulatorCurrent.assign(binCount_, Complex32{});
            route.accumulatorPrevious.assign(binCount_, Complex32{});
            routes_.push_back(std::move(route));
        }
        const std::uint32_t sourceIndex = sourceOf[path.channel];

        PreparedPath prepared{sourceIndex, path.channel, routeOf[path.routeIndex], {}};
        const std::uint64_t offset = std::uint64_t{config.baseDelayFrames} + path.delayFrames;
        const std::uint64_t end = offset + path.taps.count;
        // Silent taps at the end still count here, so the tail can be longer than the audible
        // sound but not shorter.
        pathEnd = std::max(pathEnd, end);
        // The delay is folded into the partition grid, so no separate delay line is needed. With B
        // = 256, an offset of 300 and 500 taps, block 1 takes taps 0 to 211 at positions 44 to
        // 255, block 2 takes 212 to 467, and block 3 takes 468 to 499 at positions 0 to 31.
        for (std::uint64_t j = offset / B; j * B < end; ++j) {
            const std::uint64_t first = std::max(j * B, offset) - offset;
            const std::uint64_t last = std::min((j + 1) * B, end) - offset;  // exclusive
            bool silent = true;
            for (std::uint64_t k = first; k < last && silent; ++k) silent = path.taps.data[k] == 0.0f;
            // A partition of zeros is left out and does not deepen the ring. A path made only of
            // zeros keeps its source and route but has no partitions.
            if (silent) continue;
            // Bounds the ring depth and keeps the casts to 32 bits below exact.
            if (j > kMaxPartitionBlock) return kBinauralInvalidConfig;
            if (!charge(spectrumBytes)) return kBinauralOutOfMemory;
            // The buffer still holds the previous partition, and everything past the taps must be
            // zero padding.
            std::fill(transformInput_.begin(), transformInput_.end(), 0.0f);
            for (std::uint64_t k = first; k < last; ++k) transformInput_[offset + k - j * B] = path.taps.data[k];
            PathPartition partition{static_cast<std::uint32_t>(j), std::vector<Complex32>(binCount_)};
            fft_.forward(transformInput_, partition.spectrum);
            prepared.partitions.push_back(std::move(partition));
            // A partition at block 3 needs the current input spectrum and the three before it, so
            // the ring must hold four.
            ringLengths[sourceIndex] = std::max(ringLengths[sourceIndex], static_cast<std::uint32_t>(j + 1));
        }
        paths_.push_back(std::move(prepared));
    }

    for (std::size_t s = 0; s < sources_.size(); ++s) {
        if (!charge(std::uint64_t{ringLengths[s]} * spectrumBytes + (std::uint64_t{fftSize_} + B) * sizeof(float)))
            return kBinauralOutOfMemory;
        DirectionalSource& source = sources_[s];
        source.ringLength = ringLengths[s];
        source.window.assign(fftSize_, 0.0f);
        source.inputBlock.assign(B, 0.0f);
        source.spectra.assign(std::size_t{source.ringLength} * binCount_, Complex32{});
    }
    for (std::size_t ear = 0; ear < 2; ++ear) {
        earSpectraPrevious_[ear].assign(binCount_, Complex32{});
        earSpectraCurrent_[ear].assign(binCount_, Complex32{});
        earOutput_[ear].assign(B, 0.0f);
    }
    pathSpectrum_.assign(binCount_, Complex32{});
    // Room for one candidate per route, so filling the list up to that count does not allocate.
    updateCandidates_.reserve(routes_.size());
    previousTimeBlock_.assign(fftSize_, 0.0f);
    currentTimeBlock_.assign(fftSize_, 0.0f);
    currentGains_.assign(channelCount_, 1.0f);
    previousGains_.assign(channelCount_, 1.0f);
    // Comes last because it interpolates into the route spectra and uses the transform and scratch
    // buffers prepared above.
    initializeRoutes();
    return kBinauralPrepared;
}

// Starts each route at its world direction, which equals its head direction while the rotation is
// the identity. Only slot 0 is filled: it is the active one and no switch is pending. Both
// preparation and reset end up here.
void BinauralRenderNode::initializeRoutes() {
    for (auto& route : routes_) {
        route.appliedDirection = route.baseDirection;
        route.activeSlot = 0;
        route.switchPending = false;
        interpolateResponse(route.baseDirection, route.slotSpectra[0]);
    }
}

// ---- Control ----------------------------------------------------------------------------------

void BinauralRenderNode::reset(BinauralRenderHolder& holder) {
    if (holder) holder->resetSignals();
}

// Clears the signal history in place and keeps the filters, tables and gains, so the node can go
// on without a new prepare.
void BinauralRenderNode::resetSignals() {
    if (directActive_) {
        if (encoderAActive_) encoderA_.reset();
        if (encoderBActive_) encoderB_.reset();
        for (auto& history : decoderHistory_) std::fill(history.begin(), history.end(), 0.0f);
    }
    // The identity matches the unrotated directions that initializeRoutes applies to the routes.
    previousRotation_ = currentRotation_ = Matrix3{1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (directionalActive_) {
        for (auto& source : sources_) {
            std::fill(source.window.begin(), source.window.end(), 0.0f);
            std::fill(source.inputBlock.begin(), source.inputBlock.end(), 0.0f);
            std::fill(source.spectra.begin(), source.spectra.end(), Complex32{});
            source.ringPosition = 0;
        }
        for (auto& ear : earOutput_) std::fill(ear.begin(), ear.end(), 0.0f);
        // Together with the cleared input blocks, this restarts block collection at a block
        // boundary.
        fillIndex_ = 0;
        previousGains_ = currentGains_;  // same size: no allocation
        // Interpolates every route again, with two forward transforms per route, on the calling
        // thread.
        initializeRoutes();
    }
}

bool BinauralRenderNode::setInputGain(BinauralRenderHolder& holder, std::uint32_t channel, float gain,
                                      std::uint32_t rampFrames) {
    // An infinite or NaN gain is refused before anything changes, as it would spoil the signal it
    // multiplies.
    if (!holder || channel >= holder->channelCount_ || !std::isfinite(gain)) return false;
    BinauralRenderNode& n = *holder;
    // A channel above the encoder's last list with taps feeds it nothing; its gain cannot matter.
    if (n.encoderAActive_ && channel < n.encoderA_.groupCount() && !n.encoderA_.setGroupGain(channel, gain, rampFrames))
        return false;
    if (n.encoderBActive_ && channel < n.encoderB_.groupCount() && !n.encoderB_.setGroupGain(channel, gain, rampFrames))
        return false;
    // The ramp length goes to the encoders only; the directional path just stores the new gain
    // beside the previous one.
    if (n.directionalActive_) n.currentGains_[channel] = gain;
    return true;
}

// Adds up vector sizes, not capacities. Scratch buffers, ear spectra and the direction and onset
// tables are not part of the sum.
std::uint64_t BinauralRenderNode::memoryBytes(const BinauralRenderHolder& holder) {
    if (!holder) return 0;
    const BinauralRenderNode& n = *holder;
    const auto floats = [](const std::vector<float>& v) { return std::uint64_t{v.size()} * sizeof(float); };
    const auto bins = [](const std::vector<Complex32>& v) { return std::uint64_t{v.size()} * sizeof(Complex32); };
    std::uint64_t total =
        sizeof(BinauralRenderNode) + n.fft_.memoryBytes() + n.encoderA_.memoryBytes() + n.encoderB_.memoryBytes();
    total += floats(n.rawResponses_) + floats(n.alignedResponses_);
    for (std::size_t c = 0; c < 4; ++c) {
        total += floats(n.ambisonicBlock_[c]) + floats(n.decoderHistory_[c]);
        total += floats(n.decoderFilters_[c][0]) + floats(n.decoderFilters_[c][1]);
    }
    for (const auto& s : n.sources_) total += floats(s.window) + floats(s.inputBlock) + bins(s.spectra);
    for (const auto& p : n.paths_)
        for (const auto& part : p.partitions) total += bins(part.spectrum);
    for (const auto& r : n.routes_) {
        for (const auto& slot : r.slotSpectra) total += bins(slot[0]) + bins(slot[1]);
        total += bins(r.accumulatorCurrent) + bins(r.accumulatorPrevious);
    }
    return total;
}

// This and the next two return 0 for an empty holder, a value no prepared node gives, since block
// size and channel count are at least 1 and the tail includes a whole block.
std::uint32_t BinauralRenderNode::blockFrames(const BinauralRenderHolder& holder) {
    return holder ? holder->blockFrames_ : 0;
}
std::uint32_t BinauralRenderNode::channelCount(const BinauralRenderHolder& holder) {
    return holder ? holder->channelCount_ : 0;
}
std::uint32_t BinauralRenderNode::tailFrames(const BinauralRenderHolder& holder) {
    return holder ? holder->tailFrames_ : 0;
}

}  // namespace zemb
