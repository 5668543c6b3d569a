#include "input_chain_publication.hpp"

#include "audio_backend/backend_factory.hpp"
#include "tabs/input_correction/input_correction_preset.hpp"

namespace zemb::test {

bool publishInputChain(const std::string& microphone) {
    InputCorrectionPreset preset;
    preset.bands = {EQBand{EQFilterType::Peaking, 1000.0f, -6.0f, 1.41f, true}};
    // The test tone is a harmonic of 50 Hz; the chain is set for 60 Hz mains.
    preset.humRemoval = {true, 60.0f};
    preset.gate.enabled = true;
    preset.stageOrder = {0, 3};
    const Preset runtime = makeInputRuntimePreset(preset);
    const auto backend = createAudioBackend();
    return backend && backend->publishInputRuntime(microphone, &runtime);
}

}  // namespace zemb::test
