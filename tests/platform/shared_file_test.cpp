#include "platform/shared_file.hpp"

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/security.hpp"
#include "temporary_root.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace platform;

class SharedFileTest : public TemporaryRootTest {};

TEST_F(SharedFileTest, CreatesZeroFilledFileOfExactSizeWithParents) {
    const auto path = folder() / "a" / "b" / "runtime.bin";
    ASSERT_TRUE(createSharedRuntimeFile(path, 278560));
    EXPECT_EQ(std::filesystem::file_size(path), 278560u);
    auto bytes = readFile(path).value();
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; }));
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST_F(SharedFileTest, DescriptorIsAppliedToANewFile) {
    const auto path = folder() / "runtime.bin";
    const char* sddl = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;BU)";
    EXPECT_EQ(createSharedRuntimeFile(path, 4096, "D:P(A;;GA;;;XX)").code, ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(createSharedRuntimeFile(path, 4096, sddl));
    EXPECT_EQ(printSddl(fileSecurity(path).value()), sddl);
}

TEST_F(SharedFileTest, ExistingFileOfSameSizeIsKeptAndOtherSizeRefused) {
    const auto path = folder() / "runtime.bin";
    ASSERT_TRUE(createSharedRuntimeFile(path, 4096));
    {
        auto file = openSharedFile(path, MapAccess::ReadWrite).value();
        auto view = file.map(MapAccess::ReadWrite).value();
        view.data()[10] = 0x5A;
    }
    EXPECT_TRUE(createSharedRuntimeFile(path, 4096));
    EXPECT_EQ(readFile(path).value()[10], 0x5A);
    EXPECT_EQ(createSharedRuntimeFile(path, 8192).code, ERROR_ALREADY_EXISTS);
    EXPECT_EQ(std::filesystem::file_size(path), 4096u);
    EXPECT_EQ(createSharedRuntimeFile(path, 0).code, ERROR_INVALID_PARAMETER);
}

TEST_F(SharedFileTest, MapsAllOrAPrefixAndRefusesBadRequests) {
    const auto path = folder() / "runtime.bin";
    EXPECT_EQ(openSharedFile(path, MapAccess::ReadOnly).code(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(openSharedFile(folder() / "none" / "x", MapAccess::ReadOnly).code(), ERROR_PATH_NOT_FOUND);
    ASSERT_TRUE(createSharedRuntimeFile(path, 16384));

    auto writable = openSharedFile(path, MapAccess::ReadWrite).value();
    auto whole = writable.map(MapAccess::ReadWrite).value();
    EXPECT_EQ(whole.size(), 16384u);
    auto readOnlyFile = openSharedFile(path, MapAccess::ReadOnly).value();
    auto prefix = readOnlyFile.map(MapAccess::ReadOnly, 100).value();
    EXPECT_EQ(prefix.size(), 100u);

    std::memcpy(whole.data(), "TREQ", 4);
    EXPECT_EQ(std::memcmp(prefix.data(), "TREQ", 4), 0);  // one file, two views

    EXPECT_EQ(readOnlyFile.map(MapAccess::ReadWrite).code(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(writable.map(MapAccess::ReadOnly, 16385).code(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(writable.grow(100).code, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(readOnlyFile.grow(20000).code, ERROR_ACCESS_DENIED);

    ASSERT_TRUE(whole.flush());
    ASSERT_TRUE(writable.flush());
    EXPECT_EQ(readFile(path).value().substr(0, 4), "TREQ");
}

TEST_F(SharedFileTest, GrowingAndMappingAgainKeepsTheOldViewValid) {
    const auto path = folder() / "runtime.bin";
    ASSERT_TRUE(createSharedRuntimeFile(path, 13504));
    auto file = openSharedFile(path, MapAccess::ReadWrite).value();
    auto oldView = file.map(MapAccess::ReadWrite).value();
    auto* oldWord = reinterpret_cast<std::uint32_t*>(oldView.data() + 8);

    ASSERT_TRUE(file.grow(278560));
    auto newView = file.map(MapAccess::ReadWrite).value();
    EXPECT_EQ(newView.size(), 278560u);
    auto* newWord = reinterpret_cast<std::uint32_t*>(newView.data() + 8);

    sharedStore(newWord, 7u);
    EXPECT_EQ(sharedLoad(oldWord), 7u);  // the old view still reads the file
    sharedStore(oldWord, 9u);
    EXPECT_EQ(sharedLoad(newWord), 9u);
    newView.data()[278559] = 1;  // the grown tail is writable
    EXPECT_EQ(std::filesystem::file_size(path), 278560u);
}

TEST(SharedWords, InterlockedOperationsReturnWhatTheWordHeld) {
    alignas(8) std::uint32_t word32 = 5;
    alignas(8) std::int64_t word64 = -1;
    EXPECT_EQ(sharedExchange(&word32, 6u), 5u);
    EXPECT_EQ(sharedCompareExchange(&word32, 8u, 7u), 6u);  // no match: unchanged
    EXPECT_EQ(word32, 6u);
    EXPECT_EQ(sharedCompareExchange(&word32, 8u, 6u), 6u);
    EXPECT_EQ(sharedLoad(&word32), 8u);
    EXPECT_EQ(sharedFetchAdd(&word64, std::int64_t{3}), -1);
    EXPECT_EQ(sharedLoad(&word64), 2);
    sharedStore(&word64, std::int64_t{1} << 40);
    EXPECT_EQ(word64, std::int64_t{1} << 40);
}

TEST_F(SharedFileTest, SeqlockReaderInAnotherProcessNeverAcceptsATornCopy) {
    const auto path = folder() / "seqlock.bin";
    ASSERT_TRUE(createSharedRuntimeFile(path, 4096));
    auto reader = spawnProcess({.program = PLATFORM_TEST_HELPER, .arguments = {"seqlock-read", path.string()}});
    ASSERT_TRUE(reader);
    auto writer =
        spawnProcess({.program = PLATFORM_TEST_HELPER, .arguments = {"seqlock-write", path.string(), "200000"}});
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->waitForExit()->exitCode, 0);
    EXPECT_EQ(reader->waitForExit()->exitCode, 0);  // 1: torn copy accepted, 2: nothing accepted
}

// The same exchange between two threads of this process, where ThreadSanitizer sees every
// access: the payload's orders must be visible to it, or it reports the copies as races.
TEST_F(SharedFileTest, SeqlockReaderInAnotherThreadNeverAcceptsATornCopy) {
    struct Block {
        std::uint32_t sequence;
        std::uint32_t done;
        std::uint64_t payload[8];
    };
    const auto path = folder() / "seqlock-threads.bin";
    ASSERT_TRUE(createSharedRuntimeFile(path, 4096));
    auto view = openSharedFile(path, MapAccess::ReadWrite).value().map(MapAccess::ReadWrite).value();
    auto* block = reinterpret_cast<Block*>(view.data());
    std::thread writer([block] {
        for (std::uint64_t round = 1; round <= 20000; ++round) {
            const std::uint32_t sequence = sharedLoad(&block->sequence);
            sharedStore(&block->sequence, sequence + 1);
            for (auto& word : block->payload) sharedWriteRelease(&word, round);
            sharedStore(&block->sequence, sequence + 2);
        }
        sharedStore(&block->done, 1u);
    });
    bool torn = false;
    for (bool last = false; !last;) {
        last = sharedLoad(&block->done) != 0;  // one more copy after the writer ends
        const std::uint32_t before = sharedLoad(&block->sequence);
        if (before & 1) continue;
        std::uint64_t copy[8];
        for (int i = 0; i < 8; ++i) copy[i] = sharedReadAcquire(&block->payload[i]);
        if (sharedLoad(&block->sequence) != before) continue;
        for (std::uint64_t word : copy) torn = torn || word != copy[0];
    }
    writer.join();
    EXPECT_FALSE(torn);
    EXPECT_EQ(sharedReadAcquire(&block->payload[7]), 20000u);
}

// Record copies at every start and length a record's fields can have: exactly the span is
// written, filled or read, whatever the alignment.
TEST(SharedRecordCopies, EveryAlignmentAndLengthCopiesExactlyTheSpan) {
    alignas(8) std::uint8_t shared[64];
    std::uint8_t source[40];
    for (std::size_t i = 0; i < sizeof(source); ++i) source[i] = static_cast<std::uint8_t>(i + 1);
    for (std::size_t start = 0; start < 9; ++start) {
        for (std::size_t length = 0; length <= 33; ++length) {
            SCOPED_TRACE("start " + std::to_string(start) + ", length " + std::to_string(length));
            std::memset(shared, 0xEE, sizeof(shared));
            sharedWriteBytesRelease(shared + start, source, length);
            EXPECT_EQ(std::memcmp(shared + start, source, length), 0);
            EXPECT_TRUE(std::all_of(shared, shared + start, [](std::uint8_t b) { return b == 0xEE; }));
            EXPECT_TRUE(std::all_of(shared + start + length, shared + sizeof(shared),
                                    [](std::uint8_t b) { return b == 0xEE; }));

            std::uint8_t copy[41];
            std::memset(copy, 0x11, sizeof(copy));
            sharedReadBytesAcquire(copy + 1, shared + start, length);  // an unaligned private side
            EXPECT_EQ(std::memcmp(copy + 1, source, length), 0);
            EXPECT_EQ(copy[0], 0x11);
            EXPECT_EQ(copy[length + 1], 0x11);

            sharedFillBytesRelease(shared + start, 0x5A, length);
            EXPECT_TRUE(std::all_of(shared + start, shared + start + length, [](std::uint8_t b) { return b == 0x5A; }));
            EXPECT_TRUE(std::all_of(shared + start + length, shared + sizeof(shared),
                                    [](std::uint8_t b) { return b == 0xEE; }));
        }
    }
}

}  // namespace
