/*
 * Runs a real helper program, PLATFORM_TEST_HELPER, to check how processes are started, waited
 * for, killed and looked up. Its first argument picks what it does, and the test reads the answer
 * from the exit code, the ending signal or the text it prints. One pair of helpers only starts it;
 * a third also gives it a pipe as descriptor 1 and collects the text before waiting for the exit.
 * The remaining cases compare the calling process's ids and thread priorities with what the system
 * reports.
 */
#include "platform/clock.hpp"
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace {

using namespace platform;
using namespace std::chrono_literals;

ChildProcess startWith(SpawnOptions options) {
    options.program = PLATFORM_TEST_HELPER;
    auto child = spawnProcess(options);
    EXPECT_TRUE(child) << child.status().message;
    // EXPECT does not leave the function, so a failed spawn still has to return something: an
    // empty ChildProcess.
    return child ? std::move(*child) : ChildProcess();
}

ChildProcess start(std::vector<std::string> arguments) { return startWith({.arguments = std::move(arguments)}); }

// Runs the helper with its standard output going into a pipe, and returns what it wrote.
std::string output(SpawnOptions options) {
    int pipeEnds[2];
    EXPECT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    // The pair is the number in the child, then the descriptor here: the child's standard output
    // becomes the pipe.
    options.descriptors.push_back({1, pipeEnds[1]});
    auto child = startWith(std::move(options));
    ::close(pipeEnds[1]);
    std::string text;
    char buffer[256];
    // Read returns 0 only once no write end is open, which is why the parent closed its own first.
    // Reading before the wait also keeps a child from blocking on a full pipe.
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(pipeEnds[0]);
    EXPECT_EQ(child.waitForExit()->exitCode, 0);
    return text;
}

TEST(ThisProcess, IdsAreTheHostOnes) {
    EXPECT_EQ(currentProcessId(), static_cast<ProcessId>(::getpid()));
    std::uint32_t other = 0;
    std::thread([&] { other = currentThreadId(); }).join();
    EXPECT_NE(other, currentThreadId());
    EXPECT_EQ(currentThreadId(), currentProcessId());  // the main thread's id is the process id
    // The program this case is built into (the ThreadSanitizer build has one of its own), as it
    // was started.
    EXPECT_EQ(currentExecutablePath().value().filename(), program_invocation_short_name);
}

TEST(ThisProcess, ABelowNormalThreadIsNicerThanTheProcessAndLeavesTheOthersAlone) {
    const int processNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    // Outside the nice range of -20 to 19, so a worker that never stored its value cannot pass.
    int workerNice = -100;
    std::thread worker([&] {
        EXPECT_TRUE(setCurrentThreadBelowNormalPriority());
        workerNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    });
    worker.join();
    // Nice stops at 19: a process at 0 gives a worker at 1, one at 19 gives 19.
    EXPECT_EQ(workerNice, std::min(processNice + 1, 19));
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), processNice);
}

TEST(Spawn, ExitCodesAndTerminatingSignals) {
    auto exits = start({"exit", "7"});
    auto crashes = start({"crash"});
    const auto exited = exits.waitForExit();
    ASSERT_TRUE(exited);
    EXPECT_TRUE(exited->exitedNormally());
    EXPECT_EQ(exited->exitCode, 7);
    const auto crashed = crashes.waitForExit();
    ASSERT_TRUE(crashed);
    EXPECT_FALSE(crashed->exitedNormally());
    EXPECT_EQ(crashed->signal, SIGABRT);
}

TEST(Spawn, WaitTimesOutThenKillEndsTheChild) {
    auto sleeper = start({"sleep", "20000"});
    EXPECT_EQ(sleeper.wait(50ms).value(), WaitResult::TimedOut);
    // A wait that times out is a plain result, not an error, and leaves no exit status behind.
    EXPECT_FALSE(sleeper.exitStatus());
    EXPECT_TRUE(isProcessAlive(sleeper.pid()));

    ASSERT_TRUE(sleeper.kill());
    EXPECT_EQ(sleeper.wait(60s).value(), WaitResult::Ended);  // a loaded machine may be slow to end it
    EXPECT_EQ(sleeper.exitStatus()->signal, SIGKILL);
    EXPECT_FALSE(isProcessAlive(sleeper.pid()));
}

TEST(Spawn, MissingProgramFailsLikeCreateProcess) {
    // A missing folder on the way gives the path error; a missing last name in an existing folder
    // gives the file error.
    EXPECT_EQ(spawnProcess({.program = "/nonexistent/program"}).code(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(spawnProcess({.program = "/tmp/no-such-program"}).code(), ERROR_FILE_NOT_FOUND);
}

TEST(Spawn, ArgumentsReachTheChildUnchangedWithoutAShell) {
    // A shell would expand these; the child must see the text as given.
    EXPECT_EQ(output({.arguments = {"print-env", "HOME; echo $PATH"}}), "<unset>");
}

TEST(Spawn, EnvironmentChangesAndWorkingFolderApply) {
    EXPECT_EQ(output({.arguments = {"print-env", "ZEMB_SPAWN_TEST"}, .environment = {{"ZEMB_SPAWN_TEST", "value 1"}}}),
              "value 1");
    ::setenv("ZEMB_SPAWN_TEST", "inherited", 1);
    EXPECT_EQ(output({.arguments = {"print-env", "ZEMB_SPAWN_TEST"}}), "inherited");
    // An entry with nullopt removes the variable for the child, although the parent still has it
    // set.
    EXPECT_EQ(
        output({.arguments = {"print-env", "ZEMB_SPAWN_TEST"}, .environment = {{"ZEMB_SPAWN_TEST", std::nullopt}}}),
        "<unset>");
    ::unsetenv("ZEMB_SPAWN_TEST");
    EXPECT_EQ(output({.arguments = {"print-cwd"}, .workingFolder = "/proc"}), "/proc");
}

TEST(Spawn, OnlyListedDescriptorsAreInherited) {
    const int inheritable = ::open("/dev/null", O_RDONLY);  // no close-on-exec: would leak by default
    // Numbers 0 to 2 are the standard streams, which would blur the check.
    ASSERT_GE(inheritable, 3);
    auto notListed = startWith({.arguments = {"is-open", std::to_string(inheritable)}});
    EXPECT_EQ(notListed.waitForExit()->exitCode, 1);
    // The same open file arrives under another number, 9; the helper exits with 0 when the
    // descriptor is open and 1 when not.
    auto listed = startWith({.arguments = {"is-open", "9"}, .descriptors = {{9, inheritable}}});
    EXPECT_EQ(listed.waitForExit()->exitCode, 0);
    ::close(inheritable);
}

TEST(Spawn, ChildReadsTheSamePerformanceCounter) {
    const auto before = performanceCounter();
    const auto childReading = std::stoll(output({.arguments = {"print-counter"}}));
    const auto after = performanceCounter();
    EXPECT_GE(childReading, before);
    EXPECT_LE(childReading, after);
}

TEST(ProcessQueries, ImagePathAndProcessList) {
    auto sleeper = start({"sleep", "20000"});
    const auto image = processImagePath(sleeper.pid());
    ASSERT_TRUE(image);
    EXPECT_EQ(*image, std::filesystem::canonical(PLATFORM_TEST_HELPER));

    const auto list = listProcesses();
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const ProcessEntry& e) { return e.pid == sleeper.pid(); });
    ASSERT_NE(found, list.end());
    EXPECT_EQ(found->name, "platform_test_helper");
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; }));
    sleeper.kill();
    sleeper.waitForExit();

    // Once the child is reaped its id names no process, so the query is refused.
    EXPECT_EQ(processImagePath(sleeper.pid()).code(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(isProcessAlive(0));
}

}  // namespace
