/*
 * Reads the control block from a runtime file and computes offline what its settings make of an
 * input. The equalizer part is run by the engine tests' own helper; a convolution, when enabled,
 * is then summed directly over that result and passed through the mix stage. An empty result means
 * the block or its response could not be read.
 */
#include "offline_block_run.hpp"

#include <fstream>
#include <memory>

#include "apo_sandbox.hpp"
#include "tallomir/windows/apo-runtime/stages/convolution_mix.hpp"
#include "tallomir/windows/apo-runtime/stages/convolution_response_file.hpp"

namespace zemb::test {

namespace {

// Makes two static helpers of the test fixture callable from the free functions below, without a
// fixture instance.
struct OfflineOfTheEngineTests : ApoSandboxTest {
    using ApoSandboxTest::largestDifference;
    using ApoSandboxTest::offlineRun;
};

std::unique_ptr<tallomir::windows::RuntimeControlBlock> readBlock(const std::filesystem::path& runtimeFile) {
    auto block = std::make_unique<tallomir::windows::RuntimeControlBlock>();
    std::ifstream in(runtimeFile, std::ios::binary);
    // A file shorter than the block fails the read and gives null; bytes beyond the block are
    // ignored.
    if (!in.read(reinterpret_cast<char*>(block.get()), sizeof(tallomir::windows::RuntimeControlBlock))) return nullptr;
    return block;
}

}  // namespace

std::optional<PublishedBlock> readPublishedBlock(const std::filesystem::path& runtimeFile) {
    const auto block = readBlock(runtimeFile);
    if (!block) return std::nullopt;
    // Equal generations count as loaded only when a response was requested: 3 and 3 give true, 0
    // and 0 give false.
    return PublishedBlock{block->sequence,
                          block->enabled,
                          block->bandCount,
                          block->transitionMs,
                          block->report.counter,
                          block->convolutionEnabled,
                          block->irRequestGeneration != 0 && block->irLoadedGeneration == block->irRequestGeneration};
}

std::vector<float> offlineRunOfPublishedBlock(const std::filesystem::path& runtimeFile, const std::vector<float>& input) {
    const auto block = readBlock(runtimeFile);
    if (!block) return {};
    std::vector<float> out = OfflineOfTheEngineTests::offlineRun(*block, input);
    if (block->convolutionEnabled == 0) return out;
    // The response the block names, convolved directly in double precision, meets the equalized
    // signal as the stage's mix makes them meet.
    const auto loaded =
        tallomir::windows::loadConvolutionResponse(*block, tallomir::windows::convolutionResponsesDirectory());
    if (!loaded.response) return {};
    const auto& response = *loaded.response;
    tallomir::windows::ConvolutionMix mix;
    mix.setSettings(tallomir::windows::deriveConvolutionMix(*block, block->sampleRate ? block->sampleRate : 48000), false);
    const std::size_t frames = out.size() / 2;
    std::vector<float> mixed(out.size());
    for (std::uint32_t c = 0; c < 2; ++c) {
        // A response with one channel serves both sides: for c = 1 the index falls back to 0.
        const std::uint32_t r = c < response.channelCount ? c : 0;
        for (std::size_t f = 0; f < frames; ++f) {
            double wet = 0.0;
            // Input before the first frame counts as silence: at f = 2 at most the frames 2, 1 and
            // 0 contribute.
            for (std::size_t k = 0; k < response.frameCount && k <= f; ++k)
                wet += double{response.samples[k * response.channelCount + r]} * out[(f - k) * 2 + c];
            mixed[f * 2 + c] = mix.process(c, out[f * 2 + c], static_cast<float>(wet));
        }
    }
    return mixed;
}

double largestSampleDifference(const std::vector<float>& a, const std::vector<float>& b) {
    return OfflineOfTheEngineTests::largestDifference(a, b);
}

}  // namespace zemb::test
