// Duplex pipes to a child: both directions, reads that wait no longer than asked, and a child
// that has gone reported as a broken pipe instead of a signal.
#include <gtest/gtest.h>

#include "platform/pipes.hpp"
#include "platform/process.hpp"

#include <chrono>
#include <string>

namespace platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Reads until `expected` bytes arrived or a read ends the pipe; each read waits on the pipe.
std::string readAtLeast(PipeEnd& end, std::size_t expected) {
    std::string got;
    for (int reads = 0; got.size() < expected && reads < 1000; ++reads) {
        if (!end.readSome(got, seconds(10))) break;
    }
    return got;
}

TEST(Pipes, BytesTravelBothWaysAndAnEmptyPipeAnswersInTime) {
    auto pipe = createDuplexPipe();
    ASSERT_TRUE(pipe) << pipe.status().message;
    std::string got;
    auto none = pipe->ours.readSome(got, milliseconds(0));
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);

    ASSERT_EQ(*pipe->ours.writeSome("to the child\n"), 13u);
    EXPECT_EQ(readAtLeast(pipe->theirs, 13), "to the child\n");
    ASSERT_EQ(*pipe->theirs.writeSome("back"), 4u);
    EXPECT_EQ(readAtLeast(pipe->ours, 4), "back");
}

TEST(Pipes, AClosedOtherEndIsABrokenPipe) {
    auto pipe = createDuplexPipe();
    ASSERT_TRUE(pipe);
    ASSERT_TRUE(pipe->theirs.writeSome("last words"));
    pipe->theirs.close();

    std::string got;
    auto first = pipe->ours.readSome(got, seconds(10));
    ASSERT_TRUE(first);  // what was sent before the close still arrives
    EXPECT_EQ(got, "last words");
    auto ended = pipe->ours.readSome(got, seconds(10));
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.code(), ERROR_BROKEN_PIPE);

    // Writing to it fails instead of raising SIGPIPE, which would end this process.
    auto written = pipe->ours.writeSome("anyone?");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.code(), ERROR_BROKEN_PIPE);
}

TEST(Pipes, AChildTalksOverItsEndAndItsExitEndsThePipe) {
    auto pipe = createDuplexPipe();
    ASSERT_TRUE(pipe);
    SpawnOptions options;
    options.program = "/bin/cat";  // echoes its standard input to its standard output
    options.descriptors = {{0, pipe->theirs.descriptor()}, {1, pipe->theirs.descriptor()}};
    auto child = spawnProcess(options);
    ASSERT_TRUE(child) << child.status().message;
    pipe->theirs.close();

    ASSERT_EQ(*pipe->ours.writeSome("echo me\n"), 8u);
    EXPECT_EQ(readAtLeast(pipe->ours, 8), "echo me\n");

    ASSERT_TRUE(child->kill());
    ASSERT_TRUE(child->waitForExit());
    std::string rest;
    auto ended = pipe->ours.readSome(rest, seconds(10));
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.code(), ERROR_BROKEN_PIPE);
}

}  // namespace
}  // namespace platform
