// The output endpoint's status reaches the output bar from reads made off the UI thread: the
// frame only takes their answers, a slow backend does not hold it, a refresh asked for while a
// read runs waits for that read, and an unchanged answer does not wake the page.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "minimal_backend.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/endpoint/output_endpoint.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"

namespace zemb {
namespace status_read_test_cases {

using test::peak;
using test::presetNamed;

// Two outputs; every status question notes its thread, and the status sentence can be held at
// a gate the test opens. The sentence and the active flag are scripted.
class StatusBackend : public test::MinimalBackend {
public:
    std::vector<AudioEndpointEntry> listOutputEndpoints() override {
        return {{"{speakers}", "Speakers", "", 0, true}, {"{phones}", "Phones", "", 0, false}};
    }
    bool isOutputActive(const std::string&) override {
        note();
        return active.load();
    }
    std::string describeOutputStatus(const std::string& id) override {
        note();
        {
            std::unique_lock lock(mutex);
            ++waiting;
            changed.notify_all();
            changed.wait(lock, [&] { return gateOpen; });
            --waiting;
        }
        return word + " on " + id;
    }
    EndpointDiagnosis diagnoseEndpoint(const std::string&) override {
        note();
        return {};
    }
    EndpointDeviceFormat queryEndpointDeviceFormat(const std::string&) override {
        note();
        EndpointDeviceFormat format;
        format.valid = true;
        format.sampleRate = 48000;
        return format;
    }

    void hold() {
        std::lock_guard lock(mutex);
        gateOpen = false;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            gateOpen = true;
        }
        changed.notify_all();
    }
    // Waits until a read is held at the gate.
    void awaitHeldRead() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return waiting > 0; });
    }
    std::vector<std::thread::id> askers() {
        std::lock_guard lock(mutex);
        return threads;
    }

    std::string word = "Tallomir active";  // set only while no read runs
    std::atomic<bool> active{true};

private:
    void note() {
        std::lock_guard lock(mutex);
        threads.push_back(std::this_thread::get_id());
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool gateOpen = true;
    int waiting = 0;
    std::vector<std::thread::id> threads;
};

class SystemEqStatusRead : public ::testing::Test {
protected:
    void SetUp() override { test::writeProfile(folder.path(), "Phones", {presetNamed("Main", {peak(1000, 3)})}); }

    std::unique_ptr<SystemEQTab> make() {
        SystemEQTab::Environment environment;
        environment.sectionFolder = folder.path();
        environment.clock = [this] { return time; };
        environment.requestFrameAfter = [](double) {};
        environment.wake = [this] { ++wakes; };
        auto tab = std::make_unique<SystemEQTab>(backend, nullptr, std::move(environment));
        tab->waitForTasks();
        tab->publisher().setPublishPending(false);
        return tab;
    }
    // A frame after the status refresh fell due.
    void dueFrame(SystemEQTab& tab) {
        time += 1.5;
        tab.updateRuntime();
    }

    test::TemporaryFolder folder{"system_eq_status_read"};
    std::shared_ptr<StatusBackend> backend = std::make_shared<StatusBackend>();
    double time = 10.0;
    std::atomic<int> wakes{0};
};

TEST_F(SystemEqStatusRead, TheFrameAsksNothingAndTheAnswerArrives) {
    auto tab = make();
    ASSERT_EQ(tab->outputEndpoint().endpointId(), "{speakers}");
    EXPECT_EQ(tab->outputEndpoint().backendStatusText().text(), "Tallomir active on {speakers}");
    EXPECT_TRUE(tab->outputEndpoint().outputActive());
    EXPECT_EQ(tab->outputEndpoint().endpointFormat().sampleRate, 48000u);

    backend->word = "Tallomir bypassed";
    backend->active = false;
    const std::size_t before = backend->askers().size();
    dueFrame(*tab);
    tab->waitForTasks();
    EXPECT_EQ(tab->outputEndpoint().backendStatusText().text(), "Tallomir bypassed on {speakers}");
    EXPECT_FALSE(tab->outputEndpoint().outputActive());
    const std::vector<std::thread::id> askers = backend->askers();
    ASSERT_GT(askers.size(), before);
    for (const std::thread::id id : askers) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(SystemEqStatusRead, ASlowBackendHoldsNoFrameAndIsAskedOnceAtATime) {
    auto tab = make();
    backend->hold();
    backend->word = "Tallomir not installed";
    dueFrame(*tab);  // returns while the read waits at the gate
    backend->awaitHeldRead();
    EXPECT_EQ(tab->outputEndpoint().backendStatusText().text(), "Tallomir active on {speakers}");

    // Due again and another output chosen while the read is held: still one read out.
    const std::size_t asked = backend->askers().size();
    dueFrame(*tab);
    tab->outputEndpoint().selectOutputEndpoint("{phones}");
    dueFrame(*tab);
    EXPECT_EQ(backend->askers().size(), asked);

    // The held answer was for the speakers and is dropped; the phones are read after it.
    backend->release();
    tab->waitForTasks();
    EXPECT_EQ(tab->outputEndpoint().backendStatusText().text(), "Tallomir not installed on {phones}");
}

TEST_F(SystemEqStatusRead, OnlyAChangedAnswerWakesThePage) {
    auto tab = make();
    // Hidden, so that the latency and pitch reports (which always wake) are not asked.
    tab->setActive(false);
    tab->publisher().setPublishPending(false);
    dueFrame(*tab);
    tab->waitForTasks();
    wakes = 0;
    dueFrame(*tab);
    tab->waitForTasks();
    EXPECT_EQ(wakes.load(), 0);

    backend->active = false;
    dueFrame(*tab);
    tab->waitForTasks();
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_FALSE(tab->outputEndpoint().outputActive());
}

}  // namespace status_read_test_cases
}  // namespace zemb
