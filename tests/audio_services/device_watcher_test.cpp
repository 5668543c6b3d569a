#include "audio_services/device_watcher.hpp"
#include "audio_machine.hpp"
#include "platform/registry.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>

namespace zemb::audioio {
namespace {

using namespace std::chrono_literals;

// Counts the watcher's callbacks and notes the watcher's count each one saw.
class ChangeWaiter {
public:
    std::function<void()> callback(const std::function<std::uint64_t()>& count) {
        return [this, count] {
            std::lock_guard lock(mutex_);
            ++calls_;
            seenCount_ = count();
            changed_.notify_all();
        };
    }
    // Waits for a callback after `callsBefore`; returns the count the watcher had then.
    std::uint64_t waitBeyond(std::uint64_t callsBefore) {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, 20s, [&] { return calls_ > callsBefore; }));
        return seenCount_;
    }
    std::uint64_t calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t calls_ = 0;
    std::uint64_t seenCount_ = 0;
};

class DeviceWatcherTest : public AudioMachineTest {};

TEST_F(DeviceWatcherTest, CountsEachEndpointChangeBeforeItsCallback) {
    startEngine(false);
    ChangeWaiter waiter;
    DeviceWatcher* raw = nullptr;
    auto watcher = makeDeviceWatcher(waiter.callback([&] { return raw->changeCount(); }));
    raw = watcher.get();
    ASSERT_TRUE(watcher->isListening());
    EXPECT_EQ(watcher->changeCount(), 0u);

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
    for (const auto& row : rows) {
        const std::uint64_t before = watcher->changeCount();
        const std::uint64_t calls = waiter.calls();
        row.apply();
        // The tab's next frame, woken by the callback, already sees the count moved.
        EXPECT_GT(waiter.waitBeyond(calls), before) << row.change;
        EXPECT_GT(watcher->changeCount(), before) << row.change;
    }

    // A property other than the friendly name moves nothing: the rename after it is the next
    // change counted, and by one.
    const std::uint64_t before = watcher->changeCount();
    const std::uint64_t calls = waiter.calls();
    ASSERT_TRUE(platform::setEndpointProperty(renderId(), platform::PKEY_Device_DeviceDesc, platform::REG_SZ,
                                              platform::registryStringBytes("Speakers")));
    ASSERT_TRUE(platform::setEndpointProperty(renderId(), platform::PKEY_Device_FriendlyName, platform::REG_SZ,
                                              platform::registryStringBytes("Desk")));
    waiter.waitBeyond(calls);
    EXPECT_EQ(watcher->changeCount(), before + 1);
}

TEST_F(DeviceWatcherTest, NotListeningWithoutTheAudioEngine) {
    ChangeWaiter waiter;
    auto watcher = makeDeviceWatcher(waiter.callback([] { return 0; }));
    EXPECT_FALSE(watcher->isListening());
    ASSERT_TRUE(platform::setEndpointProperty(renderId(), platform::PKEY_Device_FriendlyName, platform::REG_SZ,
                                              platform::registryStringBytes("Unheard")));
    EXPECT_EQ(watcher->changeCount(), 0u);

    // Once the engine runs again, a new watcher listens; one made while it ran keeps listening
    // after it stops, as a registration does.
    startEngine(false);
    auto listening = makeDeviceWatcher(nullptr);
    EXPECT_TRUE(listening->isListening());
    engine_.reset();
    EXPECT_TRUE(listening->isListening());
    EXPECT_FALSE(makeDeviceWatcher(nullptr)->isListening());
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
