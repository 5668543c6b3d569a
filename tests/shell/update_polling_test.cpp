// The update poll and the updates menu against a recording stand-in for the update service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update_polling.hpp"

namespace zemb {
namespace {

struct RecordingService : updates::UpdateService {
    std::vector<std::string>* calls;
    updates::UpdateSnapshot state;
    explicit RecordingService(std::vector<std::string>* log) : calls(log) {}
    void requestCheck(bool automatic) override { calls->push_back(automatic ? "check automatic" : "check"); }
    void requestDownload() override { calls->push_back("download"); }
    void cancelFetch() override { calls->push_back("cancel"); }
    void requestInstall() override { calls->push_back("install"); }
    updates::UpdateSnapshot snapshot() const override { return state; }
};

TEST(UpdatePolling, ChecksTenSecondsAfterTheStartAndThenDaily) {
    std::vector<std::string> calls;
    std::unique_ptr<updates::UpdateService> service;
    int starts = 0;
    const updates::UpdateServiceStarter start = [&] {
        ++starts;
        return std::make_unique<RecordingService>(&calls);
    };
    double next = 0;
    UpdatePollOutcome outcome = pollUpdateService(service, start, next, true, 100.0);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(next, 110.0);
    EXPECT_EQ(outcome.wakeAfterSeconds, 10.0);
    EXPECT_TRUE(calls.empty()) << "nothing is checked in the pass that starts the service";

    // Two days of passes every 10 s: checks at 10 s, one day and two days after the start.
    for (double now = 100.0; now <= 110.0 + 2 * 86400.0; now += 10.0) {
        outcome = pollUpdateService(service, start, next, true, now);
        EXPECT_GE(outcome.wakeAfterSeconds, 1.0);
        EXPECT_LE(outcome.wakeAfterSeconds, 86400.0);
    }
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"check automatic", "check automatic", "check automatic"}));
    EXPECT_FALSE(outcome.installerStarted);
}

TEST(UpdatePolling, WithoutAutomaticUpdatesOrAServiceNothingIsAskedFor) {
    std::vector<std::string> calls;
    std::unique_ptr<updates::UpdateService> service;
    const updates::UpdateServiceStarter start = [&] { return std::make_unique<RecordingService>(&calls); };
    double next = 0;
    EXPECT_LT(pollUpdateService(service, start, next, false, 5.0).wakeAfterSeconds, 0.0);
    for (double now = 5.0; now < 3 * 86400.0; now += 3600.0)
        EXPECT_LT(pollUpdateService(service, start, next, false, now).wakeAfterSeconds, 0.0);
    EXPECT_TRUE(calls.empty());

    // No way to start a service: nothing happens, and no timed frames keep an idle program awake.
    std::unique_ptr<updates::UpdateService> none;
    EXPECT_LT(pollUpdateService(none, {}, next, true, 5.0).wakeAfterSeconds, 0.0);
    // A starter that fails is asked again on the next pass.
    int attempts = 0;
    const updates::UpdateServiceStarter failing = [&] {
        ++attempts;
        return std::unique_ptr<updates::UpdateService>();
    };
    pollUpdateService(none, failing, next, true, 5.0);
    pollUpdateService(none, failing, next, true, 6.0);
    EXPECT_EQ(attempts, 2);
}

TEST(UpdatePolling, AStartedInstallerEndsTheProgram) {
    std::vector<std::string> calls;
    auto recording = std::make_unique<RecordingService>(&calls);
    recording->state.installerStarted = true;
    std::unique_ptr<updates::UpdateService> service = std::move(recording);
    double next = 1e9;
    EXPECT_TRUE(pollUpdateService(service, {}, next, false, 0.0).installerStarted);
}

TEST(UpdatesMenu, ChoicesReachTheServiceInOrderAndShowThePackageFolder) {
    std::vector<std::string> calls;
    RecordingService service(&calls);
    updates::UpdateSnapshot snapshot;
    snapshot.packagePath = "/tmp/updates/Zembroline-2.0.msi";
    widgets::UpdateWindowActions all{true, true, true, true, true};
    EXPECT_EQ(applyUpdateMenuActions(all, &service, snapshot), std::filesystem::path("/tmp/updates"));
    EXPECT_EQ(calls, (std::vector<std::string>{"check", "download", "cancel", "install"}));

    calls.clear();
    EXPECT_EQ(applyUpdateMenuActions(all, nullptr, snapshot), std::filesystem::path("/tmp/updates"))
        << "without a service the requests do nothing, the package folder still opens";
    EXPECT_TRUE(calls.empty());
    snapshot.packagePath.clear();
    EXPECT_TRUE(
        applyUpdateMenuActions(widgets::UpdateWindowActions{false, false, false, false, true}, &service, snapshot)
            .empty());
}

}  // namespace
}  // namespace zemb
