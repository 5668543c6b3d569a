#include "platform/faults.hpp"
#include "platform/files.hpp"
#include "platform/machine_setup.hpp"
#include "platform/other_processes.hpp"
#include "platform/services.hpp"
#include "platform/process.hpp"
#include "platform/restart_operations.hpp"
#include "temporary_root.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

using namespace platform;

class ZplatTest : public TemporaryRootTest {
protected:
    // The machine set up here never reaches the user's own PipeWire or systemd session.
    void SetUp() override {
        TemporaryRootTest::SetUp();
        for (const char* name : {"XDG_RUNTIME_DIR", "PIPEWIRE_RUNTIME_DIR"}) {
            saved_.emplace_back(name, environmentVariable(name));
            setEnvironmentVariable(name, folder().string());
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) setEnvironmentVariable(name, value);
        TemporaryRootTest::TearDown();
    }

    // Runs zplat with the test's root; returns its exit code and standard output (its standard
    // error stream goes to `errors_`).
    std::pair<int, std::string> run(std::vector<std::string> arguments, const char* token = "admin-elevated") {
        int out[2], err[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        auto child = spawnProcess({.program = ZPLAT_PROGRAM,
                                   .arguments = std::move(arguments),
                                   .descriptors = {{1, out[1]}, {2, err[1]}},
                                   .environment = {{"ZEMB_PLATFORM_TOKEN", std::string(token)}}});
        ::close(out[1]);
        ::close(err[1]);
        const auto readAll = [](int fd) {
            std::string text;
            char buffer[512];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
            ::close(fd);
            return text;
        };
        std::string text = readAll(out[0]);
        errors_ = readAll(err[0]);  // small: it fits the pipe while the output is read
        EXPECT_TRUE(child);
        return {child ? child->waitForExit()->exitCode : -1, text};
    }
    std::string errors_;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ZplatTest, ShellSessionOverTheStandIns) {
    EXPECT_EQ(run({"init"}).first, 0);
    // The machine's system folder holds a working msiexec.exe, as the update service expects.
    const auto msiexec = root() / "Windows" / "System32" / "msiexec.exe";
    auto usage = spawnProcess({.program = msiexec, .arguments = {"/?"}});
    ASSERT_TRUE(usage) << usage.status().message;
    EXPECT_EQ(usage->waitForExit()->exitCode, 1639 & 0xFF);  // its invalid-command-line answer
    EXPECT_EQ(run({"init"}).first, 0);  // a second init keeps it
    auto devices = run({"dev", "list"});
    EXPECT_EQ(devices.first, 0);
    EXPECT_NE(devices.second.find("Render {6c1e3f2a-0b5d-4e7a-9a10-5a0d00000001} Speakers (Sandbox 1)\n"),
              std::string::npos);
    EXPECT_NE(devices.second.find("Capture {6c1e3f2a-0b5d-4e7a-9a10-5a0d00000004} Line In (Sandbox 4)\n"),
              std::string::npos);

    const std::string fx =
        "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\"
        "{6c1e3f2a-0b5d-4e7a-9a10-5a0d00000001}\\FxProperties";
    EXPECT_EQ(run({"reg", "sddl", fx}).second, "O:SYG:SYD:P(A;CI;KA;;;SY)(A;CI;KR;;;BA)(A;CI;KR;;;BU)\n");
    EXPECT_EQ(run({"reg", "set", fx, "x", "sz", "y"}).first, 5);  // protected
    EXPECT_EQ(run({"reg", "set", "HKCU\\Software\\Zemb", "Mode", "dword", "7"}, "user").first, 0);
    EXPECT_EQ(run({"reg", "query", "HKCU\\Software\\zemb", "mode"}, "user").second, "4 7\n");

    EXPECT_EQ(run({"svc", "query", "Audiosrv"}).second, "Audiosrv state=running waitHint=0 pid=0 (no process runs for it)\n");
    EXPECT_EQ(run({"svc", "stop", "Audiosrv"}, "user").first, 5);
    EXPECT_EQ(errors_, "zplat: permission denied: run as an administrator (ZEMB_PLATFORM_TOKEN=admin-elevated zplat …) "
                       "(error 5)\n");
    EXPECT_EQ(run({"svc", "stop", "AudioEndpointBuilder"}).first, static_cast<int>(1051 & 0xFF));
    EXPECT_EQ(errors_, "zplat: other running services depend on it; stop them first (error 1051)\n");

    EXPECT_EQ(run({"elevation", "policy", "decline"}).first, 0);
    EXPECT_NE(readFile(root() / "elevation" / "policy.json").value().find("decline"), std::string::npos);
    EXPECT_EQ(run({"nonsense"}).first, 2);
    EXPECT_EQ(run({}).first, 2);
    EXPECT_NE(errors_.find("svc query|stop|start <name>"), std::string::npos) << errors_;  // says what there is
}

// Moves and deletes scheduled for the restart happen at `zplat reboot`, in order, each on its own.
TEST_F(ZplatTest, RebootAppliesTheScheduledMovesAndDeletes) {
    ASSERT_EQ(run({"init"}).first, 0);
    const auto saved = environmentVariable("ZEMB_PLATFORM_TOKEN");
    const auto at = [&](const char* name) { return folder() / name; };
    ASSERT_TRUE(replaceFileAtomically(at("busy.log"), "busy"));
    ASSERT_TRUE(replaceFileAtomically(at("new.dll"), "new"));
    ASSERT_TRUE(replaceFileAtomically(at("old.dll"), "old"));
    ASSERT_TRUE(replaceFileAtomically(at("kept.txt"), "kept"));
    ASSERT_TRUE(replaceFileAtomically(at("other.txt"), "other"));
    std::filesystem::create_directories(at("data") / "inner");
    std::filesystem::create_directories(at("full"));
    ASSERT_TRUE(replaceFileAtomically(at("full") / "file", "x"));

    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "user");
    EXPECT_EQ(scheduleMoveAtRestart(at("busy.log"), {}).code, ERROR_ACCESS_DENIED);
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    const struct {
        std::filesystem::path from, to;
        bool replace;
    } scheduled[] = {
        {at("busy.log"), {}, false},                    // deleted
        {at("new.dll"), at("old.dll"), true},           // replaces
        {at("other.txt"), at("kept.txt"), false},       // refused: the target exists
        {at("missing"), {}, false},                     // refused: nothing there
        {at("data") / "inner", {}, false},              // an empty folder goes,
        {at("data"), {}, false},                        // then its parent, now empty
        {at("full"), {}, false},                        // refused: not empty
    };
    for (const auto& operation : scheduled)
        ASSERT_TRUE(scheduleMoveAtRestart(operation.from, operation.to, operation.replace));
    EXPECT_TRUE(std::filesystem::exists(at("busy.log")));  // nothing happens before the restart

    EXPECT_EQ(run({"reboot"}), (std::pair<int, std::string>{0, "4 applied, 3 failed\n"}));
    EXPECT_FALSE(std::filesystem::exists(at("busy.log")));
    EXPECT_EQ(readFile(at("old.dll")).value(), "new");
    EXPECT_EQ(readFile(at("kept.txt")).value(), "kept");
    EXPECT_TRUE(std::filesystem::exists(at("other.txt")));
    EXPECT_FALSE(std::filesystem::exists(at("data")));
    EXPECT_TRUE(std::filesystem::exists(at("full") / "file"));
    EXPECT_EQ(run({"reboot"}).second, "0 applied, 0 failed\n");  // the list was emptied
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", saved);
}

// A program's first start on a machine never set up starts it as `zplat start` does, once; the
// audio service's processes outlive the start and end when the machine is set up without them.
TEST_F(ZplatTest, AFirstStartSetsTheMachineUpOnceWithItsAudioService) {
    auto withoutTools = startMachineIfNew(folder() / "missing" / "zplat", AUDIODG_PROGRAM);
    ASSERT_TRUE(withoutTools);
    EXPECT_FALSE(*withoutTools);
    EXPECT_FALSE(std::filesystem::exists(root() / "scm" / "services.json"));

    auto first = startMachineIfNew(ZPLAT_PROGRAM, AUDIODG_PROGRAM);
    ASSERT_TRUE(first) << first.status().message;
    EXPECT_TRUE(*first);
    const auto engine = queryServiceStatus("Audiosrv").value();
    EXPECT_EQ(engine.currentState, SERVICE_RUNNING);
    ASSERT_NE(engine.processId, 0u);
    EXPECT_TRUE(isProcessAlive(engine.processId));
    EXPECT_EQ(queryServiceStatus("AudioEndpointBuilder")->currentState, SERVICE_RUNNING);

    auto second = startMachineIfNew(ZPLAT_PROGRAM, AUDIODG_PROGRAM);
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    EXPECT_EQ(queryServiceStatus("Audiosrv")->processId, engine.processId);

    EXPECT_EQ(run({"init"}).first, 0);  // a machine without service processes again
    EXPECT_FALSE(isProcessAlive(engine.processId));
}

// The engine processes running on this test's root, whoever tracks them. With `starting`, also
// those not yet the engine: a starter's child between its spawn and its exec is still a zplat on
// the root, and may become an engine after the starter was killed.
std::vector<ProcessId> enginesOnRoot(const std::filesystem::path& root, bool starting = false) {
    std::vector<ProcessId> engines;
    const std::string wanted = "ZEMB_PLATFORM_ROOT=" + root.string();
    for (const auto& entry : listProcesses()) {
        if (entry.imagePath != std::filesystem::path(AUDIODG_PROGRAM) &&
            !(starting && entry.imagePath == std::filesystem::path(ZPLAT_PROGRAM)))
            continue;
        auto environment = readFile("/proc/" + std::to_string(entry.pid) + "/environ");
        if (!environment) continue;
        std::string_view rest = *environment;
        for (std::size_t end; !rest.empty(); rest.remove_prefix(std::min(rest.size(), end + 1))) {
            end = rest.find('\0');
            if (rest.substr(0, end) == wanted) engines.push_back(entry.pid);
            if (end == std::string_view::npos) break;
        }
    }
    return engines;
}

// `zplat svc start` killed at any moment leaves either a service that runs and is recorded, or
// no engine at all: never one that holds the engine's lock while the database says stopped.
TEST_F(ZplatTest, AStarterKilledAtAnyMomentLeavesNoEngineNobodyTracks) {
    ASSERT_EQ(run({"init"}).first, 0);
    auto services = defaultServices();
    services[0]["program"] = AUDIODG_PROGRAM;
    services[0]["state"] = "stopped";
    ASSERT_TRUE(installServices(services));
    const auto saved = environmentVariable("ZEMB_PLATFORM_TOKEN");
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    const auto stopIfActive = [] {
        // A start or stop still under way (a loaded machine's engine can take seconds to go)
        // takes no control: wait until it has settled either way.
        auto status = queryServiceStatus("Audiosrv");
        for (int i = 0; i < 3000 && status && status->currentState != SERVICE_STOPPED &&
                        status->currentState != SERVICE_RUNNING;
             ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            status = queryServiceStatus("Audiosrv");
        }
        ASSERT_TRUE(status);
        if (status->currentState == SERVICE_STOPPED) return;
        auto process = ProcessWaiter::open(status->processId);
        ASSERT_TRUE(stopService("Audiosrv"));
        if (process) {
            EXPECT_TRUE(process->waitForExit(20'000));
        }
        for (int i = 0; i < 1000 && queryServiceStatus("Audiosrv")->currentState != SERVICE_STOPPED; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };

    // An engine that was started but not recorded ends on its own, at once (the starters have
    // ended by now: no zplat on the root is one of them).
    const auto noUntrackedEngine = [&] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!enginesOnRoot(root(), true).empty() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return enginesOnRoot(root(), true).empty();
    };

    // The record of the start cannot be written (as when its starter dies before): no engine runs.
    ASSERT_TRUE(scriptFault(fault::move, "*/scm/services.json", ERROR_ACCESS_DENIED, 1));
    EXPECT_EQ(startService("Audiosrv").code, ERROR_ACCESS_DENIED);
    setEnvironmentVariable(kScriptedFaultsVariable, std::nullopt);
    ASSERT_TRUE(noUntrackedEngine()) << "an engine runs that the service manager does not know";

    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(run({"svc", "start", "Audiosrv"}).first, 0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
    stopIfActive();
    std::mt19937 random(67);
    for (int kill = 0; kill < 30; ++kill) {
        SCOPED_TRACE(testing::Message() << "kill " << kill);
        auto starter = spawnProcess({.program = ZPLAT_PROGRAM,
                                     .arguments = {"svc", "start", "Audiosrv"},
                                     .environment = {{"ZEMB_PLATFORM_TOKEN", "admin-elevated"}}});
        ASSERT_TRUE(starter);
        // The kill lands anywhere in the start, from before it reads the database to after it ends.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % whole.count()));
        starter->kill();
        ASSERT_TRUE(starter->waitForExit());
        stopIfActive();
        ASSERT_TRUE(noUntrackedEngine()) << "an engine runs that the service manager does not know";
    }

    ASSERT_EQ(run({"svc", "start", "Audiosrv"}).first, 0);
    const auto engine = queryServiceStatus("Audiosrv").value().processId;
    ASSERT_NE(engine, 0u);
    const auto lockHeld = [&] { return openLockFile(root() / "audio" / "engine.lock").code() == ERROR_SHARING_VIOLATION; };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!lockHeld() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(lockHeld());  // the recorded engine took the engine's lock
    EXPECT_TRUE(isProcessAlive(engine));
    EXPECT_EQ(enginesOnRoot(root()), std::vector<ProcessId>{engine});
    stopIfActive();
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", saved);
}

}  // namespace
