// The real-time thread's adoption of new settings: its own copy of the runtime control file
// (cheap changes, crossfaded), and the processing states the runtime worker built for a new pitch
// shift. Replaced states leave through the retire cells; nothing is freed here unless every
// place is taken.
#include "tallomir/windows/apo-runtime/object/tallomir_apo.hpp"
#include "tallomir/windows/apo-runtime/runtime_application.hpp"
#include "tallomir/windows/runtime_pitch_command.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace tallomir::apo {

void TallomirAPO::retireProcessingState(ProcessingState* state) {
    if (state == nullptr) return;
    for (auto& cell : retireCells_) {
        ProcessingState* expected = nullptr;
        if (cell.compare_exchange_strong(expected, state)) return;
    }
    for (auto*& parked : retired_)
        if (parked == nullptr) {
            parked = state;
            return;
        }
    releaseProcessingState(state);
}

void TallomirAPO::acknowledgePitchPrepared(const windows::RuntimeControlBlock& payload) {
    if (state_ == nullptr) return;
    (void)windows::acknowledgePitchPrepared(runtimeView(), payload, state_->installedPitch, sampleRate_, channels_);
}

bool TallomirAPO::adoptRuntime() {
    if (prepared_ && state_ != nullptr) prepared_->adoptPacket();
    if (state_ == nullptr) return false;
    // Settings adopted once stay what is heard while the file is unmapped, shortened or damaged:
    // passing audio through would drop the user's equalizer without a word.
    const bool keepLast = settingsAdopted_.load(std::memory_order_relaxed) || (prepared_ && prepared_->hasGraph());
    const windows::ObjectRuntimeView runtime = runtimeView();
    if (!runtime.isMapped()) return keepLast;
    const windows::RuntimeCopyOutcome copied = windows::copyNewerRuntimePayload(runtime, lastAdoptedSequence_, scratch_);
    // A file that no longer carries "TREQ" 50 (rewritten by another writer since it was mapped)
    // hands nothing over: neither its settings nor the states built for it.
    if (copied == windows::RuntimeCopyOutcome::Refused) return keepLast;
    if (copied == windows::RuntimeCopyOutcome::Copied) {
        applyRuntimeToState(*state_, scratch_);
        acknowledgePitchPrepared(scratch_);
        settingsAdopted_.store(true, std::memory_order_relaxed);
    }

    for (auto& slot : runtimeSlots_) {
        std::uint32_t published = 1;
        if (!slot.state.compare_exchange_strong(published, 2)) continue;
        ProcessingState* engine = slot.engine;
        slot.engine = nullptr;
        if (engine != nullptr) {
            const std::uint32_t sequence = runtimeSequence();
            if ((sequence & 1u) != 0 || sequence != lastAdoptedSequence_) {
                // The direct copy has not reached the runtime this state was built for yet.
                slot.engine = engine;
                slot.state.store(1);
                break;
            }
            if (windows::pitchIdentity(slot.payload) != windows::pitchIdentity(scratch_)) {
                retireProcessingState(engine);
                slot.state.store(3);
                continue;
            }
            bool installed = false;
            if (!state_->prepared) {
                std::swap(state_->pitch, engine->pitch);
                state_->installedPitch = engine->installedPitch;
                state_->resetFilterState();
                applyRuntimeToState(*state_, scratch_);
                installed = samePitchSettings(slot.payload.pitch, state_->installedPitch);
            } else if (samePitchSettings(engine->installedPitch, engine->payload.pitch) &&
                       (engine->pitch != nullptr || engine->payload.pitch.enabled == 0)) {
                if (engine->pitch != nullptr)
                    engine->pitch->adoptPrevious(state_->installedPitch.enabled != 0 ? state_->pitch.get() : nullptr);
                std::swap(state_->pitch, engine->pitch);
                state_->installedPitch = engine->installedPitch;
                installed = samePitchSettings(state_->installedPitch, engine->payload.pitch);
                applyRuntimeToState(*state_, scratch_);
            }
            retireProcessingState(engine);
            backgroundHandoffs_.fetch_add(1);
            if (installed) {
                appliedPitchHash_.store(windows::pitchIdentity(slot.payload));
                acknowledgePitchPrepared(slot.payload);
            }
        }
        appliedRuntimeSequence_.store(slot.sequence);
        slot.state.store(3);
        break;
    }
    adoptConvolutionSlot();
    return true;
}

void TallomirAPO::adoptConvolutionSlot() {
    if (state_ == nullptr || !state_->prepared) return;
    for (auto& slot : convolutionSlots_) {
        std::uint32_t published = windows::kSlotPublished;
        if (!slot.state.compare_exchange_strong(published, windows::kSlotAdopted)) continue;
        ProcessingState* engine = slot.engine;
        slot.engine = nullptr;
        if (engine == nullptr) {
            slot.state.store(windows::kSlotRetired);
            return;
        }
        const windows::ObjectRuntimeView runtime = runtimeView();
        auto* mapped = reinterpret_cast<windows::RuntimeControlBlock*>(runtime.base);
        const bool current =
            runtime.isMapped() && runtime.layout.controlBytes >= windows::kRuntimeBaseBytes &&
            slot.requestGeneration != 0 &&
            std::atomic_ref<std::uint32_t>(mapped->irRequestGeneration).load() == slot.requestGeneration;
        if (!current) {
            retireProcessingState(engine);
            slot.state.store(windows::kSlotRetired);
            return;
        }
        // The direct copy never carries the response's own fields (its dimensions and file
        // reference): without them the mix derived below, and at every later adoption, is off
        // and the new stage would play the dry signal.
        windows::copyConvolutionResponseFields(scratch_, engine->payload);
        applyRuntimeToState(*engine, scratch_);
        const std::uint32_t ms = std::clamp<std::uint32_t>(slot.transition, 5, 250);
        const std::uint32_t frames =
            state_->convolution.enabled() ? std::max<std::uint32_t>(1, ms * sampleRate_ / 1000) : 0;
        // The live copy takes the convolution section the new stage was built for.
        std::memcpy(reinterpret_cast<std::uint8_t*>(&state_->payload) + windows::kConvolutionSectionOffset,
                    reinterpret_cast<const std::uint8_t*>(&engine->payload) + windows::kConvolutionSectionOffset,
                    offsetof(windows::RuntimeControlBlock, irRequestGeneration) - windows::kConvolutionSectionOffset);
        state_->convolution.applyConvolutionMix(state_->payload, std::max<std::uint32_t>(frames, 1));
        state_->convolution.takeOver(engine->convolution, frames);
        if (std::atomic_ref<std::uint32_t>(mapped->irRequestGeneration).load() == slot.requestGeneration)
            windows::acknowledgeConvolutionApplied(runtime, slot.requestGeneration);
        retireProcessingState(engine);
        backgroundHandoffs_.fetch_add(1);
        backgroundConvolutionHandoffs_.fetch_add(1);
        slot.state.store(windows::kSlotRetired);
        return;
    }
}

}  // namespace tallomir::apo
