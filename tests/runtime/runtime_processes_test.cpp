// Two processes on one runtime control file, each built from the one header: a writer
// publishing changed blocks as fast as it can and a reader adopting with the object's copy. The
// reader never adopts a torn block and ends on the writer's last sequence. A writer killed
// inside its odd window is repaired by the next publication.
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

    std::filesystem::path freshRuntimeFile() {
        const RuntimeControlBlock block = initRuntimeControlBlock();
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

    const auto ready = path("ready");
    auto writer = startHelper({"hang-odd", file.string(), ready.string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline) {
        ASSERT_FALSE(writer.exitStatus()) << "the writer ended before its odd window";
        writer.wait(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(std::filesystem::exists(ready));
    ASSERT_TRUE(writer.kill().ok());
    ASSERT_TRUE(writer.waitForExit());

    // The half-written block stays invisible.
    EXPECT_EQ(reinterpret_cast<std::uint32_t*>(view.data())[2], 3u);
    EXPECT_EQ(copyNewerRuntimePayload(object, last, *scratch), RuntimeCopyOutcome::NothingNew);
    EXPECT_EQ(zemb::test::stampOf(*scratch), 5u);

    zemb::test::stampBlock(block, 6);
    EXPECT_EQ(publishControlBlock(view.data(), view.size(), block, PitchAcknowledgementWrite::Copy), 6u);
    ASSERT_EQ(copyNewerRuntimePayload(object, last, *scratch), RuntimeCopyOutcome::Copied);
    EXPECT_EQ(zemb::test::stampOf(*scratch), 6u);
}
