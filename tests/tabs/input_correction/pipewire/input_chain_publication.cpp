#include "input_chain_publication.hpp"

#include "audio_backend/backend_factory.hpp"
#include "audio_backend/backend_write_policy.hpp"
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
    // A test program is not the application, so its backends only read until told otherwise:
    // this one writes as the program does when started with the write variable set.
    const BackendWritePolicy saved = backendWritePolicy();
    setBackendWritePolicy({true, std::string(kTallomirWritesVariable) + "=1"});
    const auto backend = createAudioBackend();
    const bool published = backend && backend->publishInputRuntime(microphone, &runtime);
    setBackendWritePolicy(saved);
    return published;
}

}  // namespace zemb::test
