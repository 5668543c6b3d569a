// The real-time thread's adoption of new settings: its own copy of the runtime control file
// (cheap changes, crossfaded), and the processing states the runtime worker built for a new pitch
// shift. Replaced states leave through the retire cells; nothing is freed here unless every
// place is taken.
#include "tallomir/windows/apo-runtime/object/tallomir_apo.hpp"
#include "tallomir/windows/apo-runtime/runtime_application.hpp"
#include "tallomir/windows/runtime_pitch_command.hpp"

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
    (void)windows::acknowledgePitchPrepared(runtime_, payload, state_->installedPitch, sampleRate_, channels_);
}

bool TallomirAPO::adoptRuntime() {
    if (state_ == nullptr) return false;
    if (!runtime_.isMapped()) return false;
    const std::uint32_t before = lastAdoptedSequence_;
    if (windows::copyNewerRuntimePayload(runtime_, lastAdoptedSequence_, scratch_) ==
        windows::RuntimeCopyOutcome::Copied) {
        applyRuntimeToState(*state_, scratch_);
        acknowledgePitchPrepared(scratch_);
    }
    (void)before;

    for (auto& slot : runtimeSlots_) {
        std::uint32_t published = 1;
        if (!slot.state.compare_exchange_strong(published, 2)) continue;
        ProcessingState* engine = slot.engine;
        slot.engine = nullptr;
        if (engine != nullptr) {
            const std::uint32_t sequence =
                std::atomic_ref<std::uint32_t>(reinterpret_cast<windows::RuntimeControlBlock*>(runtime_.base)->sequence)
                    .load();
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
    return true;
}

}  // namespace tallomir::apo
