// Second process of the runtime-record tests. Usage: runtime_test_helper <verb> [arguments...]
//   publish <file> <ms> <result>     publishes stamped blocks (rounds 1, 2, …) as fast as it can
//                                    for <ms> milliseconds; writes "<final sequence> <rounds>" to <result>
//   adopt <file> <stop> <result>     copies with the object's adopter until <stop> exists, then a few
//                                    times more; writes "<last adopted sequence> <adopted> <torn>"
//                                    to <result>; ends with 1 when a torn copy was adopted
//   hang-odd <file> <ready>          starts a publication, stops inside the odd window, writes
//                                    <ready> and sleeps (the test kills it there)
//   verify <endpoint id> <module token>
//                                    probes and attaches a verification session as the endpoint
//                                    class, then locks and records one pass; ends with 0 when
//                                    attached, 10 + the probe result, or 20 when attaching failed
//   hang-gains <file> <ready>        claims the gains section of a prepared-audio channel, writes
//                                    half a record, writes <ready> and sleeps (killed there)
#include "tallomir/windows/prepared_audio_channel.hpp"
#include "tallomir/windows/runtime_control_object.hpp"
#include "tallomir/windows/runtime_control_writer.hpp"
#include "tallomir/windows/verification_objects.hpp"

#include "platform/files.hpp"
#include "platform/shared_file.hpp"
#include "block_stamp.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace tallomir::windows;

bool mapFile(const char* path, platform::MappedView& view) {
    auto file = platform::openSharedFile(path, platform::MapAccess::ReadWrite);
    if (!file) return false;
    auto mapped = file->map(platform::MapAccess::ReadWrite);
    if (!mapped) return false;
    view = std::move(*mapped);
    return true;
}

void writeResult(const char* path, const std::string& text) { (void)platform::replaceFileAtomically(path, text); }

int publish(const char* file, long milliseconds, const char* result) {
    platform::MappedView view;
    if (!mapFile(file, view)) return 103;
    auto block = std::make_unique<RuntimeControlBlock>();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::uint32_t round = 0;
    std::uint32_t sequence = 0;
    while (std::chrono::steady_clock::now() < end) {
        zemb::test::stampBlock(*block, ++round);
        sequence = publishControlBlock(view.data(), view.size(), *block, PitchAcknowledgementWrite::Copy);
    }
    writeResult(result, std::to_string(sequence) + " " + std::to_string(round));
    return 0;
}

int adopt(const char* file, const char* stop, const char* result) {
    platform::MappedView mapping;
    if (!mapFile(file, mapping)) return 103;
    const ObjectRuntimeView view = objectRuntimeView(mapping.data(), mapping.size());
    auto scratch = std::make_unique<RuntimeControlBlock>();
    std::uint32_t last = 1;  // odd: the first complete block is new
    std::uint64_t adopted = 0;
    std::uint64_t torn = 0;
    auto attempt = [&] {
        if (copyNewerRuntimePayload(view, last, *scratch) != RuntimeCopyOutcome::Copied) return;
        ++adopted;
        if (!zemb::test::stampOf(*scratch)) ++torn;
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (std::uint64_t i = 0; std::chrono::steady_clock::now() < limit; ++i) {
        attempt();
        if (i % 4096 == 0 && std::filesystem::exists(stop)) break;
    }
    for (int i = 0; i < 16; ++i) attempt();
    writeResult(result, std::to_string(last) + " " + std::to_string(adopted) + " " + std::to_string(torn));
    return torn == 0 ? 0 : 1;
}

int hangInOddWindow(const char* file, const char* ready) {
    platform::MappedView view;
    if (!mapFile(file, view)) return 103;
    auto block = std::make_unique<RuntimeControlBlock>();
    zemb::test::stampBlock(*block, 777);
    auto* sequence = reinterpret_cast<std::uint32_t*>(view.data() + 8);
    std::uint32_t start = platform::sharedLoad(sequence);
    start += start & 1u;
    platform::sharedExchange(sequence, start + 1);
    // Half the sections written, then the process stops here for good.
    platform::sharedWriteBytesRelease(view.data() + offsetof(RuntimeControlBlock, mainSections), &block->mainSections,
                                      1280);
    writeResult(ready, "ready");
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}

int hangInGainsWrite(const char* file, const char* ready) {
    platform::MappedView view;
    if (!mapFile(file, view)) return 103;
    auto* block = reinterpret_cast<PreparedAudioChannelBlock*>(view.data());
    const std::uint32_t found = platform::sharedLoad(&block->gainsSequence);
    if (platform::sharedCompareExchange(&block->gainsSequence, found + (found & 1u) + 1, found) != found) return 104;
    platform::sharedFillBytesRelease(&block->gains.entries, 0xFF, 40000);
    writeResult(ready, "ready");
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}

int verify(const char* endpointId, const char* moduleToken) {
    const ClassId endpointClass = *parseClassId("{1D128F47-C151-425E-A388-153D958BBD7E}");
    const std::uint64_t token = std::strtoull(moduleToken, nullptr, 10);
    VerificationSession session;
    const CandidateProbe probe = session.probeCandidate(endpointId, endpointClass, token);
    if (probe.result != 0) return 10 + probe.result;
    if (!session.attach(endpointId, endpointClass, token)) return 20;
    session.setState(2, 0, 0);
    session.setState(3, 0, 0);
    session.recordProcessing(480, true, 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "publish" && argc == 5) return publish(argv[2], std::atol(argv[3]), argv[4]);
    if (verb == "adopt" && argc == 5) return adopt(argv[2], argv[3], argv[4]);
    if (verb == "hang-odd" && argc == 4) return hangInOddWindow(argv[2], argv[3]);
    if (verb == "verify" && argc == 4) return verify(argv[2], argv[3]);
    if (verb == "hang-gains" && argc == 4) return hangInGainsWrite(argv[2], argv[3]);
    return 100;
}
