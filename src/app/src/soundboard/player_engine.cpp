/*
 * Mixes the pads' clips once per sample rate in use and hands the result to the transports and the
 * hear-back sink. A press waits in a queue until startPresses opens one decoder per rate; tick
 * then starts the destinations, renders up to the clock plus a short lead, and drops finished
 * voices. The state goes from Idle to Active, to Draining while silence follows the last clip, and
 * back to Idle; a press during draining returns it to Active. Nothing here locks, so all calls
 * must come from one thread at a time.
 */
#include "soundboard/player_engine.hpp"
#include "soundboard/pads.hpp"

#include <algorithm>
#include <cmath>

namespace soundboard {

namespace {

constexpr int kVoicesPerPad = 4;
constexpr std::size_t kVoicesInAll = 16;
// Upper limit of one rendering step. It must stay at or above the cap in leadFrames, or a prepared
// first chunk would never match a step's size and its decoded frames would be lost.
constexpr std::uint32_t kChunkFrames = 4096;
// Silence rendered after the last clip before the destinations close: one full feed ring.
constexpr std::uint64_t kDrainFrames = 8192;

// Looks up without inserting, unlike operator[]; a rate that is not in the map reads as 0.
std::uint64_t valueOr0(const std::map<std::uint32_t, std::uint64_t>& map, std::uint32_t key) {
    const auto it = map.find(key);
    return it == map.end() ? 0 : it->second;
}

}  // namespace

// One-pole smoothing factors per frame, with time constants of 1 ms for attack and 100 ms for
// release. At 48000 Hz, attack is 1 - exp(-1/48), about 0.0206, and release about 0.00021. A rate
// of 0 counts as 1 to avoid a division by zero.
LimiterState makeLimiterState(std::uint32_t rate) {
    const float r = rate == 0 ? 1.0f : static_cast<float>(rate);
    LimiterState s;
    s.attack = 1.0f - std::exp(-1.0f / (r * 0.001f));
    s.release = 1.0f - std::exp(-1.0f / (r * 0.1f));
    s.gain = 1.0f;
    return s;
}

void LimiterState::process(float* frames, std::uint64_t count) {
    constexpr float t = kLimiterThreshold;
    for (std::uint64_t i = 0; i < count; ++i) {
        float& left = frames[2 * i];
        float& right = frames[2 * i + 1];
        // Both channels share the gain of the louder one, which keeps the stereo balance. A peak
        // of twice the threshold asks for a gain of 0.5.
        const float peak = std::max(std::abs(left), std::abs(right));
        const float wanted = peak > t ? t / peak : 1.0f;
        const float c = gain > wanted ? attack : release;
        gain = gain + (wanted - gain) * c;
        // The gain only moves part of the way on each frame, so a sudden peak still exceeds the
        // threshold at first; the clamp catches that remainder.
        left = std::clamp(gain * left, -t, t);
        right = std::clamp(gain * right, -t, t);
    }
}

// A voice has one decoder per rate and lives until the last of them has ended; without decoders it
// counts as inactive.
bool PlayerEngine::Voice::isActive() const {
    return std::find(finished.begin(), finished.end(), false) != finished.end();
}

PlayerEngine::PlayerEngine(DecoderFactory decoderFactory, TargetProvider targetProvider, HearBackSink* hearBack)
    : decoderFactory_(std::move(decoderFactory)), targetProvider_(std::move(targetProvider)), hearBack_(hearBack) {}

void PlayerEngine::press(int pad, const std::filesystem::path& clip, float gainDb, PlayMode mode) {
    if (isPad(pad)) pendingPresses_.push_back({pad, clip, gainDb, mode});
}

void PlayerEngine::stop(int pad) { stopPad(pad); }

void PlayerEngine::setVolumes(float outputVolume, float hearVolume, bool hearBack) {
    // Values above 1 amplify: render limits the output mix afterwards and clips the hear-back mix
    // to ±1.
    outputVolume_ = std::clamp(outputVolume, 0.0f, 4.0f);
    hearVolume_ = std::clamp(hearVolume, 0.0f, 4.0f);
    hearBackEnabled_ = hearBack;
}

void PlayerEngine::prepareTargets() {
    // The provider is called for its effect alone; collectTargets asks it again when a period
    // starts.
    if (targetProvider_) (void)targetProvider_();
}

void PlayerEngine::startPresses() {
    // Only the first press from idle collects destinations, since the voices need the list of
    // rates. The flag keeps a second call in the same pass, from tick, from collecting again
    // before startTargets has run.
    if (!pendingPresses_.empty() && state_ == EngineState::Idle && !targetsCollected_) {
        collectTargets();
        // Opening the hear-back stream takes as long as a clip's opening may: done before the
        // clock is read too, or the pass would place the clips where the microphone already was.
        startHearBack();
    }
    while (!pendingPresses_.empty()) {
        PendingPress p = std::move(pendingPresses_.front());
        pendingPresses_.pop_front();
        // A toggle press on a sounding pad ends it and opens nothing, so it also clears an earlier
        // failure.
        if (p.mode == PlayMode::Toggle && isPlaying(p.pad)) {
            stopPad(p.pad);
            failedFlags_[static_cast<std::size_t>(p.pad)] = false;
            continue;
        }
        const bool started = startVoice(p.pad, p.clip, p.gainDb, p.mode == PlayMode::Layer);
        failedFlags_[static_cast<std::size_t>(p.pad)] = !started;
        // The destinations are still open, so the new clip joins them. The counters restart so
        // that the next end gets its full length of silence.
        if (started && state_ == EngineState::Draining) {
            state_ = EngineState::Active;
            for (auto& [rate, frames] : drainedFrames_) frames = 0;
        }
    }
    // The first chunk of a period is mixed here too: a clip's first frames are the slowest to
    // decode, and the microphone's object starts reading once the destinations start.
    if (targetsCollected_)
        for (const std::uint32_t r : renderRates_) {
            std::vector<float>& chunk = firstChunks_[r];
            if (!chunk.empty()) continue;  // mixed by an earlier call for the same pass
            // Sized exactly as the first step of render will be, 2880 frames or 5760 floats at
            // 48000 Hz, because renderRate accepts the chunk only when the sizes agree.
            chunk.resize(2ull * leadFrames(r));
            mixRate(r, chunk.data(), static_cast<std::uint32_t>(leadFrames(r)), true);
        }
}

bool PlayerEngine::tick(std::int64_t now, std::int64_t frequency) {
    if (frequency <= 0) return false;
    startPresses();
    if (targetsCollected_) startTargets(now, frequency);
    if (state_ != EngineState::Idle) {
        // Runs before rendering, so that hear-back switched on in mid-period has its rate and
        // counters in place for this pass.
        updateHearBack(now, frequency);
        syncTargets(frequency);
        render(now, frequency);
        removeFinishedVoices();
        if (state_ == EngineState::Active && !anyVoiceActive()) {
            state_ = EngineState::Draining;
            for (auto& [rate, frames] : drainedFrames_) frames = 0;
        }
        if (state_ == EngineState::Draining) {
            // Every rate must have rendered its silence, about 171 ms at 48000 Hz. With no rates
            // at all the condition holds at once, so a press that found no destination closes in
            // the same pass.
            const bool drained = std::all_of(renderRates_.begin(), renderRates_.end(), [&](std::uint32_t r) {
                return valueOr0(drainedFrames_, r) >= kDrainFrames;
            });
            if (drained) {
                closeTargets();
                // Keeps the hear-back stream open for two more seconds, so that a press soon
                // afterwards need not open it again.
                hearBackHoldUntil_ = now + 2 * frequency;
            }
        }
    }
    // Repeated because the state may just have become idle, and in idle passes this is the call
    // that stops the stream once its hold is over. Until then the result stays true, so the caller
    // keeps ticking.
    updateHearBack(now, frequency);
    return state_ != EngineState::Idle || hearBackRunning_;
}

float PlayerEngine::progress(int pad) const {
    // Searches from the newest voice, so a layered pad reports its latest clip that is still
    // sounding.
    for (auto it = voices_.rbegin(); it != voices_.rend(); ++it)
        if ((*it)->pad == pad && (*it)->isActive() && !(*it)->decoders.empty()) return (*it)->decoders.front()->progress();
    return 0.0f;
}

bool PlayerEngine::failed(int pad) const { return isPad(pad) && failedFlags_[static_cast<std::size_t>(pad)]; }

void PlayerEngine::shutdown() {
    for (int pad = 0; pad < kPads; ++pad) stopPad(pad);
    pendingPresses_.clear();
    if (state_ != EngineState::Idle) closeTargets();
    if (hearBackRunning_) {
        hearBack_->stop();
        hearBackRunning_ = false;
    }
}

bool PlayerEngine::hasRate(std::uint32_t rate) const {
    return std::find(renderRates_.begin(), renderRates_.end(), rate) != renderRates_.end();
}

// Builds the list of distinct rates over all transports and the hear-back sink: 48000 and 44100
// from the transports with a sink at 48000 give two mixes, not three. A rate of 0 is skipped.
void PlayerEngine::collectTargets() {
    renderRates_.clear();
    targets_.clear();
    const std::vector<SoundboardTransport*> transports = targetProvider_ ? targetProvider_() : std::vector<SoundboardTransport*>{};
    for (SoundboardTransport* transport : transports) {
        if (transport == nullptr) continue;
        TargetEntry entry;
        entry.transport = transport;
        entry.rateSet = transport->targetRates();
        for (const std::uint32_t rate : entry.rateSet.rates)
            if (rate != 0 && !hasRate(rate)) renderRates_.push_back(rate);
        targets_.push_back(entry);
    }
    if (hearBack_ != nullptr && hearBackEnabled_) {
        const std::uint32_t rate = hearBack_->sampleRate();
        if (rate != 0 && !hasRate(rate)) renderRates_.push_back(rate);
    }
    targetsCollected_ = true;
}

void PlayerEngine::startTargets(std::int64_t now, std::int64_t frequency) {
    targetsCollected_ = false;
    // Frame 0 of every rate belongs to this counter value; render and syncTargets both work out
    // their positions from it.
    startCounter_ = now;
    producedFrames_.clear();
    drainedFrames_.clear();
    for (TargetEntry& entry : targets_) {
        // Left unstarted here; syncTargets starts it if it is unmuted while the period lasts.
        if (entry.transport->isMuted()) continue;
        entry.transport->start(static_cast<std::uint64_t>(now), static_cast<std::uint64_t>(frequency), entry.rateSet.rates);
        entry.started = true;
    }
    for (const std::uint32_t rate : renderRates_) {
        producedFrames_[rate] = 0;
        drainedFrames_[rate] = 0;  // present from the start, so draining never inserts
        limiters_[rate] = makeLimiterState(rate);
    }
    state_ = EngineState::Active;
}

void PlayerEngine::closeTargets() {
    for (TargetEntry& entry : targets_)
        if (entry.started) entry.transport->stop();
    targets_.clear();
    state_ = EngineState::Idle;
}

// Follows the mute state during a period: a muted transport is stopped, and an unmuted one joins
// at the point the mix has reached.
void PlayerEngine::syncTargets(std::int64_t frequency) {
    for (TargetEntry& entry : targets_) {
        if (entry.transport->isMuted()) {
            if (entry.started) {
                entry.transport->stop();
                entry.started = false;
            }
            continue;
        }
        if (entry.started) continue;
        std::uint32_t rate = entry.rateSet.rates[0];
        if (rate == 0 && !renderRates_.empty()) rate = renderRates_.front();
        if (rate == 0) continue;  // no rate to place an epoch by: left unstarted
        const std::uint64_t produced = valueOr0(producedFrames_, rate);
        // The start time is that of the next frame to be written, not the present: 96000 frames
        // produced at 48000 Hz put it two seconds after the period's start. The 128-bit product
        // keeps long periods from overflowing.
        const auto offset = static_cast<std::int64_t>(static_cast<__int128>(frequency) * produced / rate);
        entry.transport->start(static_cast<std::uint64_t>(startCounter_ + offset), static_cast<std::uint64_t>(frequency),
                               entry.rateSet.rates);
        entry.started = true;
    }
}

void PlayerEngine::updateHearBack(std::int64_t now, std::int64_t frequency) {
    if (hearBack_ == nullptr) return;
    if (hearBackEnabled_ && state_ != EngineState::Idle && !hearBackRunning_) {
        const std::uint32_t rate = hearBack_->sampleRate();
        if (rate == 0) return;  // a sink without a rate cannot be fed
        if (!hasRate(rate)) {
            renderRates_.push_back(rate);
            const std::int64_t elapsed = std::max<std::int64_t>(0, now - startCounter_);
            // Starts the new rate at the clock's position so that the time already gone is not
            // rendered for it: 0.5 s into a period, 44100 Hz begins at frame 22050.
            producedFrames_[rate] = static_cast<std::uint64_t>(static_cast<__int128>(elapsed) * rate / frequency);
            drainedFrames_[rate] = 0;
            limiters_[rate] = makeLimiterState(rate);
        }
        startHearBack();
    }
    const bool keep = hearBackEnabled_ && (state_ != EngineState::Idle || now < hearBackHoldUntil_);
    if (hearBackRunning_ && !keep) {
        hearBack_->stop();
        hearBackRunning_ = false;
    }
}

void PlayerEngine::startHearBack() {
    if (hearBack_ == nullptr || !hearBackEnabled_ || hearBackRunning_ || hearBack_->sampleRate() == 0) return;
    hearBack_->start();
    hearBackRunning_ = true;
}

// Adds up all voices at one rate, each scaled by its own gain, without limiting. Voices still
// marked as starting are left out unless withStarting is set, so their decoders do not advance.
void PlayerEngine::mixRate(std::uint32_t rate, float* out, std::uint32_t frames, bool withStarting) {
    std::fill(out, out + 2ull * frames, 0.0f);
    if (scratch_.size() < 2ull * frames) scratch_.resize(2ull * frames);
    for (auto& voice : voices_) {
        if (voice->starting && !withStarting) continue;
        for (std::size_t d = 0; d < voice->decoders.size(); ++d) {
            Decoder& decoder = *voice->decoders[d];
            if (voice->finished[d] || decoder.targetRate() != rate) continue;
            const std::uint32_t got = decoder.read(scratch_.data(), frames);
            // A short read means the end of the clip; the rest of the block stays silent for this
            // voice.
            if (got < frames) voice->finished[d] = true;
            for (std::uint64_t k = 0; k < 2ull * got; ++k) out[k] += scratch_[k] * voice->gain;
        }
    }
}

// How far rendering runs ahead of the clock: 60 ms, at most 3072 frames. 48000 Hz gives 2880,
// while 96000 Hz would give 5760 and is capped.
std::int64_t PlayerEngine::leadFrames(std::uint32_t rate) { return std::min<std::int64_t>(3ll * rate / 50, 3072); }

void PlayerEngine::render(std::int64_t now, std::int64_t frequency) {
    for (const std::uint32_t r : renderRates_) {
        const std::int64_t elapsed = std::max<std::int64_t>(0, now - startCounter_);
        const std::int64_t lead = leadFrames(r);
        // Whole seconds and the remainder are converted separately to keep the products small.
        // With a frequency of 10000000, 25000000 ticks at 48000 Hz give 96000 + 24000 = 120000
        // frames.
        const std::int64_t due =
            static_cast<std::int64_t>(r) * (elapsed / frequency) + static_cast<std::int64_t>(r) * (elapsed % frequency) / frequency;
        // A pass that comes late (a clip slow to open, a busy machine) first fills what the
        // destinations have already played past: a clip pressed in it begins at the clock's
        // position, not in that past, where none of it would be heard.
        renderRate(r, due, false);
        renderRate(r, due + lead, true);
    }
    // Cleared only after all rates are done, so that a new clip enters every rate's mix in the
    // same pass.
    for (auto& voice : voices_) voice->starting = false;
    for (auto& [rate, chunk] : firstChunks_) chunk.clear();
}

// Renders one rate up to the target frame in steps of at most kChunkFrames; a target already
// reached does nothing.
void PlayerEngine::renderRate(std::uint32_t r, std::int64_t target, bool present) {
    const std::uint32_t hearRate = hearBack_ != nullptr ? hearBack_->sampleRate() : 0;
    std::uint64_t& produced = producedFrames_[r];
    while (static_cast<std::int64_t>(produced) < target) {
        const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(target - static_cast<std::int64_t>(produced), kChunkFrames));
        if (mixBuffer_.size() < 2ull * n) mixBuffer_.resize(2ull * n);
        if (outputBuffer_.size() < 2ull * n) outputBuffer_.resize(2ull * n);
        const auto first = firstChunks_.find(r);
        // The prepared chunk fits only at the very start of a period. Its frames have already been
        // taken from the decoders, so it replaces mixRate for this step.
        if (first != firstChunks_.end() && first->second.size() == 2ull * n && produced == 0) {
            std::copy(first->second.begin(), first->second.end(), mixBuffer_.begin());
            first->second.clear();
        } else {
            mixRate(r, mixBuffer_.data(), n, present);
        }
        // Volume and limiter work on a copy, because the hear-back branch below needs the plain
        // mix with its own volume.
        for (std::uint64_t k = 0; k < 2ull * n; ++k) outputBuffer_[k] = mixBuffer_[k] * outputVolume_;
        limiters_[r].process(outputBuffer_.data(), n);
        for (const TargetEntry& entry : targets_) {
            if (!entry.started) continue;
            // A transport may take the same rate in more than one of its three slots, and each of
            // them gets the frames.
            for (std::uint32_t s = 0; s < 3; ++s)
                if (entry.rateSet.rates[s] == r) entry.transport->writeFrames(s, outputBuffer_.data(), n);
        }
        // The hear-back stream plays what it is given at its own pace: what the destinations have
        // played past would only push the present out of its room.
        if (present && hearBackRunning_ && r == hearRate) {
            if (hearBuffer_.size() < 2ull * n) hearBuffer_.resize(2ull * n);
            for (std::uint64_t k = 0; k < 2ull * n; ++k)
                hearBuffer_[k] = std::clamp(mixBuffer_[k] * hearVolume_, -1.0f, 1.0f);
            hearBack_->write(hearBuffer_.data(), n);
        }
        if (state_ == EngineState::Draining) drainedFrames_[r] += n;
        produced += n;
    }
}

bool PlayerEngine::startVoice(int pad, const std::filesystem::path& clip, float gainDb, bool layer) {
    if (!isPad(pad)) return false;
    auto voice = std::make_unique<Voice>();
    voice->pad = pad;
    // Decibels to a linear factor: -6 dB gives about 0.501 and 0 dB gives 1. An infinite or NaN
    // value plays at the clip's own level.
    voice->gain = std::isfinite(gainDb) ? std::pow(10.0f, gainDb / 20.0f) : 1.0f;
    for (const std::uint32_t rate : renderRates_) {
        if (rate == 0) continue;
        auto decoder = decoderFactory_ ? decoderFactory_(clip, rate) : nullptr;
        // One rate that cannot be opened refuses the whole clip. Nothing has been stopped yet, so
        // what the pad was playing goes on.
        if (!decoder) return false;
        voice->decoders.push_back(std::move(decoder));
        voice->finished.push_back(false);
    }
    if (voice->decoders.empty()) return false;
    if (!layer) stopPad(pad);
    if (activeVoiceCount(pad) >= kVoicesPerPad) {
        // New voices are appended, so the first match is the pad's oldest; a fifth layer replaces
        // it.
        const auto oldest = std::find_if(voices_.begin(), voices_.end(), [&](const auto& v) { return v->pad == pad; });
        if (oldest != voices_.end()) voices_.erase(oldest);
    }
    // The overall limit takes the oldest voice of any pad.
    if (voices_.size() >= kVoicesInAll) voices_.erase(voices_.begin());
    voices_.push_back(std::move(voice));
    return true;
}

// Erases the voices with their decoders, without a fade. If none is left active, the next tick
// begins draining.
void PlayerEngine::stopPad(int pad) {
    std::erase_if(voices_, [&](const auto& v) { return v->pad == pad; });
}

int PlayerEngine::activeVoiceCount(int pad) const {
    return static_cast<int>(std::count_if(voices_.begin(), voices_.end(), [&](const auto& v) { return v->pad == pad && v->isActive(); }));
}

bool PlayerEngine::anyVoiceActive() const {
    return std::any_of(voices_.begin(), voices_.end(), [](const auto& v) { return v->isActive(); });
}

void PlayerEngine::removeFinishedVoices() {
    // Runs after render, when every rate has had its chance to read the clip's last frames.
    std::erase_if(voices_, [](const auto& v) { return !v->isActive(); });
}

}  // namespace soundboard
