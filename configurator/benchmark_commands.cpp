/*
 * Times three parts of the audio runtime and prints one JSON document for each: publishing a
 * control block through a mapped file, processing synthetic blocks in a steady state and with a
 * new configuration each time, and processing with a block read from a runtime file. Results are
 * stereo figures taken with the performance counter. A benchmark checks its input and sets up
 * first, returning a distinct exit code for the step that failed, and prints nothing unless it
 * reaches the end.
 */
#include "configurator/benchmark_commands.hpp"
#include "configurator/runtime_file_prefix.hpp"

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/shared_file.hpp"
#include "tallomir/windows/apo-runtime/processing_state.hpp"
#include "tallomir/windows/apo-runtime/runtime_application.hpp"
#include "tallomir/windows/runtime_control_block.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <numeric>
#include <vector>

namespace tallomir::windows {
namespace {

using Json = nlohmann::json;

constexpr std::uint32_t kSections = 128;
constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kSteadyFrames = 480;
constexpr std::uint32_t kTransitionFrames = 240;
constexpr std::uint32_t kRuntimeFrames = 256;

// Counter ticks divided by ticks per second. The conversion to floating point comes before the
// division, so spans far below a second are not cut to 0.
double secondsBetween(std::int64_t start, std::int64_t end) {
    return static_cast<double>(end - start) / static_cast<double>(platform::performanceFrequency());
}

// Non-finite numbers print as null; nlohmann writes the shortest form that reads back.
Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

void print(std::ostream& output, const Json& document) { output << document.dump(2) << '\n' << std::flush; }

// The block claims all 128 sections as bands and gives them the same default coefficients, so two
// synthetic blocks differ in their gain alone.
RuntimeControlBlock syntheticBlock(float gain) {
    RuntimeControlBlock block = initRuntimeControlBlock();
    block.enabled = 1;
    block.sampleRate = kRate;
    block.bandCount = kSections;
    block.preampLinear = gain;
    for (auto& section : block.mainSections) section = RuntimeSection{};
    return block;
}

// The object's processing state is about a megabyte: it lives on the heap.
std::unique_ptr<apo::ProcessingState> configuredState(std::uint32_t rate, const RuntimeControlBlock& block) {
    auto state = std::make_unique<apo::ProcessingState>();
    // The format is set before the payload is applied, the same order as in the runtime benchmark,
    // so the apply works on a state that already knows its rate and its two channels.
    state->configureFormat(rate, 2);
    apo::configureFromPayload(*state, block, apo::ConfigureMode::Full);
    return state;
}

}  // namespace

// Publishes under a sequence word that is odd while the fields are being copied and even once they
// are complete, so a reader can notice that it caught a half-written block. Magic and version are
// not copied and must already be in the view. The view must span a whole control block, and there
// may be one writer at a time, because reading the word and raising it are two separate steps.
void publishChangedFields(std::uint8_t* view, const RuntimeControlBlock& block) {
    auto* sequence = reinterpret_cast<std::uint32_t*>(view + offsetof(RuntimeControlBlock, sequence));
    std::uint32_t start = platform::sharedLoad(sequence);
    // An even 6 stays 6 and an odd 7 becomes 8, so the copy runs under 7 or 9 and ends at 8 or 10.
    // Without the rounding, a leftover odd value would turn the marking around.
    start += start & 1u;  // a writer died while the word was odd
    platform::sharedExchange(sequence, start + 1);
    const auto copy = [&](std::size_t offset, std::size_t bytes) {
        platform::sharedWriteBytesRelease(view + offset, reinterpret_cast<const std::uint8_t*>(&block) + offset, bytes);
    };
    // enabled, sample rate and band count are adjacent; the transition time after them is left alone
    constexpr std::size_t kHeaderFields =
        offsetof(RuntimeControlBlock, transitionMs) - offsetof(RuntimeControlBlock, enabled);
    // One copy covers the adjacent fields. Its length is taken from the offsets, so a field
    // inserted before the transition time is published along with them.
    copy(offsetof(RuntimeControlBlock, enabled), kHeaderFields);
    copy(offsetof(RuntimeControlBlock, preampLinear), sizeof block.preampLinear);
    copy(offsetof(RuntimeControlBlock, mainSections), sizeof block.mainSections);
    // Must stay behind the last copy: an even value tells readers that the fields belong together.
    platform::sharedExchange(sequence, start + 2);
}

Json buildTimingDocument(int iterations, double seconds, std::uint32_t framesPerIteration) {
    // The factor 2 counts both channels, while real time counts frames. For 1000 iterations of 480
    // frames in 0.1 s this gives 100 ms, about 104 ns per sample and 100 times real time, as 10 s
    // of audio took 0.1 s. A span of 0 makes the last figure infinite, which prints as null.
    const double n = iterations;
    const double frames = framesPerIteration;
    return Json{{"elapsedMilliseconds", number(seconds * 1000.0)},
                {"nanosecondsPerSample", number(seconds * 1e9 / (n * frames * 2.0))},
                {"timesRealtime", number((n * frames / kRate) / seconds)}};
}

// Measures publishing alone, through a temporary file mapped like shared memory. Codes 43 to 47
// stand for a bad iteration count, no temporary file, and failures to open, grow and map it, in
// that order.
int runSnapshotBenchmark(int iterations, std::ostream& output) {
    if (iterations < 1) return 43;
    const auto folder = platform::temporaryFolder();
    if (folder.empty()) return 44;
    const auto path = platform::createUniqueTemporaryFile(folder, "eqr");
    if (!path) return 44;
    // Removed on every way out, as a delete-on-close opening would be.
    struct Remove {
        std::filesystem::path path;
        ~Remove() {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    } remove{*path};
    // File and view are declared after the removal guard and so are destroyed before it runs.
    // Windows refuses to delete a file that is still mapped, so the order of these declarations
    // matters.
    auto file = platform::openSharedFile(*path, platform::MapAccess::ReadWrite, true);
    if (!file) return 45;
    if (!file->grow(kRuntimeControlBytes).ok()) return 46;
    auto view = file->map(platform::MapAccess::ReadWrite, kRuntimeControlBytes);
    if (!view || !view->isMapped()) return 47;
    // Zeroing makes the sequence word start at an even 0; after n publications it stands at 2n.
    std::memset(view->data(), 0, kRuntimeControlBytes);
    const std::uint32_t header[2] = {kRuntimeMagic, kRuntimeVersion};
    // Written by hand because publishChangedFields leaves these two fields alone.
    std::memcpy(view->data(), header, sizeof header);

    RuntimeControlBlock block = syntheticBlock(1.0f);
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(iterations));
    for (int i = 0; i < iterations; ++i) {
        // Walks through the sections and returns to the first after 128 iterations. The change is
        // made before the clock starts, so it is not part of the sample.
        block.mainSections[static_cast<std::size_t>(i) % kSections].b0 += 1e-6f;  // every block differs
        const auto start = platform::performanceCounter();
        publishChangedFields(view->data(), block);
        const auto end = platform::performanceCounter();
        samples.push_back(secondsBetween(start, end) * 1e6);
    }
    // Sorted for the percentile, and so that the last element is the maximum.
    std::sort(samples.begin(), samples.end());
    const double n = iterations;
    const double mean = std::accumulate(samples.begin(), samples.end(), 0.0) / n;
    // The index is cut to a whole number: 10 samples give index 9, which is the largest, and a
    // single sample gives index 0.
    const auto p95 = samples[std::min<std::size_t>(static_cast<std::size_t>(n * 0.95), samples.size() - 1)];
    print(output, Json{{"approxPublicationsPerSecond", number(1e6 / mean)},
                       {"bands", kSections},
                       {"iterations", iterations},
                       {"maxMicroseconds", number(samples.back())},
                       {"meanMicroseconds", number(mean)},
                       {"p95Microseconds", number(p95)},
                       {"snapshotBytes", kRuntimeControlBytes}});
    return 0;
}

int runDspBenchmark(int iterations, std::ostream& output) {
    if (iterations < 1) return 48;
    const RuntimeControlBlock steadyBlock = syntheticBlock(1.0f);
    const RuntimeControlBlock otherBlock = syntheticBlock(0.95f);
    auto state = configuredState(kRate, steadyBlock);
    std::vector<float> steady(kSteadyFrames * 2, 0.125f);
    std::vector<float> transition(kTransitionFrames * 2, 0.125f);
    // An untimed pass, so that costs of the first call stay out of the steady figure.
    apo::runProcessingPipeline(*state, steady.data(), kSteadyFrames);

    const auto steadyStart = platform::performanceCounter();
    for (int i = 0; i < iterations; ++i) {
        // The pipeline works in place, so the input is restored for the next pass; otherwise the
        // gain and filters would act on their own output again and again. The refill is inside the
        // timed span.
        std::fill(steady.begin(), steady.end(), 0.125f);
        apo::runProcessingPipeline(*state, steady.data(), kSteadyFrames);
    }
    // Ends the steady span and also starts the transition span, so nothing else may be placed
    // between the two loops.
    const auto steadyEnd = platform::performanceCounter();
    // A new runtime applied in full before every block, so the cost of the whole apply is timed
    // and the first block already runs at the other gain.
    for (int i = 0; i < iterations; ++i) {
        // The state starts at gain 1.0, so iteration 0 applies 0.95, iteration 1 goes back to 1.0,
        // and so on: no apply repeats the gain already in force.
        apo::configureFromPayload(*state, i % 2 == 1 ? steadyBlock : otherBlock, apo::ConfigureMode::Full);
        std::fill(transition.begin(), transition.end(), 0.125f);
        apo::runProcessingPipeline(*state, transition.data(), kTransitionFrames);
    }
    const auto transitionEnd = platform::performanceCounter();

    // The checksum reads one processed sample from each buffer, which also gives the timed work a
    // visible result.
    print(output, Json{{"bands", kSections},
                       {"channels", 2},
                       {"checksum", number(transition[0] + steady[0])},
                       {"iterations", iterations},
                       {"sampleRate", kRate},
                       {"steady", buildTimingDocument(iterations, secondsBetween(steadyStart, steadyEnd), kSteadyFrames)},
                       {"steadyFramesPerIteration", kSteadyFrames},
                       {"transition", buildTimingDocument(iterations, secondsBetween(steadyEnd, transitionEnd),
                                                          kTransitionFrames)},
                       {"transitionFramesPerIteration", kTransitionFrames}});
    return 0;
}

// Checks run in a fixed order: iteration count 49, opening 50, contents 51, mode 52. An unknown
// mode is therefore reported only for a file that could be read and recognised.
int runRuntimeBenchmark(const std::filesystem::path& runtimeFile, int iterations, const std::string& mode,
                        std::ostream& output) {
    if (iterations < 1) return 49;
    std::ifstream in(runtimeFile, std::ios::binary);
    if (!in) return 50;
    const RuntimeFilePrefix prefix = readRuntimeFilePrefix(in);
    const RuntimeControlBlock& block = prefix.block;
    const std::uint64_t read = prefix.bytesRead;
    // The length is tested first, since a shorter file would leave the fields compared next
    // without data of their own. A file that holds the base part but not the full block is
    // accepted.
    if (read < kRuntimeBaseBytes || block.magic != kRuntimeMagic || block.version != kRuntimeVersion) return 51;
    if (mode != "full") return 52;
    // A rate of 0 becomes 48000, 4000 is raised to 8000, and 96000 stays. The document reports
    // this adjusted rate, while the block passed to the apply keeps the rate from the file.
    const std::uint32_t rate = block.sampleRate == 0 ? kRate : std::max<std::uint32_t>(block.sampleRate, 8000);

    auto state = std::make_unique<apo::ProcessingState>();
    state->configureFormat(rate, 2);
    // The clock starts after the state is allocated and its format set, so the initialization
    // figure covers the apply alone.
    const auto t0 = platform::performanceCounter();
    apo::configureFromPayload(*state, block, apo::ConfigureMode::Full);
    const auto t1 = platform::performanceCounter();
    std::vector<float> buffer(kRuntimeFrames * 2, 0.125f);
    for (int i = 0; i < iterations; ++i) {
        std::fill(buffer.begin(), buffer.end(), 0.125f);
        apo::runProcessingPipeline(*state, buffer.data(), kRuntimeFrames);
    }
    // The processing span starts where the apply ended, so it also includes allocating the buffer
    // once.
    const auto t2 = platform::performanceCounter();
    const double processing = secondsBetween(t1, t2);
    // 1000 iterations of 256 frames at 48000 are about 5.33 s of audio; done in 0.1 s they give
    // about 53 times real time. A span of 0 is reported as 0 here, which avoids the division.
    print(output, Json{{"bands", block.bandCount},
                       {"checksum", number(buffer[0] + buffer[1])},
                       {"convolutionEnabled", block.convolutionEnabled},
                       {"enabled", block.enabled},
                       {"framesPerIteration", kRuntimeFrames},
                       {"initializationMilliseconds", number(secondsBetween(t0, t1) * 1000.0)},
                       {"iterations", iterations},
                       {"mode", mode},
                       {"path", runtimeFile.string()},
                       {"processingMilliseconds", number(processing * 1000.0)},
                       {"sampleRate", rate},
                       {"timesRealtime",
                        number(processing > 0.0 ? (static_cast<double>(iterations) * kRuntimeFrames / rate) / processing
                                                : 0.0)}});
    return 0;
}

}  // namespace tallomir::windows
