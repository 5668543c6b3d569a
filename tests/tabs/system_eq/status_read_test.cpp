// The output endpoint's status is read by the frame step on the page's thread once a second has
// passed since the last read: the frame that reads it has the sentence, the active flag and the
// engine format in place, and the frames in between ask nothing.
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

// Two outputs; every status question notes its thread. The sentence and the active flag are
// scripted between frames.
class StatusBackend : public test::MinimalBackend {
public:
    // {speakers} comes first and carries the true flag, and the tab settles on it when nothing was
    // chosen. Listing the outputs does not note its thread, so it stays out of the count.
    std::vector<AudioEndpointEntry> listOutputEndpoints() override {
        return {{"{speakers}", "Speakers", "", 0, true}, {"{phones}", "Phones", "", 0, false}};
    }
    bool isOutputActive(const std::string&) override {
        note();
        return active;
    }
    // The id is part of the sentence, so a matching text also proves which endpoint was asked
    // about.
    std::string describeOutputStatus(const std::string& id) override {
        note();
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
        format.sampleRate = rate;
        return format;
    }
    // Hands out a copy taken under the lock, so the caller can walk it while another thread might
    // still add to the list.
    std::vector<std::thread::id> askers() {
        std::lock_guard lock(mutex);
        return threads;
    }

    std::string word = "Tallomir active";
    bool active = true;
    std::uint32_t rate = 48000;

private:
    void note() {
        std::lock_guard lock(mutex);
        threads.push_back(std::this_thread::get_id());
    }
    std::mutex mutex;
    std::vector<std::thread::id> threads;
};

class SystemEqStatusRead : public ::testing::Test {
protected:
    void SetUp() override { test::writeProfile(folder.path(), "Phones", {presetNamed("Main", {peak(1000, 3)})}); }

    // Builds the environment by hand: frame requests and wakes do nothing, so a frame happens only
    // where the test calls updateRuntime. The clock captures the fixture, which must outlive the
    // tab.
    std::unique_ptr<SystemEQTab> make() {
        SystemEQTab::Environment environment;
        environment.sectionFolder = folder.path();
        environment.clock = [this] { return time; };
        environment.requestFrameAfter = [](double) {};
        environment.wake = [] {};
        auto tab = std::make_unique<SystemEQTab>(backend, nullptr, std::move(environment));
        // A pending publication could put questions of its own to the backend on the next frame
        // and blur the count.
        tab->publisher().setPublishPending(false);
        return tab;
    }

    test::TemporaryFolder folder{"system_eq_status_read"};
    std::shared_ptr<StatusBackend> backend = std::make_shared<StatusBackend>();
    double time = 10.0;
};

// The first read happens while the tab is built, at 10.0. At 10.9 it is 0.9 s old and must be left
// alone; at 11.0 the full second has passed and one frame must bring in all the new answers.
TEST_F(SystemEqStatusRead, TheFrameThatFindsTheStatusDueReadsItOnThePagesThread) {
    auto tab = make();
    ASSERT_EQ(tab->outputEndpoint().endpointId(), "{speakers}");
    EXPECT_EQ(tab->outputEndpoint().backendStatusText().text(), "Tallomir active on {speakers}");
    EXPECT_TRUE(tab->outputEndpoint().outputActive());
    EXPECT_EQ(tab->outputEndpoint().endpointFormat().sampleRate, 48000u);

    backend->word = "Tallomir bypassed";
    backend->active = false;
    backend->rate = 44100;
    // Taken after construction, so the first read's questions are not counted against the later
    // frames.
    const std::size_t before = backend->askers().size();
    time += 0.9;
    tab->updateRuntime();
    EXPECT_EQ(backend->askers().size(), before) << "asked before the second was up";
    EXPECT_EQ(tab->outputEndpoint().backendStatusText().text(), "Tallomir active on {speakers}");

    time += 0.1;
    tab->updateRuntime();
    EXPECT_EQ(tab->outputEndpoint().backendStatusText().text(), "Tallomir bypassed on {speakers}");
    EXPECT_FALSE(tab->outputEndpoint().outputActive());
    EXPECT_EQ(tab->outputEndpoint().endpointFormat().sampleRate, 44100u);
    // This list goes back to the tab's construction, so the loop below checks the thread of the
    // first read too.
    const std::vector<std::thread::id> askers = backend->askers();
    EXPECT_EQ(askers.size(), before + 4) << "the sentence, the diagnosis, the format and the active flag";
    for (const std::thread::id id : askers) EXPECT_EQ(id, std::this_thread::get_id());
}

}  // namespace status_read_test_cases
}  // namespace zemb
