// The real-time side of prepared audio: a published packet adopted as the incoming graph of a
// change (or as new facts about the playing graph), the stage that plays the current graph,
// crossfades to the incoming one after its latency and mixes the result with the dry signal by
// the wet amount the channel's on/off switch sets. Replaced graphs leave through the two retire
// slots and are freed by the worker. No lock, no allocation, no system call.
#include "tallomir/windows/apo-prepared/prepared_audio_engine.hpp"

#include "tallomir/windows/apo-runtime/head_pose_record.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tallomir::windows {

// Parks a replaced graph for the worker to free and says whether it found room. A null graph
// counts as retired. False means no slot could be taken and the graph still belongs to the caller,
// which must hold it and try again.
bool PreparedAudioEngine::retireGraphToSlot(const HeldGraph& held) {
    if (held.graph == nullptr) return true;
    for (auto& slot : retireSlots_) {
        if (slot.graph.load() != nullptr) continue;
        // The cache flag and key go in before the pointer: the exchange below publishes the slot,
        // so whoever sees the pointer also finds the two facts that go with it.
        slot.cached = held.cached;
        slot.key = held.key;
        PreparedAudioGraph* expected = nullptr;
        if (slot.graph.compare_exchange_strong(expected, held.graph)) return true;
    }
    return false;
}

// Takes at most one packet per call. A packet's state goes from 1 (published) to 2 (being read
// here) to 3 (done with), and its fields may be touched only between the last two steps.
void PreparedAudioEngine::adoptPacket() {
    if (waiting_.graph != nullptr && retireGraphToSlot(waiting_)) waiting_ = {};
    // One change at a time. Refusing packets while a replaced graph still waits for a slot keeps
    // `waiting_` free for the next one, so completeChange never overwrites a graph nobody else
    // holds.
    if (incoming_.graph != nullptr || changePending_ || waiting_.graph != nullptr) return;
    for (auto& packet : packets_) {
        std::uint32_t published = 1;
        if (!packet.state.compare_exchange_strong(published, 2)) continue;
        // New facts for the graph already playing: nothing is faded. The facts are dropped if
        // another graph plays by now. A new generation taken here is answered at the end of
        // runStage.
        if (packet.keepCurrentGraph) {
            if (current_.graph != nullptr && current_.graph->graphId() == packet.graphId) {
                currentGeneration_ = packet.generation;
                currentOwner_ = packet.ownerToken;
                currentId_ = packet.graphId;
                wetMix_.target = packet.audible ? 1.0f : 0.0f;
                currentGain_ = packet.gain;
            }
            packet.state.store(3);
            return;
        }
        PreparedAudioGraph* graph = packet.hasCachedGraph ? packet.cachedGraph : packet.ownedGraph;
        // An owned graph moves out of the packet, so it has one owner from here on; a cached one
        // stays the cache's.
        if (!packet.hasCachedGraph) packet.ownedGraph = nullptr;
        const bool installed = graph != nullptr || packet.clearGraph;
        if (installed) {
            incoming_ = {graph, packet.hasCachedGraph, packet.key};
            // A removal has no incoming graph to show that a change is running, so this flag
            // carries it through the fade.
            changePending_ = packet.clearGraph;
            incomingAudible_ = packet.audible;
            incomingGain_ = packet.gain;
            incomingGeneration_ = packet.generation;
            incomingOwner_ = packet.ownerToken;
            incomingId_ = packet.graphId;
            // The crossfade lasts 5 ms: 240 frames at 48000 Hz, 220 at 44100 Hz. At least 1,
            // because runStage divides by it.
            fadeLength_ = std::max<std::uint32_t>(1, format_.sampleRate * 5 / 1000);
            // The incoming graph is fed at once but stays unheard for its latency, so the fade
            // does not begin on its empty first frames. A removal fades without delay.
            fadeDelay_ = graph != nullptr ? graph->reportedLatencyFrames() : 0;
            fadePosition_ = 0;
            incomingGainsApplied_ = 0;
            // The packet's own audible flag counts only until a channel state has been read; after
            // that the switch decides.
            if (lastChannelStateCounter_ == 0) wetMix_.target = packet.audible ? 1.0f : 0.0f;
        }
        packet.cachedGraph = nullptr;
        if (packet.hasCachedGraph)
            packet.adoptedAsCurrent = graph != nullptr;
        else
            packet.key = {};
        // Stored last, since it hands the packet back: every field must be settled before it.
        packet.state.store(3);
        return;
    }
}

void PreparedAudioEngine::applySourceGains() {
    if (current_.graph == nullptr && incoming_.graph == nullptr) return;
    if (channel().readGains(lastGainsGeneration_, *gainsRead_) == PreparedAudioControlReadResult::Read) {
        // The read fills the spare buffer and the swap happens only after success, so a failed
        // read leaves the kept gains whole.
        std::swap(gainsRead_, gainsKept_);
        lastGainsGeneration_ = gainsKept_->generation;
        gainEntries_.clear();  // capacity reserved at construction
        for (std::uint32_t i = 0; i < gainsKept_->count; ++i)
            gainEntries_.push_back({gainsKept_->entries[i].sourceKey, gainsKept_->entries[i].gain});
    }
    if (lastGainsGeneration_ == 0) return;
    const std::uint32_t ramp = std::max<std::uint32_t>(1, format_.sampleRate / 200);
    const auto apply = [&](PreparedAudioGraph* graph, std::uint64_t& applied) {
        // Each graph remembers the generation it last took. Gains addressed to another graph id,
        // or refused by the graph, are not marked as applied and are tried again on the next
        // block, for instance once the matching graph has come in.
        if (graph == nullptr || applied == lastGainsGeneration_ || graph->graphId() != gainsKept_->graphId) return;
        if (graph->applySourceGains(gainEntries_, ramp)) applied = lastGainsGeneration_;
    };
    apply(current_.graph, currentGainsApplied_);
    apply(incoming_.graph, incomingGainsApplied_);
}

// Makes the incoming side current, also when it is empty after a removal. The old graph is copied
// first and retired last, after `publishedCurrent_` has moved on, so a graph in a retire slot is
// no longer the published one.
void PreparedAudioEngine::completeChange() {
    const HeldGraph old = current_;
    current_ = incoming_;
    incoming_ = {};
    currentGainsApplied_ = incomingGainsApplied_;
    fadeDelay_ = 0;
    fadeLength_ = 1;
    fadePosition_ = 0;
    changePending_ = false;
    currentGeneration_ = incomingGeneration_;
    currentOwner_ = incomingOwner_;
    currentId_ = incomingId_;
    currentGain_ = incomingGain_;
    publishedCurrent_.store(current_.graph);
    reportedAudible_ = wetMix_.target != 0.0f;
    // Noting what is answered here keeps the check at the end of runStage from sending the same
    // status twice.
    reportedGeneration_ = current_.graph != nullptr ? currentGeneration_ : 0;
    if (current_.graph == nullptr)
        publishGraphStatus(currentGeneration_, currentOwner_, {}, 4, 1.0f, nullptr, true);
    else
        publishGraphStatus(currentGeneration_, currentOwner_, currentId_, reportedAudible_ ? 2 : 5, currentGain_,
                           current_.graph, true);
    if (!retireGraphToSlot(old)) waiting_ = old;
}

void PreparedAudioEngine::runStage(float* samples, std::uint32_t frames) {
    if (samples == nullptr || frames == 0) return;
    const std::uint32_t C = std::max<std::uint32_t>(format_.channels, 1);
    // The playing graph's output gain scales the whole block, as the graph was made for it.
    if (std::isfinite(currentGain_) && currentGain_ > 0.0f && currentGain_ != 1.0f)
        for (std::size_t i = 0, n = std::size_t{frames} * C; i < n; ++i) samples[i] *= currentGain_;
    if (channelMapped()) {
        flushPendingStatus();
        PreparedAudioChannelState state;
        if (channel().readChannelState(lastChannelStateCounter_, state) == PreparedAudioControlReadResult::Read) {
            lastChannelStateCounter_ = state.changeCounter;
            wetMix_.target = state.value == 1 ? 1.0f : 0.0f;
        }
        applySourceGains();
    }
    // The head as the tracker last published it; straight ahead while tracking is off.
    if (const std::uint8_t* view = headPoseFile_.view()) {
        followHeadPose(*reinterpret_cast<const HeadPoseRecord*>(view), headOrientation_);
        if (current_.graph != nullptr) current_.graph->headOrientation = headOrientation_;
        if (incoming_.graph != nullptr) incoming_.graph->headOrientation = headOrientation_;
    }
    const bool changing = incoming_.graph != nullptr || changePending_;
    // Blocks larger than the scratch buffers are worked through in pieces: with 2048 samples of
    // scratch and 2 channels, 2500 frames run as 1024, 1024 and 452. A chunk of zero would never
    // advance the loop, hence the return.
    const std::uint32_t chunk = static_cast<std::uint32_t>(std::min(dry_.size(), incomingOut_.size()) / C);
    if (chunk == 0) return;
    const std::uint32_t rampFrames = format_.sampleRate / 200;
    for (std::uint32_t offset = 0; offset < frames;) {
        const std::uint32_t n = std::min(frames - offset, chunk);
        float* block = samples + std::size_t{offset} * C;
        const std::size_t count = std::size_t{n} * C;
        // Graphs work in place, so the input is saved before the current graph overwrites it; the
        // incoming graph needs its own copy of the same input.
        std::memcpy(dry_.data(), block, count * sizeof(float));
        if (changing) std::memcpy(incomingOut_.data(), block, count * sizeof(float));
        if (current_.graph != nullptr) current_.graph->process(block, C, n);
        if (changing) {
            if (incoming_.graph != nullptr)
                incoming_.graph->process(incomingOut_.data(), C, n);
            else
                std::memcpy(incomingOut_.data(), dry_.data(), count * sizeof(float));
            // The latency may span several pieces: with 300 frames to wait and pieces of 256, the
            // first is held whole and the second starts fading at frame 44.
            const std::uint32_t hold = std::min(fadeDelay_, n);
            fadeDelay_ -= hold;
            for (std::uint32_t k = hold; k < n; ++k) {
                // With a length of 240 the first faded frame gets 1/240 and the last exactly 1.
                // Later frames of the block stay at 1 through the clamp, so they carry the
                // incoming signal alone.
                const float t =
                    std::clamp(static_cast<float>(fadePosition_ + 1) / static_cast<float>(fadeLength_), 0.0f, 1.0f);
                for (std::uint32_t c = 0; c < C; ++c) {
                    float& out = block[std::size_t{k} * C + c];
                    const float next = incomingOut_[std::size_t{k} * C + c];
                    out += (next - out) * t;
                }
                if (fadePosition_ < fadeLength_) ++fadePosition_;
            }
        }
        // The switch fades in and out over 5 ms; the dry signal stays below the graph's output.
        rampWetDryMix(wetMix_, block, dry_.data(), n, C, rampFrames);
        offset += n;
    }
    if (changing && fadeDelay_ == 0 && fadePosition_ >= fadeLength_) completeChange();
    // The switch is answered as soon as its fade ends, also while the next graph waits out its
    // latency; a newer generation only once no removal is pending.
    if (current_.graph != nullptr) {
        const bool audible = wetMix_.target != 0.0f;
        // The exact float comparison works because the ramp clamps to its target and so lands on
        // it.
        if ((wetMix_.gain == wetMix_.target && audible != reportedAudible_) ||
            (!changePending_ && currentGeneration_ != reportedGeneration_)) {
            reportedAudible_ = audible;
            reportedGeneration_ = currentGeneration_;
            publishGraphStatus(currentGeneration_, currentOwner_, currentId_, audible ? 2 : 5, currentGain_,
                               current_.graph, true);
        }
    }
}

// The longer tail of the two graphs, as both sound during a crossfade; 0 when there is none.
std::uint32_t PreparedAudioEngine::tailFrames() const {
    std::uint32_t tail = 0;
    if (current_.graph != nullptr) tail = std::max(tail, current_.graph->tailFrames());
    if (incoming_.graph != nullptr) tail = std::max(tail, incoming_.graph->tailFrames());
    return tail;
}

}  // namespace tallomir::windows
