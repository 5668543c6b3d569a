// The uninstall cleanup's order of steps and exit codes against scripted machines, and its lock.
#include "tallomir/windows/uninstall_cleanup/machine_transaction_lock.hpp"
#include "tallomir/windows/uninstall_cleanup/uninstall_cleanup_run.hpp"

#include "configurator_root.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <future>
#include <map>
#include <thread>

using namespace tallomir::windows;

namespace {

using UninstallCleanupTest = zemb::test::ConfiguratorRootTest;

// The log lines under test print these ids in full, so the expected texts below are built from the
// same constants. Render ids begin with {0.0.0 and capture ids with {0.0.1, as Windows writes
// them.
const std::string kRender1 = "{0.0.0.00000000}.{11111111-0000-0000-0000-000000000001}";
const std::string kRender2 = "{0.0.0.00000000}.{11111111-0000-0000-0000-000000000002}";
const std::string kCapture = "{0.0.1.00000000}.{22222222-0000-0000-0000-000000000003}";

// Answers each request of the cleanup from scripted fields and records what was asked, so a test
// can compare the order of log lines and the call counts without touching a real machine.
class ScriptedCleanupPlatform final : public IUninstallCleanupPlatform {
public:
    // surveyEndpoints reads the front entry without a check, so a test must fill this before a
    // run. A run started as the user surveys up to three times: first as the user, then at the
    // start of the elevated part, then after the detaches. In the still-attached row the single
    // entry {kR1, kR2} answers all three, so the last survey still lists both endpoints and the
    // run ends with 63.
    std::deque<UninstallSurvey> surveys;  // the last one repeats
    // Keyed by endpoint id. An endpoint without an entry gets the successful result built in
    // detachEndpoint, so a row scripts just the detaches that should differ.
    std::map<std::string, DetachResult> detaches;
    bool reloadAnswer = true;
    bool unregisterAnswer = true;
    // These four counts reappear in kFolderLine as deleted=3 at-restart=1 kept=1 failed=0, so the
    // two must be changed together.
    MachineFolderCleanup folder{3, 1, 1, 0};
    std::vector<std::string> log;
    std::vector<std::string> detached;
    int reloads = 0, unregisters = 0, folderRemovals = 0;

    UninstallSurvey surveyEndpoints() override {
        // The entry is copied before pop_front destroys it. With three entries the first two calls
        // each remove one, and from the third call on the same entry stays.
        UninstallSurvey survey = surveys.front();
        if (surveys.size() > 1) surveys.pop_front();
        return survey;
    }
    DetachResult detachEndpoint(const AttachedEndpoint& endpoint) override {
        // Recorded before the lookup, so a detach scripted to fail is counted as attempted too.
        detached.push_back(endpoint.endpointId);
        auto found = detaches.find(endpoint.endpointId);
        if (found != detaches.end()) return found->second;
        // The final true makes the run reload the audio engine afterwards. The row whose detach
        // returns false there expects no reload line.
        return {AutoConfigureOutcome::Verified, endpoint.endpointId, "detached-reload-deferred", true};
    }
    // The comma operator counts the call first and then returns the scripted answer, so failed
    // calls are counted as well. The next two methods work the same way.
    bool reloadAudioEngine(const AttachedEndpoint&) override { return ++reloads, reloadAnswer; }
    bool unregisterComponent() override { return ++unregisters, unregisterAnswer; }
    MachineFolderCleanup removeMachineFolder() override { return ++folderRemovals, folder; }
    void writeLogLine(const std::string& text) override { log.push_back(text); }
};

// Plays the consent prompt and the elevated process within the test. Both parts of the run share
// one platform, so their lines land in one log and the elevated part goes on with the survey queue
// where the user part left it.
class ScriptedElevation final : public IUninstallElevation {
public:
    explicit ScriptedElevation(ScriptedCleanupPlatform& platform) : platform_(platform) {}
    bool elevated = false;
    std::uint32_t status = 0;  // 0: the elevated run runs (here, on the same scripted machine)
    int relaunches = 0;
    bool isElevated() override { return elevated; }
    ElevatedRunResult relaunchElevated() override {
        ++relaunches;
        // A nonzero status returns before the elevated cleanup is called: 1 gives exit code 60 for
        // a declined prompt, any other value gives 61 for a start that failed.
        if (status != 0) return {status, status == 1 ? 60u : 61u};
        return {0, runUninstallCleanupElevated(platform_).exitCode};
    }

private:
    ScriptedCleanupPlatform& platform_;
};

// The parameters are in a different order from the fields of UninstallSurvey: survey({kR1}, true,
// 0, false) becomes {false, 0, {kR1}, true}, an incomplete survey with one attached endpoint and a
// registration.
UninstallSurvey survey(std::vector<AttachedEndpoint> attached, bool registered, std::uint64_t unreadable = 0,
                       bool complete = true) {
    return {complete, unreadable, std::move(attached), registered};
}
// These constants are initialised at run time in the order they are written, so kR1, kR2 and kC
// must stay below the id strings they copy.
const UninstallSurvey kClean = survey({}, false);
const AttachedEndpoint kR1{kRender1, EndpointDirection::Render};
const AttachedEndpoint kR2{kRender2, EndpointDirection::Render};
const AttachedEndpoint kC{kCapture, EndpointDirection::Capture};

// One row of the table: how to script the machine and the prompt, and the exit code and complete
// log the run must then produce.
struct CleanupCase {
    const char* name;
    std::function<void(ScriptedCleanupPlatform&, ScriptedElevation&)> script;
    std::uint32_t exitCode;
    std::vector<std::string> log;
};

const std::string kFolderLine = "uninstall-cleanup: machine folder deleted=3 at-restart=1 kept=1 failed=0";

TEST_F(UninstallCleanupTest, UninstallCleanupExitCodes) {
    const std::vector<CleanupCase> cases = {
        {"nothing attached or registered: no prompt", [](auto& p, auto&) { p.surveys = {kClean}; }, 0,
         {"uninstall-cleanup: user survey attached=0 registered=no unreadable-endpoints=0 complete=yes",
          "uninstall-cleanup: nothing attached or registered; no prompt"}},
        {"registered only: elevated, nothing detached, no restart", [](auto& p, auto&) {
             // The answers for the user survey, the elevated survey and the survey after the
             // detaches, in that order. A registration alone is enough to ask for elevation.
             p.surveys = {survey({}, true), survey({}, true), survey({}, true)};
         },
         0,
         {"uninstall-cleanup: user survey attached=0 registered=yes unreadable-endpoints=0 complete=yes",
          "uninstall-cleanup: survey attached=0 registered=yes unreadable-endpoints=0 complete=yes",
          "uninstall-cleanup: survey after detach attached=0 registered=yes unreadable-endpoints=0 complete=yes",
          "uninstall-cleanup: registration removed", kFolderLine, "uninstall-cleanup: elevated cleanup exit 0"}},
        {"one unreadable endpoint: elevated and cleaned", [](auto& p, auto&) {
             // An endpoint that can't be read might carry the object, so it is enough to ask for
             // elevation even with nothing attached or registered. It does not stop the cleanup,
             // which still ends with 0.
             p.surveys = {survey({}, false, 1), survey({}, false, 1), survey({}, false, 1)};
         },
         0,
         {"uninstall-cleanup: user survey attached=0 registered=no unreadable-endpoints=1 complete=yes",
          "uninstall-cleanup: survey attached=0 registered=no unreadable-endpoints=1 complete=yes",
          "uninstall-cleanup: survey after detach attached=0 registered=no unreadable-endpoints=1 complete=yes",
          "uninstall-cleanup: registration removed", kFolderLine, "uninstall-cleanup: elevated cleanup exit 0"}},
        {"three attached, the second detach fails", [](auto& p, auto&) {
             p.surveys = {survey({kR1, kR2, kC}, true)};
             // The run stops at the first failed detach. Of the three endpoints kRender1 and
             // kRender2 get a log line, while kCapture is not tried, and no reload or second
             // survey follows.
             p.detaches[kRender2] = {AutoConfigureOutcome::RecoveryRequired, kRender2, "detach-cleanup-failed", false};
         },
         62,
         {"uninstall-cleanup: user survey attached=3 registered=yes unreadable-endpoints=0 complete=yes",
          "uninstall-cleanup: survey attached=3 registered=yes unreadable-endpoints=0 complete=yes",
          "uninstall-cleanup: detach render " + kRender1 + ": detached-reload-deferred",
          "uninstall-cleanup: detach render " + kRender2 + ": detach-cleanup-failed",
          "uninstall-cleanup: stopped, detach-failed " + kRender2 + " (exit 62)",
          "uninstall-cleanup: elevated cleanup exit 62"}},
        {"restart fails: finishes at the next restart", [](auto& p, auto&) {
             p.surveys = {survey({kC}, true), survey({kC}, true), survey({}, true)};
             // A failed reload is logged but is no reason to stop. The third survey finds nothing
             // attached, so the registration and the folder are still removed.
             p.reloadAnswer = false;
         },
         0,
         {"uninstall-cleanup: user survey attached=1 registered=yes unreadable-endpoints=0 complete=yes",
          "uninstall-cleanup: survey attached=1 registered=yes unreadable-endpoints=0 complete=yes",
          "uninstall-cleanup: detach capture " + kCapture + ": detached-reload-deferred",
          "uninstall-cleanup: audio engine reload failed; finishes at the next restart",
          "uninstall-cleanup: survey after detach attached=0 registered=yes unreadable-endpoints=0 complete=yes",
          "uninstall-cleanup: registration removed", kFolderLine, "uninstall-cleanup: elevated cleanup exit 0"}},
        {"no detach clears anything: no restart", [](auto& p, auto&) {
             p.surveys = {survey({kR1}, false), survey({kR1}, false), kClean};
             // Verified with a false last field means success with nothing cleared, so the log
             // goes from the detach straight to the next survey. The surveys say registered=no,
             // yet the registration is removed all the same: that step does not depend on the
             // survey.
             p.detaches[kRender1] = {AutoConfigureOutcome::Verified, kRender1, "nothing-attached", false};
         },
         0,
         {"uninstall-cleanup: user survey attached=1 registered=no unreadable-endpoints=0 complete=yes",
          "uninstall-cleanup: survey attached=1 registered=no unreadable-endpoints=0 complete=yes",
          "uninstall-cleanup: detach render " + kRender1 + ": nothing-attached",
          "uninstall-cleanup: survey after detach attached=0 registered=no unreadable-endpoints=0 complete=yes",
          "uninstall-cleanup: registration removed", kFolderLine, "uninstall-cleanup: elevated cleanup exit 0"}},
        {"still attached after the detaches", [](auto& p, auto&) { p.surveys = {survey({kR1, kR2}, true)}; }, 63,
         {"uninstall-cleanup: user survey attached=2 registered=yes unreadable-endpoints=0 complete=yes",
          "uninstall-cleanup: survey attached=2 registered=yes unreadable-endpoints=0 complete=yes",
          "uninstall-cleanup: detach render " + kRender1 + ": detached-reload-deferred",
          "uninstall-cleanup: detach render " + kRender2 + ": detached-reload-deferred",
          "uninstall-cleanup: audio engine reload ok",
          "uninstall-cleanup: survey after detach attached=2 registered=yes unreadable-endpoints=0 complete=yes",
          "uninstall-cleanup: stopped, still-attached " + kRender1 + " (exit 63)",
          "uninstall-cleanup: elevated cleanup exit 63"}},
        {"a registration key remains", [](auto& p, auto&) {
             p.surveys = {survey({}, true)};
             // Unregistration comes before the folder removal, so its failure ends the run with 64
             // and kFolderLine is absent.
             p.unregisterAnswer = false;
         },
         64,
         {"uninstall-cleanup: user survey attached=0 registered=yes unreadable-endpoints=0 complete=yes",
          "uninstall-cleanup: survey attached=0 registered=yes unreadable-endpoints=0 complete=yes",
          "uninstall-cleanup: survey after detach attached=0 registered=yes unreadable-endpoints=0 complete=yes",
          "uninstall-cleanup: stopped, unregister-failed (exit 64)", "uninstall-cleanup: elevated cleanup exit 64"}},
        {"survey incomplete", [](auto& p, auto&) { p.surveys = {survey({}, true, 0, false)}; }, 65,
         {"uninstall-cleanup: user survey attached=0 registered=yes unreadable-endpoints=0 complete=no",
          "uninstall-cleanup: survey attached=0 registered=yes unreadable-endpoints=0 complete=no",
          "uninstall-cleanup: stopped, survey-incomplete (exit 65)", "uninstall-cleanup: elevated cleanup exit 65"}},
        {"survey after detach incomplete", [](auto& p, auto&) {
             // Just the third survey is incomplete. It lists nothing attached, but an incomplete
             // list proves nothing, so the run stops with 65 before it unregisters.
             p.surveys = {survey({}, true), survey({}, true), survey({}, true, 0, false)};
         },
         65,
         {"uninstall-cleanup: user survey attached=0 registered=yes unreadable-endpoints=0 complete=yes",
          "uninstall-cleanup: survey attached=0 registered=yes unreadable-endpoints=0 complete=yes",
          "uninstall-cleanup: survey after detach attached=0 registered=yes unreadable-endpoints=0 complete=no",
          "uninstall-cleanup: stopped, survey-after-detach-incomplete (exit 65)",
          "uninstall-cleanup: elevated cleanup exit 65"}},
        {"approval declined: nothing removed", [](auto& p, auto& e) {
             p.surveys = {survey({kR1}, true)};
             // The elevated part does not run, so the log holds the user's two lines and no
             // "elevated cleanup exit" line.
             e.status = 1;
         },
         60,
         {"uninstall-cleanup: user survey attached=1 registered=yes unreadable-endpoints=0 complete=yes",
          "uninstall-cleanup: administrator approval declined; the uninstall stops with nothing removed"}},
        {"elevated run could not start", [](auto& p, auto& e) {
             p.surveys = {survey({kR1}, true)};
             e.status = 2;
         },
         61,
         {"uninstall-cleanup: user survey attached=1 registered=yes unreadable-endpoints=0 complete=yes",
          "uninstall-cleanup: the elevated cleanup could not start"}},
        {"already elevated: runs in place", [](auto& p, auto& e) {
             p.surveys = {survey({}, true)};
             // No relaunch takes place, so the log ends at the folder line without an "elevated
             // cleanup exit" line. The user survey is still taken first, and the one scripted
             // entry serves all three surveys.
             e.elevated = true;
         },
         0,
         {"uninstall-cleanup: user survey attached=0 registered=yes unreadable-endpoints=0 complete=yes",
          "uninstall-cleanup: survey attached=0 registered=yes unreadable-endpoints=0 complete=yes",
          "uninstall-cleanup: survey after detach attached=0 registered=yes unreadable-endpoints=0 complete=yes",
          "uninstall-cleanup: registration removed", kFolderLine}},
    };
    for (const CleanupCase& row : cases) {
        SCOPED_TRACE(row.name);
        // A new platform for each row starts with empty logs, zero counters and its own survey
        // queue. It is declared before the elevation, which keeps a reference to it.
        ScriptedCleanupPlatform platform;
        ScriptedElevation elevation(platform);
        row.script(platform, elevation);

        EXPECT_EQ(runUninstallCleanupAsUser(platform, elevation), row.exitCode);
        // Comparing the whole log checks the order of the steps as well as their presence: a
        // missing, extra or swapped line fails the row.
        EXPECT_EQ(platform.log, row.log);
        if (row.exitCode != 0) {
            EXPECT_EQ(platform.folderRemovals, 0) << "a stop leaves the folder";
        }
        // Code 64 is left out because there the unregistration was called and failed. With 62 and
        // 63 an endpoint may still name the object, so its registration has to remain.
        if (row.exitCode == 62 || row.exitCode == 63) {
            EXPECT_EQ(platform.unregisters, 0);
        }
        if (row.exitCode == 60 || row.exitCode == 61) {
            EXPECT_TRUE(platform.detached.empty());
        }
    }
}

TEST_F(UninstallCleanupTest, ElevatedCleanupResultCarriesItsCounts) {
    ScriptedCleanupPlatform platform;
    // The elevated part is called directly, so there is no user survey: the first entry is its
    // opening survey and kClean the one after the detaches.
    platform.surveys = {survey({kR1, kC}, true), kClean};
    const UninstallCleanupResult result = runUninstallCleanupElevated(platform);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.status, "cleaned");
    EXPECT_EQ(result.detachedEndpoints, 2u);
    EXPECT_TRUE(result.audioEngineReloaded);
    // Two endpoints are detached but the engine is reloaded once, after both, which is why the
    // detaches report their reload as deferred.
    EXPECT_EQ(platform.reloads, 1);
    EXPECT_EQ(result.machineFolder, platform.folder);
}

// Another configurator holds the machine transaction lock: the cleanup touches nothing.
TEST_F(UninstallCleanupTest, ElevatedCleanupNeedsTheMachineTransactionLock) {
    std::promise<void> held, done;
    // A mutex belongs to the thread that took it, and that thread may take it again. Held on the
    // test's own thread it would not keep the cleanup out.
    std::thread other([&] {  // stands for another process: its own handle to the named mutex
        auto mutex = platform::createMutex(kMachineTransactionMutexName, false, kMachineTransactionMutexSddl);
        // EXPECT lets the thread go on to held.set_value() even on failure. An ASSERT would return
        // here and leave the test waiting for held forever.
        EXPECT_TRUE(mutex && mutex->wait(0) == platform::WAIT_OBJECT_0);
        held.set_value();
        done.get_future().wait();
    });
    // Without this wait the cleanup could start before the other thread owns the mutex, and the
    // result would depend on timing.
    held.get_future().wait();

    ScriptedCleanupPlatform platform;
    platform.surveys = {survey({kR1}, true)};
    const UninstallCleanupResult result = runUninstallCleanupElevated(platform);
    // The thread is released and joined before the checks, so a failed check can't leave it
    // waiting or destroy a thread that is still joinable.
    done.set_value();
    other.join();

    EXPECT_EQ(result.exitCode, kUninstallLockUnavailable);
    EXPECT_TRUE(platform.detached.empty());
    // The stop is the sole line, so the lock is taken before the first survey is logged.
    EXPECT_EQ(platform.log, (std::vector<std::string>{
                                "uninstall-cleanup: stopped, machine-transaction-lock-unavailable (exit 51)"}));
}

// The entry already holds the lock: the cleanup takes it again and leaves the entry's hold intact.
TEST_F(UninstallCleanupTest, ElevatedCleanupUnderTheEntrysLockKeepsIt) {
    MachineTransactionLock entry = MachineTransactionLock::acquire();
    ASSERT_TRUE(entry.owned());
    ScriptedCleanupPlatform platform;
    platform.surveys = {kClean};
    EXPECT_EQ(runUninstallCleanupElevated(platform).exitCode, 0u);

    bool otherGotIt = true;
    // The attempt needs another thread, since this one owns the lock and would get it again. It is
    // joined before otherGotIt is read. The variable starts as true, so the check passes only if
    // the thread ran and was refused.
    std::thread([&] { otherGotIt = MachineTransactionLock::acquire().owned(); }).join();
    EXPECT_FALSE(otherGotIt);
}

}  // namespace
