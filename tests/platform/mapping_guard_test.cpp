// Views of files that another process shortens, replaces or rewrites while they are mapped.
#include "platform/crash_signals.hpp"
#include "platform/mapping_guard.hpp"
#include "platform/shared_file.hpp"
#include "temporary_root.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace mapping_guard_cases {

using namespace platform;

class MappingGuardTest : public TemporaryRootTest {
protected:
    // A file of `bytes` bytes, each the low byte of its offset plus one (never zero).
    std::filesystem::path patternedFile(std::size_t bytes) {
        const auto path = folder() / "runtime.bin";
        EXPECT_TRUE(createSharedRuntimeFile(path, bytes));
        auto file = openSharedFile(path, MapAccess::ReadWrite).value();
        auto view = file.map(MapAccess::ReadWrite).value();
        for (std::size_t i = 0; i < bytes; ++i) view.data()[i] = static_cast<std::uint8_t>(i % 255 + 1);
        return path;
    }
    // What a process outside our layer does: open the path and set its length.
    static void truncateBehindOurBack(const std::filesystem::path& path, off_t bytes) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, bytes), 0);
        ::close(fd);
    }
    static std::uint8_t readVolatile(const std::uint8_t* at) { return *static_cast<const volatile std::uint8_t*>(at); }
};

TEST_F(MappingGuardTest, ShortenedFileReadsZerosAndIsMarkedUntilMappedAgain) {
    constexpr std::size_t kBytes = 3 * 4096;
    for (MapAccess access : {MapAccess::ReadOnly, MapAccess::ReadWrite}) {
        SCOPED_TRACE(access == MapAccess::ReadOnly ? "read-only view" : "read-write view");
        std::filesystem::remove(folder() / "runtime.bin");
        const auto path = patternedFile(kBytes);
        auto file = openSharedFile(path, access).value();
        auto view = file.map(access).value();
        EXPECT_FALSE(view.damaged());
        EXPECT_EQ(readVolatile(view.data() + 5000), 5000 % 255 + 1);

        truncateBehindOurBack(path, 100);
        // Past the new end: without the guard this read ends the process with SIGBUS.
        EXPECT_EQ(readVolatile(view.data() + 2 * 4096 + 7), 0);
        EXPECT_TRUE(view.damaged());
        // The whole view reads zeros, the first page too, so no header check can pass.
        EXPECT_EQ(readVolatile(view.data()), 0);
        if (access == MapAccess::ReadWrite) view.data()[kBytes - 1] = 9;  // goes nowhere, ends nothing
        EXPECT_EQ(std::filesystem::file_size(path), 100u);

        // Still shorter than the view: refused, still marked.
        EXPECT_EQ(file.remapInto(view).code, ERROR_INVALID_PARAMETER);
        EXPECT_TRUE(view.damaged());

        truncateBehindOurBack(path, kBytes);
        {
            auto writer = openSharedFile(path, MapAccess::ReadWrite).value();
            auto whole = writer.map(MapAccess::ReadWrite).value();
            whole.data()[0] = 0x54;
            whole.data()[kBytes - 1] = 0x51;
        }
        const std::uint8_t* before = view.data();
        ASSERT_TRUE(file.remapInto(view));
        EXPECT_EQ(view.data(), before);  // every pointer into the view stays good
        EXPECT_FALSE(view.damaged());
        EXPECT_EQ(readVolatile(view.data()), 0x54);
        EXPECT_EQ(readVolatile(view.data() + kBytes - 1), 0x51);
    }
}

TEST_F(MappingGuardTest, ReplacedFileIsFollowedThroughItsNewIdentity) {
    const auto path = patternedFile(4096);
    auto file = openSharedFile(path, MapAccess::ReadOnly).value();
    auto view = file.map(MapAccess::ReadOnly).value();
    const FileIdentity mapped = file.identity().value();
    EXPECT_EQ(fileIdentity(path).value(), mapped);

    // Replaced by a rename: the view keeps the old file and nothing faults.
    const auto replacement = folder() / "replacement.bin";
    ASSERT_TRUE(createSharedRuntimeFile(replacement, 8192));
    std::filesystem::rename(replacement, path);
    EXPECT_EQ(readVolatile(view.data() + 10), 11);
    EXPECT_FALSE(view.damaged());
    EXPECT_NE(fileIdentity(path).value(), mapped);

    auto now = openSharedFile(path, MapAccess::ReadOnly).value();
    ASSERT_TRUE(now.remapInto(view));
    EXPECT_EQ(readVolatile(view.data() + 10), 0);
    EXPECT_EQ(now.identity().value(), fileIdentity(path).value());
    EXPECT_EQ(fileIdentity(folder() / "missing.bin").code(), ERROR_FILE_NOT_FOUND);
}

TEST_F(MappingGuardTest, ReaderSurvivesAShorteningLoopAndSeesOnlyTheFileOrZeros) {
    constexpr std::size_t kBytes = 4 * 4096;
    constexpr int kRounds = 200;
    const auto path = patternedFile(kBytes);
    auto file = openSharedFile(path, MapAccess::ReadWrite).value();
    auto view = file.map(MapAccess::ReadWrite).value();

    // Each round the vandal shortens the file and waits until the reader has read it so, then
    // restores the length and waits until the reader has mapped it again: every round meets the
    // reader, on one core or many.
    enum Phase { Whole, Short, ReadShort, Restored };
    std::atomic<int> phase{Whole};
    std::atomic<bool> stop{false};
    const auto await = [&](int wanted) {
        while (phase.load() != wanted && !stop.load()) std::this_thread::yield();
    };
    std::thread vandal([&] {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        for (int round = 0; round < kRounds && !stop.load(); ++round) {
            (void)::ftruncate(fd, static_cast<off_t>(round % 3) * 4096);
            phase.store(Short);
            await(ReadShort);
            (void)::ftruncate(fd, kBytes);
            phase.store(Restored);
            await(Whole);
        }
        ::close(fd);
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int damagedRounds = 0, remaps = 0;
    bool onlyFileOrZeros = true;
    const auto readAll = [&] {
        for (std::size_t at = 0; at < kBytes; at += 1021) {
            const std::uint8_t seen = readVolatile(view.data() + at);
            // The tail of a file shortened and grown back reads zeros; the pattern is never wrong.
            onlyFileOrZeros = onlyFileOrZeros && (seen == 0 || seen == at % 255 + 1);
            view.data()[at] = seen;
        }
    };
    while (remaps < kRounds && std::chrono::steady_clock::now() < until) {
        const int now = phase.load();
        if (now == Short) {
            readAll();  // past the new end: a bus error without the guard
            damagedRounds += view.damaged() ? 1 : 0;
            phase.store(ReadShort);
        } else if (now == Restored) {
            if (view.damaged() && file.remapInto(view)) ++remaps;
            readAll();
            phase.store(Whole);
        } else {
            std::this_thread::yield();
        }
    }
    stop.store(true);
    vandal.join();
    EXPECT_TRUE(onlyFileOrZeros);
    EXPECT_EQ(damagedRounds, kRounds);
    EXPECT_EQ(remaps, kRounds);
    EXPECT_FALSE(view.damaged());
}

// A bus error that is not in a guarded view is not ours to swallow.
TEST_F(MappingGuardTest, FaultOutsideGuardedViewsStillEndsTheProcess) {
    const auto path = patternedFile(2 * 4096);
    auto guarded = openSharedFile(path, MapAccess::ReadOnly).value();
    auto view = guarded.map(MapAccess::ReadOnly).value();  // the handler is installed
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* raw = ::mmap(nullptr, 2 * 4096, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(raw, MAP_FAILED);
    EXPECT_DEATH(
        {
            truncateBehindOurBack(path, 0);
            (void)readVolatile(static_cast<const std::uint8_t*>(raw) + 4096);
        },
        "");
    ::munmap(raw, 2 * 4096);
}

// The crash reporter replaces the process's fault handlers after the guard was installed; a
// fault in a guarded view is still repaired, not reported as a crash.
TEST_F(MappingGuardTest, CrashReporterInstalledLaterLeavesRepairsToTheGuard) {
    const auto path = patternedFile(2 * 4096);
    EXPECT_EXIT(
        {
            auto file = openSharedFile(path, MapAccess::ReadOnly).value();
            auto view = file.map(MapAccess::ReadOnly).value();
            setUnhandledFaultFilter([](ExceptionPointers*) { ::_exit(3); });
            truncateBehindOurBack(path, 0);
            const int seen = readVolatile(view.data() + 4096);
            ::_exit(seen == 0 && view.damaged() ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace mapping_guard_cases
