#include "audio_services/device_watcher.hpp"
#include "audio_machine.hpp"
#include "platform/registry.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>

namespace zemb::audioio {
namespace {

using namespace std::chrono_literals;

// Counts the watcher's callbacks and notes, for each, the watcher's count it saw.
class ChangeWaiter {
public:
    std::function<void()> callback(const std::function<std::uint64_t()>& count) {
        return [this, count] {
            std::lock_guard lock(mutex_);
            ++calls_;
            // The count must already include this callback's change (and every earlier one).
            if (count() < calls_) countedLate_ = true;
            changed_.notify_all();
        };
    }
    void waitForFirst() {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, 20s, [&] { return calls_ > 0; }));
    }
    bool countedLate() {
        std::lock_guard lock(mutex_);
        return countedLate_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t calls_ = 0;
    bool countedLate_ = false;
};

// A watcher and its waiter; the watcher's first reading of the endpoints is taken when it is made.
struct Watching {
    Watching() {
        watcher = makeDeviceWatcher(waiter.callback([this] { return watcher->changeCount(); }));
    }
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;

    ChangeWaiter waiter;
    std::unique_ptr<DeviceWatcher> watcher;  // after the waiter: stops calling it before it goes
};

class DeviceWatcherTest : public AudioMachineTest {};

TEST_F(DeviceWatcherTest, CountsEachEndpointChangeBeforeItsCallback) {
    startEngine(false);
    const std::string guid = "{6c1e3f2a-0b5d-4e7a-9a10-5a0d000000bb}";
    std::string added;
    struct Row {
        const char* change;
        std::function<void()> apply;
    };
    const std::vector<Row> rows = {
        {"add", [&] { added = addRenderEndpoint(guid, 48000, 2); }},
        {"default change", [&] { ASSERT_TRUE(platform::setDefaultAudioEndpoint(secondRenderId(), platform::eConsole)); }},
        {"rename",
         [&] {
             ASSERT_TRUE(platform::setEndpointProperty(renderId(), platform::PKEY_Device_FriendlyName, platform::REG_SZ,
                                                       platform::registryStringBytes("Desk speakers")));
         }},
        {"state", [&] { ASSERT_TRUE(platform::setAudioEndpointState(secondCaptureId(), platform::DEVICE_STATE_DISABLED)); }},
        {"remove", [&] { ASSERT_TRUE(platform::removeAudioEndpoint(added)); }},
    };
    // One watcher per change: a change can arrive as several notifications (a default change
    // names two roles), and a fresh watcher keeps one row's late ones out of the next row.
    for (const auto& row : rows) {
        Watching watching;
        ASSERT_TRUE(watching.watcher->isListening()) << row.change;
        EXPECT_EQ(watching.watcher->changeCount(), 0u);
        row.apply();
        // The tab's next frame, woken by the callback, already sees the count moved.
        watching.waiter.waitForFirst();
        EXPECT_GT(watching.watcher->changeCount(), 0u) << row.change;
        EXPECT_FALSE(watching.waiter.countedLate()) << row.change;
    }

    // A property other than the friendly name moves nothing: the rename after it is the only
    // change counted.
    Watching watching;
    ASSERT_TRUE(platform::setEndpointProperty(renderId(), platform::PKEY_Device_DeviceDesc, platform::REG_SZ,
                                              platform::registryStringBytes("Speakers")));
    ASSERT_TRUE(platform::setEndpointProperty(renderId(), platform::PKEY_Device_FriendlyName, platform::REG_SZ,
                                              platform::registryStringBytes("Desk")));
    watching.waiter.waitForFirst();
    EXPECT_EQ(watching.watcher->changeCount(), 1u);
}

// The notifications come from the endpoint builder, not the audio service: a watcher made while
// no engine runs listens and counts; one made while it ran keeps listening after it stops.
TEST_F(DeviceWatcherTest, ListensWhetherOrNotTheAudioEngineRuns) {
    Watching watching;
    EXPECT_TRUE(watching.watcher->isListening());
    ASSERT_TRUE(platform::setEndpointProperty(renderId(), platform::PKEY_Device_FriendlyName, platform::REG_SZ,
                                              platform::registryStringBytes("Heard")));
    watching.waiter.waitForFirst();
    EXPECT_GE(watching.watcher->changeCount(), 1u);

    startEngine(false);
    auto listening = makeDeviceWatcher(nullptr);
    EXPECT_TRUE(listening->isListening());
    engine_.reset();
    EXPECT_TRUE(listening->isListening());
    EXPECT_TRUE(makeDeviceWatcher(nullptr)->isListening());
}

TEST_F(DeviceWatcherTest, AThrowingCallbackIsSwallowedAndCountingGoesOn) {
    startEngine(false);
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    auto watcher = makeDeviceWatcher([&] {
        {
            std::lock_guard lock(mutex);
            ++calls;
        }
        changed.notify_all();
        throw std::runtime_error("callback failure");
    });
    ASSERT_TRUE(watcher->isListening());
    for (const char* name : {"One", "Two"}) {
        ASSERT_TRUE(platform::setEndpointProperty(renderId(), platform::PKEY_Device_FriendlyName, platform::REG_SZ,
                                                  platform::registryStringBytes(name)));
        std::unique_lock lock(mutex);
        const int target = name[0] == 'O' ? 1 : 2;
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return calls >= target; }));
    }
    EXPECT_EQ(watcher->changeCount(), 2u);
}

}  // namespace
}  // namespace zemb::audioio
