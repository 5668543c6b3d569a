// Two processes on one runtime control file, each built from the one header: a writer
// publishing changed blocks as fast as it can and a reader adopting with the object's copy. The
// reader never adopts a torn block and ends on the writer's last sequence. A writer killed
// inside its odd window is repaired by the next publication.
#include "tallomir/windows/prepared_audio_channel.hpp"
#include "tallomir/windows/runtime_control_object.hpp"
#include "tallomir/windows/runtime_control_writer.hpp"

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "runtime_fixtures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>

using namespace tallomir::windows;

namespace {

class RuntimeProcessesTest : public zemb::test::RuntimeRootTest {
protected:
    platform::ChildProcess startHelper(std::vector<std::string> arguments) {
        auto child = platform::spawnProcess({.program = RUNTIME_TEST_HELPER, .arguments = std::move(arguments)});
        EXPECT_TRUE(child);
        return std::move(*child);
    }

    std::string readResult(const std::filesystem::path& file) {
        auto text = platform::readFile(file);
        return text ? *text : std::string{};
    }

    // Starts a helper that stops inside a write, waits until it says so, and kills it there.
    void killInsideWrite(const std::string& verb, const std::filesystem::path& file) {
        const auto ready = path("ready-" + verb);
        auto writer = startHelper({verb, file.string(), ready.string()});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline) {
            ASSERT_FALSE(writer.exitStatus()) << "the writer ended before its write";
            writer.wait(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(std::filesystem::exists(ready));
        ASSERT_TRUE(writer.kill().ok());
        ASSERT_TRUE(writer.waitForExit());
    }

    // Stamped with round 0, so that a reader that starts first adopts a whole block too.
    std::filesystem::path freshRuntimeFile() {
        RuntimeControlBlock block = initRuntimeControlBlock();
        zemb::test::stampBlock(block, 0);
        return makeRuntimeFile("endpoint.bin", kRuntimeFileBytes, &block);
    }
};

}  // namespace

TEST_F(RuntimeProcessesTest, ReaderNeverAdoptsATornBlockAndReachesTheNewestSequence) {
    const auto file = freshRuntimeFile();
    const auto stop = path("stop");
    auto reader = startHelper({"adopt", file.string(), stop.string(), path("reader").string()});
    auto writer = startHelper({"publish", file.string(), "3000", path("writer").string()});

    const auto written = writer.waitForExit();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->exitCode, 0);
    ASSERT_TRUE(platform::replaceFileAtomically(stop, "stop").ok());
    const auto read = reader.waitForExit();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->exitCode, 0) << "the reader adopted a torn block";

    std::istringstream writerResult(readResult(path("writer")));
    std::istringstream readerResult(readResult(path("reader")));
    std::uint32_t finalSequence = 0, rounds = 0, lastAdopted = 0;
    std::uint64_t adopted = 0, torn = 0;
    writerResult >> finalSequence >> rounds;
    readerResult >> lastAdopted >> adopted >> torn;
    EXPECT_GT(rounds, 1000u);
    EXPECT_EQ(finalSequence, 2 * rounds);
    EXPECT_EQ(lastAdopted, finalSequence);
    EXPECT_GT(adopted, 1u);
    EXPECT_EQ(torn, 0u);
}

TEST_F(RuntimeProcessesTest, WriterKilledInsideTheOddWindowIsRepairedByTheNextPublication) {
    const auto file = freshRuntimeFile();
    auto view = mapWhole(file);
    RuntimeControlBlock block = initRuntimeControlBlock();
    zemb::test::stampBlock(block, 5);
    ASSERT_EQ(publishControlBlock(view.data(), view.size(), block, PitchAcknowledgementWrite::Copy), 2u);
    const ObjectRuntimeView object = objectRuntimeView(view.data(), view.size());
    auto scratch = std::make_unique<RuntimeControlBlock>();
    std::uint32_t last = 1;
    ASSERT_EQ(copyNewerRuntimePayload(object, last, *scratch), RuntimeCopyOutcome::Copied);

    killInsideWrite("hang-odd", file);

    // The half-written block stays invisible.
    EXPECT_EQ(reinterpret_cast<std::uint32_t*>(view.data())[2], 3u);
    EXPECT_EQ(copyNewerRuntimePayload(object, last, *scratch), RuntimeCopyOutcome::NothingNew);
    EXPECT_EQ(zemb::test::stampOf(*scratch), 5u);

    zemb::test::stampBlock(block, 6);
    EXPECT_EQ(publishControlBlock(view.data(), view.size(), block, PitchAcknowledgementWrite::Copy), 6u);
    ASSERT_EQ(copyNewerRuntimePayload(object, last, *scratch), RuntimeCopyOutcome::Copied);
    EXPECT_EQ(zemb::test::stampOf(*scratch), 6u);
}

TEST_F(RuntimeProcessesTest, ChannelSectionOfAWriterKilledMidWriteRecovers) {
    const auto file = makeRuntimeFile("channel.bin", kPreparedAudioChannelBytes);
    auto view = mapWhole(file);
    PreparedAudioChannel channel(view.data());
    channel.init();
    auto gains = std::make_unique<PreparedAudioGainsRecord>();
    gains->graphId[0] = 1;
    gains->count = 1;
    gains->entries[0].sourceKey[0] = 7;
    gains->entries[0].gain = 0.5f;
    ASSERT_TRUE(channel.writeGains(*gains));

    killInsideWrite("hang-gains", file);

    auto copy = std::make_unique<PreparedAudioGainsRecord>();
    EXPECT_EQ(channel.readGains(0, *copy), PreparedAudioControlReadResult::Busy);
    // The next writer steps over the dead writer's word instead of refusing for ever.
    gains->entries[0].gain = 0.25f;
    ASSERT_TRUE(channel.writeGains(*gains));
    EXPECT_EQ(gains->generation, 2u);
    ASSERT_EQ(channel.readGains(1, *copy), PreparedAudioControlReadResult::Read);
    EXPECT_EQ(copy->entries[0].gain, 0.25f);
    EXPECT_EQ(copy->entries[1].gain, 1.0f);  // the dead writer's half record is gone
}
