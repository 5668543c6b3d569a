#include "platform/services.hpp"

#include "platform/clock.hpp"
#include "platform/folders.hpp"
#include "platform/other_processes.hpp"
#include "platform/process.hpp"
#include "platform/process_facts.hpp"
#include "platform/state_file.hpp"
#include "temporary_root.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <thread>

namespace {

using namespace platform;
using nlohmann::json;

class ServicesTest : public TemporaryRootTest {
protected:
    void SetUp() override {
        TemporaryRootTest::SetUp();
        savedToken_ = environmentVariable("ZEMB_PLATFORM_TOKEN");
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    }
    void TearDown() override {
        if (auto status = queryServiceStatus("Audiosrv"); status && status->processId != 0)
            terminateProcess(status->processId);
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", savedToken_);
        TemporaryRootTest::TearDown();
    }
    // The audio service runs the helper as its engine; a dependent service runs on top of it.
    static json services(int busyStops, std::uint64_t startPendingMs = 0) {
        return json::array({
            {{"name", "Audiosrv"},
             {"dependencies", {"AudioEndpointBuilder"}},
             {"state", "stopped"},
             {"program", PLATFORM_TEST_HELPER},
             {"arguments", {"sleep", "60000"}},
             {"busyStops", busyStops},
             {"startPendingMs", startPendingMs}},
            {{"name", "AudioEndpointBuilder"}, {"state", "running"}},
            {{"name", "TallomirDependent"}, {"dependencies", {"Audiosrv"}}, {"state", "stopped"}},
        });
    }
    // Waits for a state that the clock or a process's end brings; bounded, never a fixed sleep.
    static bool reaches(std::string_view name, std::uint32_t state) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < limit) {
            auto status = queryServiceStatus(name);
            if (!status) return false;
            if (status->currentState == state) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp<std::uint32_t>(status->waitHint, 1, 50)));
        }
        return false;
    }
    // Kills the service's process as a crash would, and waits until it has ended.
    static void crash(std::uint32_t pid) {
        auto process = ProcessWaiter::open(pid);
        ASSERT_TRUE(process);
        ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        ASSERT_TRUE(process->waitForExit(10'000));
    }
    std::optional<std::string> savedToken_;
};

TEST_F(ServicesTest, StopAndStartTables) {
    ASSERT_TRUE(installServices(services(3)));
    EXPECT_EQ(queryServiceStatus("Missing").code(), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(stopService("Audiosrv").code, ERROR_SERVICE_NOT_ACTIVE);
    ASSERT_TRUE(startService("TallomirDependent"));  // starts Audiosrv with it
    EXPECT_EQ(queryServiceStatus("Audiosrv")->currentState, SERVICE_RUNNING);
    EXPECT_EQ(startService("Audiosrv").code, ERROR_SERVICE_ALREADY_RUNNING);

    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "user");
    EXPECT_EQ(stopService("Audiosrv").code, ERROR_ACCESS_DENIED);
    EXPECT_EQ(startService("Audiosrv").code, ERROR_ACCESS_DENIED);
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");

    const std::uint32_t expected[] = {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, ERROR_SERVICE_CANNOT_ACCEPT_CTRL,
                                      ERROR_SERVICE_CANNOT_ACCEPT_CTRL, ERROR_DEPENDENT_SERVICES_RUNNING,
                                      ERROR_DEPENDENT_SERVICES_RUNNING};
    for (std::uint32_t code : expected) EXPECT_EQ(stopService("Audiosrv").code, code);

    std::uint32_t needed = 0;
    std::vector<std::string> dependents;
    EXPECT_EQ(enumerateActiveDependents("Audiosrv", 0, needed, dependents).code, ERROR_MORE_DATA);
    EXPECT_EQ(needed, 48u + 2 * (18 + 18));
    ASSERT_TRUE(enumerateActiveDependents("Audiosrv", needed, needed, dependents));
    EXPECT_EQ(dependents, std::vector<std::string>{"TallomirDependent"});
    std::vector<std::string> ofBuilder;
    ASSERT_TRUE(enumerateActiveDependents("AudioEndpointBuilder", 4096, needed, ofBuilder));
    EXPECT_EQ(ofBuilder, (std::vector<std::string>{"TallomirDependent", "Audiosrv"}));  // stop order

    ASSERT_TRUE(stopService("TallomirDependent"));
    ASSERT_TRUE(reaches("TallomirDependent", SERVICE_STOPPED));
    ASSERT_TRUE(stopService("Audiosrv"));
    ASSERT_TRUE(reaches("Audiosrv", SERVICE_STOPPED));
    ASSERT_TRUE(enumerateActiveDependents("Audiosrv", 0, needed, dependents));
    EXPECT_TRUE(dependents.empty());
}

TEST_F(ServicesTest, PendingStartReportsItsWaitHintAndRefusesAStop) {
    ASSERT_TRUE(installServices(services(0, 10'000)));
    ASSERT_TRUE(startService("Audiosrv"));
    auto status = queryServiceStatus("Audiosrv").value();
    EXPECT_EQ(status.currentState, SERVICE_START_PENDING);
    EXPECT_GT(status.waitHint, 0u);
    EXPECT_LE(status.waitHint, 10'000u);
    EXPECT_EQ(stopService("Audiosrv").code, ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    EXPECT_EQ(startService("Audiosrv").code, ERROR_SERVICE_ALREADY_RUNNING);
}

TEST_F(ServicesTest, RestartingTheAudioServiceStartsAFreshEngineProcess) {
    ASSERT_TRUE(installServices(services(0)));
    ASSERT_TRUE(startService("Audiosrv"));
    ASSERT_TRUE(reaches("Audiosrv", SERVICE_RUNNING));
    const auto before = queryServiceStatus("Audiosrv")->processId;
    ASSERT_NE(before, 0u);
    const auto beforeCreated = processCreationTime(before).value();

    ASSERT_TRUE(stopService("Audiosrv"));
    ASSERT_TRUE(reaches("Audiosrv", SERVICE_STOPPED));
    EXPECT_FALSE(isProcessAlive(before));  // the engine ended with its service
    const auto stoppedAt = systemTimeAsFileTime();

    ASSERT_TRUE(startService("Audiosrv"));
    ASSERT_TRUE(reaches("Audiosrv", SERVICE_RUNNING));
    const auto after = queryServiceStatus("Audiosrv")->processId;
    ASSERT_NE(after, 0u);
    EXPECT_NE(after, before);
    const auto afterCreated = processCreationTime(after).value();
    EXPECT_GE(afterCreated, stoppedAt);
    EXPECT_GT(afterCreated, beforeCreated);
}

// The engine died while its service ran: the service manager says so instead of reporting the
// dead process as running.
TEST_F(ServicesTest, AServiceWhoseProcessDiedIsStoppedWithTheProcessAbortedCode) {
    ASSERT_TRUE(installServices(services(0)));  // no recovery actions
    ASSERT_TRUE(startService("Audiosrv"));
    ASSERT_TRUE(reaches("Audiosrv", SERVICE_RUNNING));
    const auto pid = queryServiceStatus("Audiosrv")->processId;
    ASSERT_NE(pid, 0u);
    crash(pid);

    auto status = queryServiceStatus("Audiosrv");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->currentState, SERVICE_STOPPED);
    EXPECT_EQ(status->processId, 0u);
    EXPECT_EQ(status->win32ExitCode, ERROR_PROCESS_ABORTED);
    EXPECT_EQ(stopService("Audiosrv").code, ERROR_SERVICE_NOT_ACTIVE);
    ASSERT_TRUE(startService("Audiosrv"));  // a start by hand clears the failure
    ASSERT_TRUE(reaches("Audiosrv", SERVICE_RUNNING));
    EXPECT_EQ(queryServiceStatus("Audiosrv")->win32ExitCode, 0u);
}

// Each crash in a row takes the next recovery action; the last one stands for all later crashes.
TEST_F(ServicesTest, RecoveryActionsRestartTheServiceAsTheyList) {
    auto database = services(0);
    database[0]["failureActions"] = {{"resetPeriodS", 86400},
                                     {"actions",
                                      {{{"type", "restart"}, {"delayMs", 0}},
                                       {{"type", "restart"}, {"delayMs", 300}},
                                       {{"type", "none"}}}}};
    ASSERT_TRUE(installServices(database));
    ASSERT_TRUE(startService("Audiosrv"));
    ASSERT_TRUE(reaches("Audiosrv", SERVICE_RUNNING));

    struct Crash {
        bool restarted;
        std::uint64_t delayMs;
    };
    for (const Crash expected : {Crash{true, 0}, Crash{true, 300}, Crash{false, 0}, Crash{false, 0}}) {
        SCOPED_TRACE(testing::Message() << "crash with delay " << expected.delayMs);
        const auto pid = queryServiceStatus("Audiosrv")->processId;
        ASSERT_NE(pid, 0u);
        const auto created = processCreationTime(pid).value();
        crash(pid);
        const auto crashedAt = tickCount64();
        if (!expected.restarted) {
            const auto status = queryServiceStatus("Audiosrv").value();
            EXPECT_EQ(status.currentState, SERVICE_STOPPED);
            EXPECT_EQ(status.win32ExitCode, ERROR_PROCESS_ABORTED);
            ASSERT_TRUE(startService("Audiosrv"));  // by hand; the next crash takes the next action
            ASSERT_TRUE(reaches("Audiosrv", SERVICE_RUNNING));
            continue;
        }
        ASSERT_TRUE(reaches("Audiosrv", SERVICE_RUNNING));
        EXPECT_GE(tickCount64() - crashedAt, expected.delayMs);
        const auto restarted = queryServiceStatus("Audiosrv")->processId;
        ASSERT_NE(restarted, 0u);
        EXPECT_TRUE(isProcessAlive(restarted));
        EXPECT_GT(processCreationTime(restarted).value(), created);
    }
}

// Nobody asks after the service: its watcher sees the process die and restarts it as the recovery
// settings say, and a stop by request is not taken for a crash.
TEST_F(ServicesTest, AWatchedServiceIsRestartedWhenItsProcessDiesWithoutAnyQuery) {
    auto database = services(0);
    database[0]["watcher"] = ZPLAT_PROGRAM;
    database[0]["failureActions"] = {{"resetPeriodS", 86400}, {"actions", {{{"type", "restart"}, {"delayMs", 300}}}}};
    ASSERT_TRUE(installServices(database));
    ASSERT_TRUE(startService("Audiosrv"));
    ASSERT_TRUE(reaches("Audiosrv", SERVICE_RUNNING));
    const auto recorded = [&]() -> std::uint32_t {  // the database as it is, never settled by a query
        auto text = readStateFile(root() / "scm" / "services.json", json::object()).value();
        for (const auto& service : text["services"])
            if (service["name"] == "Audiosrv" && service.value("state", "") != "stopped") return service.value("pid", 0u);
        return 0;
    };
    for (int crashes = 0; crashes < 2; ++crashes) {
        const auto pid = recorded();
        ASSERT_NE(pid, 0u);
        crash(pid);
        const auto crashedAt = tickCount64();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((recorded() == pid || recorded() == 0) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto restarted = recorded();
        ASSERT_NE(restarted, 0u) << "nobody restarted the service";
        ASSERT_NE(restarted, pid);
        EXPECT_TRUE(isProcessAlive(restarted));
        EXPECT_GE(tickCount64() - crashedAt, 300u);
    }
    ASSERT_TRUE(stopService("Audiosrv"));
    ASSERT_TRUE(reaches("Audiosrv", SERVICE_STOPPED));
}

// A service process waits at its gate until its start is committed. When the gate closes without
// the go (the starter died or gave up), it runs on only if the database names it: the starter may
// have died between writing the record and releasing the gate. A watcher's gate names the process
// it watches.
TEST_F(ServicesTest, AGatedProcessWhoseGateClosesRunsOnOnlyWhenItsStartIsRecorded) {
    auto watched = spawnProcess({.program = PLATFORM_TEST_HELPER, .arguments = {"sleep", "60000"}});
    ASSERT_TRUE(watched) << watched.status().message;
    const auto watchedCreation = processCreationTime(watched->pid()).value();
    struct Case {
        const char* what;
        bool watcherOfRecordedProcess;
        bool recordNamesIt;
        int exitCode;  // 7 when it ran on to its command
    };
    for (const Case c : {Case{"recorded, starter gone before the go", false, true, 7},
                         Case{"never recorded", false, false, 0},
                         Case{"a watcher of a recorded process", true, true, 7},
                         Case{"a watcher of a process never recorded", true, false, 0}}) {
        SCOPED_TRACE(c.what);
        int gate[2];
        ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
        const std::string named =
            c.watcherOfRecordedProcess ? std::to_string(watched->pid()) + ":" + std::to_string(watchedCreation) : "self";
        auto child = spawnProcess({.program = PLATFORM_TEST_HELPER,
                                   .arguments = {"exit", "7"},
                                   .descriptors = {{kServiceStartGateDescriptor, gate[0]}},
                                   .environment = {{kServiceStartGateVariable, named}}});
        ::close(gate[0]);
        ASSERT_TRUE(child) << child.status().message;
        auto database = services(0);
        if (c.recordNamesIt) {
            const auto pid = c.watcherOfRecordedProcess ? watched->pid() : child->pid();
            database[0]["state"] = "running";
            database[0]["pid"] = pid;
            database[0]["processCreationTime"] = processCreationTime(pid).value();
        }
        ASSERT_TRUE(installServices(database));
        ::close(gate[1]);  // the starter ends without the go
        const auto ended = child->waitForExit();
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->exitCode, c.exitCode);
    }
    watched->kill();
    watched->waitForExit();
}

}  // namespace
