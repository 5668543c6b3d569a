// The workers between lock and unlock. The runtime worker writes the first-audio load report,
// frees the processing states the real-time thread replaced, keeps the feed files mapped, and
// builds a processing state with a new pitch shifter whenever the published pitch settings change
// (the real-time thread cannot allocate one); it also maps the head pose and the prepared-audio
// channel, and paces the other two. The background worker prepares convolution responses; the
// light-update worker follows the prepared-audio channel's change counter.
#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "tallomir/windows/apo-runtime/apo_classes.hpp"
#include "tallomir/windows/apo-runtime/apo_log.hpp"
#include "tallomir/windows/apo-runtime/object/tallomir_apo.hpp"
#include "tallomir/windows/apo-runtime/runtime_application.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/runtime_pitch_command.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace tallomir::apo {

namespace {
// Only the runtime worker polls: every 5 ms while a deadline lies ahead, every 50 ms otherwise. A
// change moves such a deadline 1000 ms ahead; a failed pitch build waits 250 ms before the same
// sequence is tried again.
constexpr std::uint64_t kFastPollMs = 5;
constexpr std::uint64_t kIdlePollMs = 50;
constexpr std::uint64_t kFastPeriodMs = 1000;
constexpr std::uint64_t kRetryFailedMs = 250;
}  // namespace

// Does nothing while the runtime worker still exists or before there is a processing state. The
// feed and light-update file objects survive stopWorkers and serve the next start too; the pacing
// fields are set anew each time.
void TallomirAPO::startWorkers() {
    if (runtimeWorker_.joinable() || state_ == nullptr) return;
    appliedPitchHash_.store(0);
    const std::filesystem::path dataRoot = windows::machineDataDirectory();
    if (!feeds_) {
        windows::FeedIdentity identity;
        identity.captureEndpoint = captureEndpoint_;
        identity.endpointId = endpointId_;
        identity.endpointEffectClass = registration_->clsid == kEndpointEffectClass;
        identity.dataRoot = dataRoot;
        feeds_ = std::make_unique<windows::FeedFiles>(std::move(identity));
    }
    // The runtime worker dereferences lightFiles_ without a check, so it must exist before the
    // threads start.
    if (!lightFiles_) lightFiles_ = std::make_unique<windows::LightUpdateFiles>(dataRoot, endpointId_);
    {
        std::lock_guard lock(workerMutex_);
        stopRequested_ = false;
        for (PacedWorker* worker : {&background_, &lightUpdate_}) {
            worker->requested = false;
            // -1 stands for no counter seen yet, so a counter that starts at 0 still differs and
            // the first pacing requests a pass.
            worker->seenChange.store(-1);
            worker->fastUntilMs.store(0);
            worker->lastPassMs.store(0);
        }
    }
    startPreparedAudio();
    try {
        runtimeWorker_ = std::thread([this] { runRuntimeWorker(); });
        backgroundWorker_ = std::thread([this] { runBackgroundWorker(); });
        lightUpdateWorker_ = std::thread([this] { runLightUpdateWorker(); });
    } catch (...) {
        // A worker that cannot start takes the others down: the object processes without workers.
        stopWorkers();
    }
}

// Sets the flag under the mutex, so a worker between its predicate check and its sleep cannot miss
// the wake-up, and joins before it closes the files and frees the engines the workers use. The
// joinable checks let startWorkers call this when only some threads have started.
void TallomirAPO::stopWorkers() {
    {
        std::lock_guard lock(workerMutex_);
        stopRequested_ = true;
    }
    workerWake_.notify_all();
    background_.wake.notify_all();
    lightUpdate_.wake.notify_all();
    if (runtimeWorker_.joinable()) runtimeWorker_.join();
    if (backgroundWorker_.joinable()) backgroundWorker_.join();
    if (lightUpdateWorker_.joinable()) lightUpdateWorker_.join();
    stopPreparedAudio();
    if (feeds_) feeds_->stop(instanceId_, soundboardReader_);
    if (lightFiles_) lightFiles_->closeChannel();
    for (auto& slot : convolutionSlots_) {
        releaseProcessingState(slot.engine);
        slot.engine = nullptr;
        slot.state.store(windows::kSlotFree);
    }
}

// Returns false once a stop is requested. The latest of the three deadlines picks the wait,
// because the other two workers run only when this one requests a pass: with a deadline of 10500
// it waits up to 5 ms at tick 10200, and up to 50 ms from 10500 on.
bool TallomirAPO::waitForPass(std::uint64_t fastUntilMs) {
    const std::uint64_t fastUntil =
        std::max({fastUntilMs, background_.fastUntilMs.load(), lightUpdate_.fastUntilMs.load()});
    std::unique_lock lock(workerMutex_);
    const auto wait = platform::tickCount64() < fastUntil ? kFastPollMs : kIdlePollMs;
    return !workerWake_.wait_for(lock, std::chrono::milliseconds(wait), [this] { return stopRequested_; });
}

// The request is a flag, not a count: several requests during one pass lead to a single further
// pass.
void TallomirAPO::requestPass(PacedWorker& worker) {
    {
        std::lock_guard lock(workerMutex_);
        worker.requested = true;
    }
    worker.wake.notify_one();
}

// Sleeps without a timeout. The flag is cleared before the pass starts, so a request made during
// the pass is kept for the next one; a stop wins over a waiting request.
bool TallomirAPO::waitForRequest(PacedWorker& worker) {
    std::unique_lock lock(workerMutex_);
    worker.wake.wait(lock, [&] { return stopRequested_ || worker.requested; });
    worker.requested = false;
    return !stopRequested_;
}

// Repeats its requests on every poll until the worker has stored the current counter, its deadline
// has passed and, for the background worker, each convolution slot is free again.
void TallomirAPO::paceWorkers(std::uint64_t nowMs) {
    bool convolutionPending = false;
    for (auto& slot : convolutionSlots_) convolutionPending = convolutionPending || slot.state.load() != windows::kSlotFree;
    if (background_.seenChange.load() != std::int64_t{runtimeSequence()} || convolutionPending ||
        nowMs < background_.fastUntilMs.load())
        requestPass(background_);
    // A mapped channel also gets one pass a second for its periodic reports.
    const bool channelMapped = lightFiles_->channel() != nullptr;
    if (lightUpdate_.seenChange.load() != std::int64_t{lightFiles_->channelChangeCounter()} ||
        nowMs < lightUpdate_.fastUntilMs.load() || (channelMapped && nowMs >= lightUpdate_.lastPassMs.load() + 1000))
        requestPass(lightUpdate_);
}

// The exchange takes each retired pointer out once, even if another thread fills the cell at that
// moment. A slot returns to free only after its fields are cleared, so whoever sees it free finds
// no old engine in it.
void TallomirAPO::reclaimRetiredEngines() {
    for (auto& cell : retireCells_) releaseProcessingState(cell.exchange(nullptr));
    for (auto& slot : runtimeSlots_) {
        if (slot.state.load() != 3) continue;
        releaseProcessingState(slot.engine);
        slot.engine = nullptr;
        slot.sequence = -1;
        slot.hasPayload = slot.hasEngine = false;
        slot.state.store(0);
    }
    for (auto& slot : convolutionSlots_) {
        if (slot.state.load() != windows::kSlotRetired) continue;
        releaseProcessingState(slot.engine);
        slot.engine = nullptr;
        slot.sequence = -1;
        slot.settingsHash = 0;
        slot.state.store(windows::kSlotFree);
    }
}

namespace {

// What the convolution preparation needs of the object's processing state.
struct PreparationHooks {
    ProcessingState* createState(std::uint32_t rate, std::uint32_t channels) {
        auto* state = new (std::nothrow) ProcessingState();
        if (state != nullptr) state->configureFormat(rate, channels);
        return state;
    }
    void discardState(ProcessingState* state) { releaseProcessingState(state); }
    windows::ConvolutionStage& convolutionStage(ProcessingState& state) { return state.convolution; }
    void adoptRuntime(ProcessingState& state, const windows::RuntimeControlBlock& runtime) {
        configureFromPayload(state, runtime, ConfigureMode::Background);
    }
    void configureInBackground(ProcessingState& state, const windows::RuntimeControlBlock& runtime) {
        configureFromPayload(state, runtime, ConfigureMode::Background);
    }
};

}  // namespace

void TallomirAPO::runBackgroundWorker() {
    platform::setCurrentThreadBelowNormalPriority();
    windows::ConvolutionPreparationMemory memory;
    // The passes share this one allocation. If it fails the thread ends at once, and stopWorkers
    // can still join it.
    if (!memory.allocate()) return;
    PreparationHooks hooks;
    // Where responses may live does not change while the object runs: worked out once.
    const std::filesystem::path responses = windows::convolutionResponsesDirectory();
    while (waitForRequest(background_)) {
        const std::uint64_t now = platform::tickCount64();
        // Read before the pass and stored as seen after it: a change made during the pass still
        // differs from seenChange, so paceWorkers requests another one.
        const std::int64_t sequence = runtimeSequence();
        if (sequence != background_.seenChange.load()) background_.fastUntilMs.store(now + kFastPeriodMs);
        for (auto& slot : convolutionSlots_)
            if (slot.state.load() != windows::kSlotFree) background_.fastUntilMs.store(now + kFastPeriodMs);
        const windows::ConvolutionPreparationContext context{runtimeView(), state_ != nullptr, sampleRate_, channels_,
                                                             responses};
        if (windows::runConvolutionPreparationPass(memory, convolutionSlots_, context, hooks) ==
            windows::ConvolutionPassOutcome::Published)
            backgroundConvolutionPrepares_.fetch_add(1);
        background_.seenChange.store(sequence);
        background_.lastPassMs.store(now);
    }
}


// Each turn sets the polling rate from the sequence and from anything left to free, does its own
// pass, then paces the other workers. The handled and failed sequences are locals, so a restarted
// worker looks at the current settings afresh.
void TallomirAPO::runRuntimeWorker() {
    platform::setCurrentThreadBelowNormalPriority();
    std::int64_t lastSequence = -1;
    std::int64_t lastHandled = -1;
    std::int64_t lastFailed = -1;
    std::uint64_t retryAtMs = 0;
    std::uint64_t fastUntil = 0;
    while (waitForPass(fastUntil)) {
        const std::uint64_t now = platform::tickCount64();
        const std::int64_t sequence = runtimeSequence();
        if (sequence != lastSequence) fastUntil = now + kFastPeriodMs;
        bool pending = false;
        for (auto& cell : retireCells_) pending = pending || cell.load() != nullptr;
        for (auto& slot : runtimeSlots_) pending = pending || slot.state.load() != 0;
        if (pending) fastUntil = now + kFastPeriodMs;
        runtimeWorkerPass(lastHandled, lastFailed, retryAtMs);
        lightFiles_->service(platform::tickCount64());
        paceWorkers(platform::tickCount64());
        lastSequence = sequence;
    }
    // Frees what was retired after the last pass.
    reclaimRetiredEngines();
}

// Logs each loss of the runtime file and each recovery once; the two flags keep a loss that spans
// many polls to one line. While the mapping is whole only the header needs checking.
void TallomirAPO::serviceRuntimeFile() {
    const RuntimeViews::Refresh refresh = runtimeViews_.refresh(platform::tickCount64());
    // What the log says is what is heard: the settings adopted last, or nothing processed when
    // the file never gave any.
    const std::string heard = settingsAdopted_.load()
                                  ? "the object keeps processing with the settings it adopted last"
                                  : "the object passes audio through unprocessed, as it has adopted no settings yet";
    if (refresh == RuntimeViews::Refresh::Whole) {
        // Rewritten in place (the same size and file) with something that is not a runtime file.
        const bool current = windows::runtimeHeaderCurrent(runtimeView());
        if (!current && !runtimeHeaderLost_ && runtimeView().isMapped()) {
            runtimeHeaderLost_ = true;
            apoLog("The runtime file was overwritten with something that is not a runtime file; " + heard +
                       " until the file checks out again.",
                   true);
        } else if (current && runtimeHeaderLost_) {
            runtimeHeaderLost_ = false;
            apoLog("The runtime file checks out again.", true);
        }
        return;
    }
    // Said once per loss, also when the file was already good again at the first look.
    if (!runtimeFileLost_) {
        runtimeFileLost_ = true;
        apoLog("The runtime file was shortened, replaced or removed while mapped; " + heard +
                   " until the file checks out again.",
               true);
    }
    if (refresh == RuntimeViews::Refresh::Remapped) {
        runtimeFileLost_ = false;
        runtimeHeaderLost_ = false;
        apoLog("The runtime file checks out again and is mapped anew.", true);
    }
}

// Housekeeping comes first, so the early returns below cannot hold it up. Then at most one state
// is built, and lastHandled moves only when a sequence is settled: unchanged pitch, an unsupported
// command or a published state. The other returns leave a new sequence for a later pass.
void TallomirAPO::runtimeWorkerPass(std::int64_t& lastHandled, std::int64_t& lastFailed, std::uint64_t& retryAtMs) {
    if (loadReportPending_.exchange(false)) writeLoadReport("APOProcess");
    reclaimRetiredEngines();
    (void)runtimeViews_.growIfLonger();
    serviceRuntimeFile();
    if (feeds_)
        feeds_->service(platform::tickCount64(), platform::performanceCounter(), platform::performanceFrequency());
    if (!runtimeView().isMapped() || state_ == nullptr) return;
    RuntimeSlot* candidate = nullptr;
    for (auto& slot : runtimeSlots_) {
        const std::uint32_t state = slot.state.load();
        // One engine at a time: while a slot stands at 1 (published below) or 2, nothing is built
        // and a newer sequence waits unhandled.
        if (state == 1 || state == 2) return;
        if (candidate == nullptr && (state == 0 || state == 3)) candidate = &slot;
    }
    if (candidate == nullptr) return;
    // The slot may have been retired after the sweep above; this one empties it and sets it to 0
    // before reuse.
    if (candidate->state.load() == 3) reclaimRetiredEngines();

    const std::uint32_t before = runtimeSequence();
    // An odd sequence marks a write in progress. With 42 read before and after the copy, the copy
    // is whole; with 42 and then 44 it may mix two versions and is dropped.
    if ((before & 1u) != 0 || before == lastHandled) return;
    // A failure at tick 10000 holds this sequence back until 10250, while a different sequence is
    // tried at once.
    if (before == lastFailed && platform::tickCount64() < retryAtMs) return;
    // The payload is copied with acquire reads, so the second sequence read cannot move before it.
    windows::RuntimeControlBlock copy = windows::initRuntimeControlBlock();
    const windows::ObjectRuntimeView runtime = runtimeView();
    windows::copyRuntimePayload(copy, runtime.base, runtime.layout.controlBytes);
    const std::uint32_t after = runtimeSequence();
    if (after != before) return;
    // Zeros from a file shortened during the copy are no settings: the last adopted ones stay.
    if (runtimeViews_.damaged()) return;
    copy.sequence = before;
    windows::sanitizeRuntimePayload(copy);
    if (windows::pitchIdentity(copy) == appliedPitchHash_.load()) {
        lastHandled = before;
        return;
    }
    // Marking the sequence handled reports an unsupported command once instead of on each poll.
    if (copy.pitch.enabled != 0 && !windows::isPitchCommandValid(copy, sampleRate_, channels_)) {
        writeLoadReport("PitchUnsupportedCommand");
        lastHandled = before;
        return;
    }
    auto* state = new (std::nothrow) ProcessingState();
    if (state == nullptr) {
        lastFailed = before;
        retryAtMs = platform::tickCount64() + kRetryFailedMs;
        return;
    }
    // The format goes first: a format change resets payload, stages and pitch, and would wipe out
    // what configureFromPayload installs.
    state->configureFormat(sampleRate_, channels_);
    configureFromPayload(*state, copy, ConfigureMode::Runtime);
    // With pitch enabled, an installed pitch that differs from the request counts as a failed
    // build and is retried; with pitch off the state is published anyway.
    if (!samePitchSettings(state->installedPitch, copy.pitch) && copy.pitch.enabled != 0) {
        releaseProcessingState(state);
        lastFailed = before;
        retryAtMs = platform::tickCount64() + kRetryFailedMs;
        return;
    }
    candidate->sequence = static_cast<std::int32_t>(before);
    std::memcpy(static_cast<void*>(&candidate->payload), &copy, sizeof copy);
    candidate->hasPayload = candidate->hasEngine = true;
    releaseProcessingState(candidate->engine);
    candidate->engine = state;
    backgroundProcessorPrepares_.fetch_add(1);
    // Stored last: a thread that loads 1 also sees the engine, payload and sequence written before
    // it.
    candidate->state.store(1);
    lastHandled = before;
}

}  // namespace tallomir::apo
