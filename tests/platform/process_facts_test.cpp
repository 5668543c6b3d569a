#include "platform/process_facts.hpp"

#include "platform/clock.hpp"
#include "temporary_root.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

using namespace platform;

class ProcessFacts : public TemporaryRootTest {};

TEST_F(ProcessFacts, CreationTimeIsTheSameSeenFromParentAndChild) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    const auto before = systemTimeAsFileTime();
    auto child = spawnProcess(
        {.program = PLATFORM_TEST_HELPER, .arguments = {"print-creation-time"}, .descriptors = {{1, pipeEnds[1]}}});
    ASSERT_TRUE(child);
    ::close(pipeEnds[1]);
    // The parent reads it before reaping the child, so /proc still has the process.
    std::string text;
    char buffer[64];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(pipeEnds[0]);
    const auto seenByChild = std::stoull(text);
    const auto seenByParent = processCreationTime(child->pid());
    EXPECT_EQ(child->waitForExit()->exitCode, 0);
    ASSERT_TRUE(seenByParent);
    EXPECT_EQ(seenByParent.value(), seenByChild);
    // Never before the real start, and no later than the end of its clock tick.
    EXPECT_LE(before, seenByChild);
    EXPECT_LE(seenByChild, systemTimeAsFileTime() + 100'000ull);
    EXPECT_EQ(processCreationTime(0).code(), ERROR_INVALID_PARAMETER);
}

// Processes started one after the other are ordered by their creation times, even within one of
// the kernel's 10 ms start ticks: a restarted service is told from the one it replaced.
TEST_F(ProcessFacts, ProcessesStartedOneAfterTheOtherAreOrdered) {
    std::vector<ChildProcess> children;
    std::vector<std::uint64_t> created;
    for (int i = 0; i < 6; ++i) {
        auto child = spawnProcess({.program = "/bin/sleep", .arguments = {"5"}});
        ASSERT_TRUE(child);
        created.push_back(processCreationTime(child->pid()).value());
        children.push_back(std::move(*child));
    }
    for (std::size_t i = 1; i < created.size(); ++i) EXPECT_LT(created[i - 1], created[i]) << i;
    for (auto& child : children) {
        EXPECT_TRUE(terminateProcess(child.pid()));
        child.waitForExit();
    }
}

TEST_F(ProcessFacts, SnapshotListsThisProcessAndModulesComeFromItsMaps) {
    auto entries = snapshotProcesses(false);
    auto self = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.pid == currentProcessId(); });
    ASSERT_NE(self, entries.end());
    EXPECT_EQ(self->name, "test_platform");
    EXPECT_EQ(self->session, static_cast<std::uint32_t>(::getuid()));

    auto modules = processModules(currentProcessId());
    ASSERT_TRUE(modules);
    EXPECT_EQ(modules->front().filename(), "test_platform");
    EXPECT_TRUE(std::any_of(modules->begin(), modules->end(),
                            [](const auto& path) { return path.filename().string().starts_with("libc.so"); }));
    EXPECT_EQ(processModules(0).code(), ERROR_INVALID_PARAMETER);
}

}  // namespace
