#pragma once
// Background convolution preparation: whenever the convolution part of the published runtime
// changes, the background worker builds a whole new processing state with that convolution
// (loading, converting and partitioning the response, which the real-time thread never could),
// parks it in one of two slots for the real-time thread to adopt, and answers the main program's
// convolution request through the acknowledgement words of the runtime file.
//
// The processing state is the object's own type; the worker reaches it through a hooks object
// with these members (State is the processing state):
//   State* createState(std::uint32_t rate, std::uint32_t channels);   // allocate, construct and
//                                                                      // configure the format; null on failure
//   void discardState(State* state);                                   // frees a state no one sees
//   ConvolutionStage& convolutionStage(State& state);
//   void adoptRuntime(State& state, const RuntimeControlBlock& runtime); // copy as the adopted runtime,
//                                                                      // derive the stages, compile the equalizer
//   void configureInBackground(State& state, const RuntimeControlBlock& runtime); // background mode
//                                                                      // (an inline response, if any)
//
// Threads: runConvolutionPreparationPass runs on the background worker only. The slots' state word
// is the hand-over: the worker writes a slot while it is free (0) and publishes it (1); the
// real-time thread claims it (2) and returns it retired (3); the runtime worker frees retired
// states and frees the slot (0).

#include "tallomir/windows/apo-runtime/stages/convolution_assembly.hpp"
#include "tallomir/windows/apo-runtime/stages/convolution_response_file.hpp"
#include "tallomir/windows/runtime_control_block.hpp"
#include "tallomir/windows/runtime_control_object.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>

namespace tallomir::windows {

// ---- Types ---------------------------------------------------------------------------------

enum ConvolutionSlotState : std::uint32_t {
    kSlotFree = 0,
    kSlotPublished = 1,
    kSlotAdopted = 2,
    kSlotRetired = 3,
};

// Codes of the failure acknowledgement.
enum ConvolutionFailureCode : std::uint32_t {
    kConvolutionResponseNotLoaded = 1,
    kConvolutionPreparationFailed = 2,
    kConvolutionNoProcessingState = 3,
};

// The runtime's convolution section: file offsets 32..5431.
inline constexpr std::size_t kConvolutionSectionOffset = 32;
inline constexpr std::size_t kConvolutionSectionBytes = 5400;
using ConvolutionSectionBytes = std::array<std::uint8_t, kConvolutionSectionBytes>;
ConvolutionSectionBytes convolutionSectionBytes(const RuntimeControlBlock& runtime);

// One hand-over slot; the object has two. `engine` is owned by the slot while not null.
template <typename State>
struct ConvolutionSlot {
    std::atomic<std::uint32_t> state{kSlotFree};
    std::int32_t sequence = -1;  // runtime sequence it was copied under; -1 when free
    std::uint64_t settingsHash = 0;
    std::uint32_t requestGeneration = 0;
    std::uint32_t transition = 0;  // transitionMs of that runtime
    ConvolutionSectionBytes convolutionBlock{};
    State* engine = nullptr;
};

// What one pass did.
enum class ConvolutionPassOutcome {
    Idle,       // nothing to do (no file, no state, nothing new, processing off, unchanged)
    SlotBusy,   // a slot still waits for the real-time thread
    Torn,       // the runtime changed during the copy: tried again on the next pass
    Published,  // a new state waits in a slot (count it as a background preparation)
    Failed,     // acknowledged with a failure code
};

// What the worker keeps across passes.
struct ConvolutionPreparationMemory {
    std::optional<std::uint32_t> lastHandledSequence;
    std::uint64_t lastPublishedHash = 0;
    std::uint32_t lastPublishedGeneration = 0;
    std::unique_ptr<RuntimeControlBlock> scratch;  // allocated when the worker starts
    std::uint32_t lastFailureCode = 0;             // for the log and the tests
    ResponseFileRefusal lastRefusal = ResponseFileRefusal::None;

    // False when the scratch copy cannot be allocated (the worker then ends).
    bool allocate();
};

struct ConvolutionPreparationContext {
    ObjectRuntimeView view;             // the object's mapping of the runtime file
    bool liveState = false;             // the object has its processing state
    std::uint32_t sampleRate = 0;       // locked format
    std::uint32_t channels = 0;
    std::filesystem::path responsesFolder;  // convolutionResponsesDirectory()
};

// ---- Operations ----------------------------------------------------------------------------

// The longest layout of the mapped runtime that fits `mappedLength` copied over `image`, after
// setting the tiers a shorter layout lacks to their defaults. The copy is plain: the caller reads
// the sequence word before and after it.
void copyRuntimeImage(RuntimeControlBlock& image, const std::uint8_t* view, std::uint64_t mappedLength);

// The runtime worker's clamp of a worker copy: without a file reference at most 512 frames and 2
// channels.
void clampInlineConvolution(RuntimeControlBlock& runtime);

// One pass of the background worker (after its common wait).
template <typename State, typename Hooks>
ConvolutionPassOutcome runConvolutionPreparationPass(ConvolutionPreparationMemory& memory,
                                                     std::array<ConvolutionSlot<State>, 2>& slots,
                                                     const ConvolutionPreparationContext& context, Hooks& hooks);

// ---- Implementation of the pass ------------------------------------------------------------

namespace convolution_preparation_detail {
// Steps 1 to 5: the copy and the checks; the scratch holds the runtime when it returns nullopt.
std::optional<ConvolutionPassOutcome> copyChangedRuntime(ConvolutionPreparationMemory& memory,
                                                         const ConvolutionPreparationContext& context,
                                                         std::uint32_t& sequence, std::uint64_t& hash);
ConvolutionPassOutcome fail(ConvolutionPreparationMemory& memory, const ConvolutionPreparationContext& context,
                            std::uint32_t code);
}  // namespace convolution_preparation_detail

template <typename State, typename Hooks>
ConvolutionPassOutcome runConvolutionPreparationPass(ConvolutionPreparationMemory& memory,
                                                     std::array<ConvolutionSlot<State>, 2>& slots,
                                                     const ConvolutionPreparationContext& context, Hooks& hooks) {
    namespace detail = convolution_preparation_detail;
    if (!context.view.isMapped() || !context.liveState || !memory.scratch) return ConvolutionPassOutcome::Idle;
    ConvolutionSlot<State>* candidate = nullptr;
    for (auto& slot : slots) {
        const std::uint32_t state = slot.state.load(std::memory_order_acquire);
        if (state == kSlotPublished || state == kSlotAdopted) return ConvolutionPassOutcome::SlotBusy;
        if (state == kSlotFree && candidate == nullptr) candidate = &slot;
    }
    if (candidate == nullptr) return ConvolutionPassOutcome::Idle;  // both retired: wait for reclaiming

    std::uint32_t sequence = 0;
    std::uint64_t hash = 0;
    if (auto early = detail::copyChangedRuntime(memory, context, sequence, hash)) return *early;
    const RuntimeControlBlock& runtime = *memory.scratch;
    const std::uint32_t generation = runtime.irRequestGeneration;

    State* state = hooks.createState(context.sampleRate, context.channels);
    if (state == nullptr) return detail::fail(memory, context, kConvolutionNoProcessingState);

    if (runtime.irReferenceVersion == 1) {
        ResponseFileResult loaded = loadConvolutionResponse(runtime, context.responsesFolder);
        memory.lastRefusal = loaded.refusal;
        if (!loaded.response) {
            hooks.discardState(state);
            return detail::fail(memory, context, kConvolutionResponseNotLoaded);
        }
        std::optional<zemb::ImpulseResponse> response =
            resampleConvolutionResponse(std::move(*loaded.response), context.sampleRate);
        if (!response) {
            hooks.discardState(state);
            return detail::fail(memory, context, kConvolutionPreparationFailed);
        }
        hooks.adoptRuntime(*state, runtime);
        if (!assembleConvolutionStage(hooks.convolutionStage(*state), context.sampleRate, context.channels,
                                      response->samples.data(), response->samples.size(), response->frameCount,
                                      response->channelCount, runtime)) {
            hooks.discardState(state);
            return detail::fail(memory, context, kConvolutionPreparationFailed);
        }
    } else {
        hooks.configureInBackground(*state, runtime);
        if (!hooks.convolutionStage(*state).enabled()) {
            hooks.discardState(state);
            return detail::fail(memory, context, kConvolutionPreparationFailed);
        }
    }

    candidate->sequence = static_cast<std::int32_t>(sequence);
    candidate->settingsHash = hash;
    candidate->requestGeneration = generation;
    candidate->transition = runtime.transitionMs;
    candidate->convolutionBlock = convolutionSectionBytes(runtime);
    if (candidate->engine != nullptr) hooks.discardState(candidate->engine);
    candidate->engine = state;
    memory.lastPublishedHash = hash;
    memory.lastPublishedGeneration = generation;
    acknowledgeConvolutionAccepted(context.view, generation);
    candidate->state.store(kSlotPublished, std::memory_order_release);
    return ConvolutionPassOutcome::Published;
}

}  // namespace tallomir::windows
