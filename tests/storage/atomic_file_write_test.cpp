#include <gtest/gtest.h>

#include "platform/faults.hpp"
#include "storage/atomic_file_write.hpp"
#include "storage_test_support.hpp"

namespace zemb {
namespace {

using test::readBytes;
using test::writeBytes;

class AtomicFileWrite : public test::StorageTest {
protected:
    bool pendingFileLeft() const {
        for (const auto& entry : std::filesystem::directory_iterator(target().parent_path()))
            if (entry.path().filename().string().find(".pending-") != std::string::npos) return true;
        return false;
    }
    std::filesystem::path target() const { return root() / "docs" / "doc.txt"; }
};

TEST_F(AtomicFileWrite, CreatesFolderAndReplacesWholeContent) {
    std::string error;
    ASSERT_TRUE(writeFileAtomically(target(), "first", error, true)) << error;
    ASSERT_TRUE(writeFileAtomically(target(), "second version", error, true)) << error;
    EXPECT_EQ(readBytes(target()), "second version");
    EXPECT_FALSE(pendingFileLeft());
}

TEST_F(AtomicFileWrite, FolderThatCannotBeMadeIsReported) {
    writeBytes(root() / "blocker", "a file where a folder should be");
    std::string error;
    EXPECT_FALSE(writeFileAtomically(root() / "blocker" / "doc.txt", "x", error, true));
    EXPECT_TRUE(error.starts_with("Cannot create " + (root() / "blocker").string() + ": ")) << error;
}

// Each step fails in turn; the target keeps its old content and no temporary file stays.
TEST_F(AtomicFileWrite, FailureAtEachStepKeepsOldContent) {
    const std::string t = target().string();
    const struct {
        std::string_view operation;
        std::string pattern;
        std::string expected;
    } steps[] = {
        {platform::fault::open, "*.pending-*", "Cannot write " + t},
        {platform::fault::write, "*.pending-*", "Cannot write " + t},
        {platform::fault::flush, "*.pending-*", "Cannot synchronize " + t + " (Windows 1117)"},
        {platform::fault::move, "*/doc.txt", "Cannot replace " + t + " (Windows 32)"},
    };
    for (const auto& step : steps) {
        writeBytes(target(), "old content");
        const std::uint32_t code = step.operation == platform::fault::move ? 32 : 1117;
        ASSERT_TRUE(platform::scriptFault(step.operation, step.pattern, code, 1));
        std::string error;
        EXPECT_FALSE(writeFileAtomically(target(), "new content", error, true)) << step.operation;
        EXPECT_EQ(error, step.expected);
        EXPECT_EQ(readBytes(target()), "old content") << step.operation;
        EXPECT_FALSE(pendingFileLeft()) << step.operation;
    }
}

// A run that dies after any step (here: the move and the clean-up both fail, as after a kill)
// leaves the old target whole; the stray temporary file is never read as the document.
TEST_F(AtomicFileWrite, InterruptionAfterAnyStepLeavesOldOrWholeNewContent) {
    writeBytes(target(), "old content");
    ASSERT_TRUE(platform::scriptFault(platform::fault::move, "*/doc.txt", 1117, 1));
    ASSERT_TRUE(platform::scriptFault(platform::fault::remove, "*.pending-*", 5, 1));
    std::string error;
    EXPECT_FALSE(writeFileAtomically(target(), "new content", error, true));
    EXPECT_EQ(readBytes(target()), "old content");
    EXPECT_TRUE(pendingFileLeft());

    ASSERT_TRUE(writeFileAtomically(target(), "new content", error, true)) << error;
    EXPECT_EQ(readBytes(target()), "new content");
}

TEST_F(AtomicFileWrite, WithoutReplaceAnExistingTargetStays) {
    writeBytes(target(), "mine");
    std::string error;
    EXPECT_FALSE(writeFileAtomically(target(), "theirs", error, false));
    EXPECT_EQ(error, "Cannot replace " + target().string() + " (Windows 183)");
    EXPECT_EQ(readBytes(target()), "mine");
    EXPECT_FALSE(pendingFileLeft());
}

}  // namespace
}  // namespace zemb
