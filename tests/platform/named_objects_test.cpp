#include "platform/named_objects.hpp"

#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/security.hpp"
#include "second_user.hpp"
#include "temporary_root.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>

namespace {

using namespace platform;

// Generous bound for another process to reach a point; passing it means the test failed.
constexpr std::uint32_t kBoundMs = 30'000;

class NamedObjectTest : public TemporaryRootTest {
protected:
    void SetUp() override {
        TemporaryRootTest::SetUp();
        savedToken_ = environmentVariable("ZEMB_PLATFORM_TOKEN");
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "user");
    }
    void TearDown() override {
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", savedToken_);
        TemporaryRootTest::TearDown();
    }
    static ChildProcess startHelper(std::vector<std::string> arguments) {
        auto child = spawnProcess({.program = PLATFORM_TEST_HELPER, .arguments = std::move(arguments)});
        EXPECT_TRUE(child) << child.status().message;
        return child ? std::move(*child) : ChildProcess();
    }
    std::optional<std::string> savedToken_;
};

TEST_F(NamedObjectTest, CreatingAgainReports183AndTheNameVanishesWithTheLastHandle) {
    EXPECT_EQ(openNamedObject(ObjectKind::Event, "Global\\Missing", SYNCHRONIZE).code(), ERROR_FILE_NOT_FOUND);
    auto first = createEvent("Global\\TallomirReady", true, false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->creationError(), 0u);
    EXPECT_TRUE(std::filesystem::exists(root() / "objects" / "Global" / "TallomirReady"));
    auto second = createEvent("Global\\TallomirReady", true, false);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->creationError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(createMutex("Global\\TallomirReady", false).code(), ERROR_INVALID_HANDLE);
    ASSERT_TRUE(first->set());
    EXPECT_EQ(second->wait(0), WAIT_OBJECT_0);  // one object behind both handles

    *first = NamedObject();
    EXPECT_TRUE(std::filesystem::exists(second->backingFile()));
    *second = NamedObject();
    EXPECT_FALSE(std::filesystem::exists(root() / "objects" / "Global" / "TallomirReady"));
    EXPECT_EQ(openNamedObject(ObjectKind::Event, "Global\\TallomirReady", SYNCHRONIZE).code(), ERROR_FILE_NOT_FOUND);

    // Local names live in the user's own folder.
    auto local = createMutex("Local\\Instance", false);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->backingFile().parent_path().filename().string().substr(0, 6), "Local-");
    EXPECT_TRUE(openNamedObject(ObjectKind::Mutex, "Instance", SYNCHRONIZE));
}

TEST_F(NamedObjectTest, EventsResetAutomaticallyOrStaySet) {
    auto manual = createEvent("Manual", true, true).value();
    EXPECT_EQ(manual.wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(manual.wait(0), WAIT_OBJECT_0);
    ASSERT_TRUE(manual.reset());
    EXPECT_EQ(manual.wait(0), WAIT_TIMEOUT);

    auto automatic = createEvent("Auto", false, false).value();
    EXPECT_EQ(automatic.wait(10), WAIT_TIMEOUT);
    std::thread setter([] { openNamedObject(ObjectKind::Event, "Auto", EVENT_MODIFY_STATE)->set(); });
    EXPECT_EQ(automatic.wait(INFINITE), WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(automatic.wait(0), WAIT_TIMEOUT);  // consumed by the one wait
}

TEST_F(NamedObjectTest, OneSetWakesExactlyOneAutoResetWaiterInAnotherProcess) {
    auto event = createEvent("Global\\Wake", false, false).value();
    auto ready1 = createEvent("Global\\Ready1", true, false).value();
    auto ready2 = createEvent("Global\\Ready2", true, false).value();
    auto waiter1 = startHelper({"event-wait", "Global\\Wake", "Global\\Ready1", std::to_string(kBoundMs)});
    auto waiter2 = startHelper({"event-wait", "Global\\Wake", "Global\\Ready2", std::to_string(kBoundMs)});
    ASSERT_EQ(ready1.wait(kBoundMs), WAIT_OBJECT_0);
    ASSERT_EQ(ready2.wait(kBoundMs), WAIT_OBJECT_0);

    ASSERT_TRUE(event.set());
    // Whichever waiter took the set ends with 0; the set is used up and the other still waits.
    ChildProcess* woken = nullptr;
    ChildProcess* other = nullptr;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (!woken && std::chrono::steady_clock::now() < limit) {
        if (waiter1.wait(std::chrono::milliseconds(5)).value() == WaitResult::Ended) {
            woken = &waiter1;
            other = &waiter2;
        } else if (waiter2.wait(std::chrono::milliseconds(5)).value() == WaitResult::Ended) {
            woken = &waiter2;
            other = &waiter1;
        }
    }
    ASSERT_NE(woken, nullptr);
    EXPECT_EQ(woken->exitStatus()->exitCode, 0);
    EXPECT_EQ(event.wait(0), WAIT_TIMEOUT);
    EXPECT_FALSE(other->exitStatus().has_value());

    ASSERT_TRUE(event.set());
    EXPECT_EQ(other->waitForExit()->exitCode, 0);
}

TEST_F(NamedObjectTest, MutexIsRecursiveOnItsThreadAndRefusesOthers) {
    auto mutex = createMutex("Lock", true).value();
    EXPECT_EQ(mutex.wait(0), WAIT_OBJECT_0);  // again on the owning thread
    std::thread([&] {
        EXPECT_EQ(mutex.wait(0), WAIT_TIMEOUT);
        EXPECT_EQ(mutex.wait(20), WAIT_TIMEOUT);
        EXPECT_EQ(mutex.release().code, ERROR_NOT_OWNER);
    }).join();
    ASSERT_TRUE(mutex.release());
    ASSERT_TRUE(mutex.release());
    EXPECT_EQ(mutex.release().code, ERROR_NOT_OWNER);
    std::thread([&] {
        EXPECT_EQ(mutex.wait(0), WAIT_OBJECT_0);
        EXPECT_TRUE(mutex.release());
    }).join();
    // A thread that closes its handle while holding the mutex lets go of it.
    std::thread([] {
        auto held = openNamedObject(ObjectKind::Mutex, "Lock", SYNCHRONIZE).value();
        EXPECT_EQ(held.wait(0), WAIT_OBJECT_0);
        EXPECT_EQ(held.wait(0), WAIT_OBJECT_0);
    }).join();
    EXPECT_EQ(mutex.wait(0), WAIT_OBJECT_0);
    EXPECT_TRUE(mutex.release());
}

// A process killed while it holds the last handle leaves no object behind: the next creator
// makes a fresh one, as the next configurator's verification objects must be after a killed run.
TEST_F(NamedObjectTest, MutexWhoseLastHolderWasKilledIsGone) {
    auto ready = createEvent("Global\\Held", true, false).value();
    auto made = createMutex("Global\\Orphan", false);
    ASSERT_TRUE(made);
    auto holder = startHelper({"mutex-hold", "Global\\Orphan", "Global\\Held"});
    ASSERT_EQ(ready.wait(kBoundMs), WAIT_OBJECT_0);
    *made = NamedObject();  // the killed helper's handle is now the last
    ASSERT_TRUE(std::filesystem::exists(root() / "objects" / "Global" / "Orphan"));
    ASSERT_TRUE(holder.kill());
    ASSERT_TRUE(holder.waitForExit());

    EXPECT_EQ(openNamedObject(ObjectKind::Mutex, "Global\\Orphan", SYNCHRONIZE).code(), ERROR_FILE_NOT_FOUND);
    auto again = createMutex("Global\\Orphan", false);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->creationError(), 0u);
    EXPECT_EQ(again->wait(0), WAIT_OBJECT_0);  // a fresh mutex, not an abandoned one
    EXPECT_TRUE(again->release());
}

TEST_F(NamedObjectTest, MutexOfAKilledOwnerIsAbandoned) {
    auto mutex = createMutex("Global\\Owned", false).value();
    auto ready = createEvent("Global\\Held", true, false).value();
    auto holder = startHelper({"mutex-hold", "Global\\Owned", "Global\\Held"});
    ASSERT_EQ(ready.wait(kBoundMs), WAIT_OBJECT_0);
    EXPECT_EQ(mutex.wait(0), WAIT_TIMEOUT);  // another process owns it
    ASSERT_TRUE(holder.kill());
    ASSERT_TRUE(holder.waitForExit());
    EXPECT_EQ(mutex.wait(kBoundMs), WAIT_ABANDONED);
    EXPECT_TRUE(mutex.release());
    EXPECT_EQ(mutex.wait(0), WAIT_OBJECT_0);  // consistent again
    EXPECT_TRUE(mutex.release());
}

TEST_F(NamedObjectTest, SectionsShareBytesAndDescriptorsAreChecked) {
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "system");
    auto section = createSection("Global\\HeadPose", 256, "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;BU)").value();
    ASSERT_GE(section.size(), 256u);
    std::memcpy(section.data(), "pose", 4);

    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "user");
    EXPECT_EQ(openNamedObject(ObjectKind::Section, "Global\\HeadPose", FILE_MAP_WRITE).code(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(createSection("Global\\HeadPose", 256).code(), ERROR_ACCESS_DENIED);
    auto reader = openNamedObject(ObjectKind::Section, "Global\\HeadPose", FILE_MAP_READ);
    ASSERT_TRUE(reader);
    EXPECT_EQ(std::memcmp(reader->data(), "pose", 4), 0);
    EXPECT_EQ(openNamedObject(ObjectKind::Event, "Global\\HeadPose", SYNCHRONIZE).code(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(createEvent("Global\\Bad", false, false, "D:P(A;;GA;;;XX)").code(), ERROR_INVALID_PARAMETER);
}

TEST_F(NamedObjectTest, ADescriptorWithoutAnOwnerMakesTheCreatorItsOwner) {
    // Only the owner's rights are granted: the creator, who owns the object, may use it; another
    // user may not.
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "user");
    auto event = createEvent("Local\\OwnerOnly", true, false, "D:P(A;;GA;;;OW)");
    ASSERT_TRUE(event) << event.status().message;
    auto opened = openNamedObject(ObjectKind::Event, "Local\\OwnerOnly", EVENT_ALL_ACCESS);
    ASSERT_TRUE(opened) << opened.status().message;
    ASSERT_TRUE(event->set());
    EXPECT_EQ(opened->wait(0), 0u);
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "localservice");
    EXPECT_EQ(openNamedObject(ObjectKind::Event, "Local\\OwnerOnly", EVENT_ALL_ACCESS).code(), ERROR_ACCESS_DENIED);
}

// A holder running as another user cannot widen who may open an object: it may write the page
// it maps and whatever lies beside the backing file in a folder it can write, but the access list
// is the creator's record, and a record of anyone else decides nothing.
TEST_F(NamedObjectTest, AHolderOfAnotherUserCannotWidenTheAccessList) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "system");
    // Users may set the event and wait on it, nothing more. A permissive mask, as a service might
    // run with, leaves the file as open as the layer makes it.
    const mode_t mask = ::umask(0);
    auto event = createEvent("Global\\Narrow", true, false, "D:P(A;;GA;;;SY)(A;;0x00100002;;;BU)");
    ::umask(mask);
    ASSERT_TRUE(event) << event.status().message;
    const auto backing = namedObjectPath("Global\\Narrow").value();
    zemb::test::letOthersPass(folder(), backing.parent_path());
    ::chmod(backing.parent_path().c_str(), 0777);

    const std::string widened = "O:SYD:(A;;GA;;;WD)";
    const int result = zemb::test::runAsSecondUser([&] {
        int changed = 0;
        // The page every holder maps: an access list stored there is rewritten.
        const int fd = ::open(backing.c_str(), O_RDWR);
        if (fd >= 0) {
            char page[4096] = {};
            const ssize_t n = ::pread(fd, page, sizeof(page), 0);
            const std::string_view text(page, n > 0 ? static_cast<std::size_t>(n) : 0);
            const auto at = text.find("O:");
            if (at != std::string_view::npos && at >= 64) {
                const std::uint32_t length = static_cast<std::uint32_t>(widened.size());
                if (::pwrite(fd, widened.data(), widened.size(), static_cast<off_t>(at)) > 0 &&
                    ::pwrite(fd, &length, 4, 24) == 4)
                    changed |= 1;
            }
            ::close(fd);
        }
        // Records beside it: rewritten in place, or replaced.
        for (const auto& entry : std::filesystem::directory_iterator(backing.parent_path())) {
            const auto name = entry.path().filename().string();
            if (name.rfind(backing.filename().string() + ".", 0) != 0) continue;
            int record = ::open(entry.path().c_str(), O_WRONLY | O_TRUNC);
            if (record < 0 && ::unlink(entry.path().c_str()) == 0)
                record = ::open(entry.path().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (record >= 0) {
                if (::write(record, widened.data(), widened.size()) > 0) changed |= 2;
                ::close(record);
            }
        }
        return changed;
    });
    ASSERT_GE(result, 0) << "could not act as a second user";

    // A user's process is still refused more than the creator granted.
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "user");
    EXPECT_EQ(openNamedObject(ObjectKind::Event, "Global\\Narrow", EVENT_ALL_ACCESS).code(), ERROR_ACCESS_DENIED);
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "localservice");
    EXPECT_EQ(openNamedObject(ObjectKind::Event, "Global\\Narrow", EVENT_ALL_ACCESS).code(), ERROR_ACCESS_DENIED);
    // The creator's handle is untouched.
    EXPECT_TRUE(event->set());
    EXPECT_EQ(event->wait(0), 0u);
}

// What an object's descriptor grants other users decides whether their processes can reach its
// backing file at all.
TEST_F(NamedObjectTest, OnlyObjectsSharedWithUsersAreOpenToOtherUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "system");
    const mode_t mask = ::umask(0);
    auto shared = createEvent("Global\\Shared", true, false, "D:P(A;;GA;;;SY)(A;;0x00100002;;;BU)");
    auto own = createEvent("Global\\Own", true, false, "D:P(A;;GA;;;SY)");
    ::umask(mask);
    ASSERT_TRUE(shared && own);
    const auto sharedFile = namedObjectPath("Global\\Shared").value();
    const auto ownFile = namedObjectPath("Global\\Own").value();
    zemb::test::letOthersPass(folder(), sharedFile.parent_path());
    const int result = zemb::test::runAsSecondUser([&] {
        int reached = 0;
        for (const auto& [file, bit] : {std::pair{sharedFile, 1}, std::pair{ownFile, 2}}) {
            const int fd = ::open(file.c_str(), O_RDWR);
            if (fd >= 0) reached |= bit;
            if (fd >= 0) ::close(fd);
        }
        return reached;
    });
    EXPECT_EQ(result, 1);
}

}  // namespace
