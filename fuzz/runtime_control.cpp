// The runtime control file as every local user can write it: the processing object maps it, adopts
// a published block and plays through it; the main program reads the object's report from it.
// The file's bytes are a buffer of exactly their size, so a read past the mapping is caught.
#include "tallomir/windows/apo-runtime/processing_state.hpp"
#include "tallomir/windows/apo-runtime/runtime_application.hpp"
#include "tallomir/windows/runtime_control_object.hpp"
#include "tallomir/windows/runtime_control_readers.hpp"
#include "tallomir/windows/runtime_control_writer.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace tallomir;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file(data, data + size);
    std::uint8_t* base = file.empty() ? nullptr : file.data();
    const windows::ObjectRuntimeView view = windows::objectRuntimeView(base, size);

    auto scratch = std::make_unique<windows::RuntimeControlBlock>();
    std::uint32_t lastAdopted = 1;
    if (windows::copyNewerRuntimePayload(view, lastAdopted, *scratch) == windows::RuntimeCopyOutcome::Copied) {
        // What the object does with an adopted block: a fresh state configured from it, the
        // playing state crossfaded to it, and a few blocks of sound through both. A state is
        // large and slow to build, so one lives for the whole run; a format change clears every
        // history and stage, which leaves it as a new one would be.
        static const auto state = std::make_unique<apo::ProcessingState>();
        for (const auto mode : {apo::ConfigureMode::Background, apo::ConfigureMode::Runtime}) {
            state->configureFormat(0, 0);
            state->configureFormat(48000, 2);
            apo::configureFromPayload(*state, *scratch, mode);
            apo::applyRuntimeToState(*state, *scratch);
            std::vector<float> samples(2 * 480);
            for (int block = 0; block < 3; ++block) {
                for (std::size_t i = 0; i < samples.size(); ++i)
                    samples[i] = 0.5f * std::sin(0.05f * static_cast<float>(i + block * samples.size()));
                apo::runProcessingPipeline(*state, samples.data(), 480);
                for (const float s : samples)
                    if (!std::isfinite(s) || std::fabs(s) > 16.0f) std::abort();  // the pipeline's promise
            }
        }
    }

    if (base != nullptr) {
        // The main program's readers, then the object's writers, on the same bytes.
        (void)windows::readRuntimeReport(base, size);
        (void)windows::readRuntimeLevels(base, size);
        (void)windows::readPitchSnapshot(base, size);
        (void)windows::readToneTelemetrySnapshot(base, size);
        (void)windows::readConvolutionAcknowledgements(base, size);
        std::vector<float> tap(256);
        (void)windows::readCaptureTap(base, size, tap.data(), tap.size());
        windows::RuntimeReportWriter writer;
        windows::BlockMeters meters;
        meters.frames = 16;
        meters.channels = 2;
        writer.write(view, meters);
        (void)windows::writeToneStatus(view, 77, windows::ToneStatusValues{});
        const float samples[4] = {};
        windows::writeCaptureTap(view, samples, 2, 2, 48000);
    }
    return 0;
}
