// The one pruning pass of a run: a program closed within the first minute never prunes, and a
// pass says in one line what it removed (nothing when it removed nothing).
#include "runtime_prune_task.hpp"

#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <thread>

namespace zemb {
namespace runtime_prune_task_test_cases {

// From here on this process gets EAGAIN for every new thread, as from a system at its thread
// limit; other clones (the death test's own) still pass.
bool refuseNewThreads() {
    constexpr unsigned kNr = offsetof(seccomp_data, nr);
    constexpr unsigned kFlagsLow = offsetof(seccomp_data, args);  // little-endian: low word first
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNr),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlagsLow),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

}  // namespace runtime_prune_task_test_cases

namespace {

TEST(RuntimePruneTask, AStopWithinTheWaitEndsItWithoutPruningAndAPassSaysWhatItRemoved) {
    bool ran = false;
    {
        std::jthread task([&](std::stop_token stop) {
            runRuntimePruneTask(stop, std::chrono::hours(1), [&](const std::function<bool()>&) {
                ran = true;
                return PruneResult{};
            });
        });
    }  // stopped and joined at once
    EXPECT_FALSE(ran);
    std::jthread task([&](std::stop_token stop) {
        runRuntimePruneTask(stop, std::chrono::milliseconds(1), [&](const std::function<bool()>& stopNow) {
            ran = !stopNow();
            return PruneResult{false, 3, 1572864};
        });
    });
    task.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(runtimePruneLine({false, 3, 1572864}), "Tallomir runtime prune: 3 files, 1.5 MB");
    EXPECT_EQ(runtimePruneLine({false, 0, 0}), "");
    EXPECT_EQ(runtimePruneLine({true, 0, 0}), "Tallomir runtime prune skipped: a control file was busy or unreadable");
}

TEST(RuntimePruneTaskDeathTest, ARefusedThreadLeavesNoPruningAndGoesOn) {
    EXPECT_EXIT(
        {
            if (!runtime_prune_task_test_cases::refuseNewThreads()) _exit(2);
            const std::jthread task = startRuntimePruneThread(
                std::chrono::milliseconds(1), [](const std::function<bool()>&) { return PruneResult{}; });
            _exit(task.joinable() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zemb
