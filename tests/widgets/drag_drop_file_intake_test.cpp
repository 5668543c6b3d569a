// The one file intake queue of the pages: what a dropped path is refused for, under either
// treatment of links, and that the queue reads, commits and reports by that rule.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "native_ui/drag_drop/file_intake_queue.hpp"
#include "temporary_folder.hpp"

namespace zemb::DragDrop {
namespace drag_drop_file_intake_cases {

// One path and its expected outcome under both link treatments; an empty reason means the file was
// opened.
struct Dropped {
    const char* name;
    std::uint64_t maxFileBytes;
    const char* refused;   // with links refused
    const char* followed;  // with links followed
};

// Why a dropped path is not read, or empty when the intake opens it.
std::string whyNotRead(const std::filesystem::path& path, std::uint64_t maxFileBytes, DroppedLinks links) {
    // The return value of openDroppedFile is dropped on purpose, as only the reason it leaves here
    // is compared.
    std::string whyNot;
    openDroppedFile(path, maxFileBytes, links, whyNot);
    return whyNot;
}

class FileIntake : public ::testing::Test {
protected:
    // a.txt holds three bytes, which the size cases depend on. A symbolic link may be created
    // without its target, so broken.txt dangles: gone.txt is never made.
    void SetUp() override {
        std::ofstream(folder.path() / "a.txt") << "abc";
        std::filesystem::create_directory(folder.path() / "folder");
        std::filesystem::create_symlink(folder.path() / "a.txt", folder.path() / "link.txt");
        std::filesystem::create_symlink(folder.path() / "gone.txt", folder.path() / "broken.txt");
    }
    test::TemporaryFolder folder{"file-intake"};
};

TEST_F(FileIntake, ReasonsForNotReadingADroppedPath) {
    // A limit of 0 means no limit, since the three-byte a.txt opens with it but is refused at 2.
    // For broken.txt the reason depends on the treatment: refusing links reports the link itself,
    // while following it reports the absent target.
    const Dropped cases[] = {
        {"a.txt", 0, "", ""},
        {"a.txt", 2, "larger than 2 bytes", "larger than 2 bytes"},
        {"link.txt", 0, "a link", ""},
        {"broken.txt", 0, "a link", "missing"},
        {"folder", 0, "a folder", "a folder"},
        {"missing.txt", 0, "missing", "missing"},
    };
    for (const Dropped& c : cases) {
        const std::filesystem::path path = folder.path() / c.name;
        EXPECT_EQ(whyNotRead(path, c.maxFileBytes, DroppedLinks::Refuse), c.refused) << c.name;
        EXPECT_EQ(whyNotRead(path, c.maxFileBytes, DroppedLinks::Follow), c.followed) << c.name;
    }
}

TEST_F(FileIntake, TheQueueReadsALinkOnlyWhenItFollowsLinks) {
    for (const DroppedLinks links : {DroppedLinks::Refuse, DroppedLinks::Follow}) {
        // The mutex, condition variable and counter are declared before the queue, so they are
        // destroyed after it and stay valid for as long as it can call the wake callback.
        std::mutex mutex;
        std::condition_variable woken;
        std::size_t wakes = 0;
        FileIntakeQueue<std::string> queue(
            [&] {
                // The wake may come from another thread, so the counter changes under the same
                // mutex the wait below uses.
                std::lock_guard lock(mutex);
                ++wakes;
                woken.notify_all();
            },
            links);
        std::vector<std::string> committed;
        IntakeProgress final;
        // The reader returns the name of the dropped path, so a followed link is committed as
        // link.txt and not as its target a.txt.
        queue.submit(
            {folder.path() / "link.txt", folder.path() / "a.txt"},
            [](DroppedFile& file, std::string&) { return std::optional(file.path().filename().string()); },
            [&](const std::filesystem::path&, std::string&& name) {
                committed.push_back(name);
                return true;
            },
            [&](const IntakeProgress& p) { final = p; }, 0);
        {
            std::unique_lock lock(mutex);
            // Waits for one wake per submitted path, and a refused path has to wake as well. The
            // predicate also covers wakes that arrived before the wait began. There is no timeout,
            // so fewer than two wakes would hang the test.
            woken.wait(lock, [&] { return wakes >= 2; });
        }
        // The results are checked only after this call, once the lock above has been released.
        queue.drain();
        const std::vector<IntakeRejection> rejections = queue.takeRejections();
        if (links == DroppedLinks::Follow) {
            EXPECT_EQ(committed, (std::vector<std::string>{"link.txt", "a.txt"}));
            EXPECT_EQ(final.accepted, 2u);
            EXPECT_TRUE(rejections.empty());
        } else {
            // Refusing the link does not stop the batch: a.txt behind it is still read and
            // committed.
            EXPECT_EQ(committed, (std::vector<std::string>{"a.txt"}));
            EXPECT_EQ(final.rejected, 1u);
            // Guards the index below, which would be out of range on an empty list.
            ASSERT_EQ(rejections.size(), 1u);
            EXPECT_EQ(rejections[0].reason, "a link");
        }
    }
}

}  // namespace drag_drop_file_intake_cases
}  // namespace zemb::DragDrop
