#include "platform/faults.hpp"
#include "platform/files.hpp"
#include "platform/machine_setup.hpp"
#include "platform/other_processes.hpp"
#include "platform/services.hpp"
#include "platform/process.hpp"
#include "platform/process_facts.hpp"
#include "platform/state_file.hpp"
#include "platform/restart_operations.hpp"
#include "temporary_root.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <map>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace platform;

// Everything a pipe brings until its writers close it; the descriptor is closed after.
std::string readAll(int fd) {
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(fd);
    return text;
}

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
    // `extra`: variables the starter has besides this process's.
    std::pair<int, std::string> run(std::vector<std::string> arguments, const char* token = "admin-elevated",
                                    std::vector<std::pair<std::string, std::optional<std::string>>> extra = {}) {
        int out[2], err[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        extra.emplace_back("ZEMB_PLATFORM_TOKEN", std::string(token));
        auto child = spawnProcess({.program = ZPLAT_PROGRAM,
                                   .arguments = std::move(arguments),
                                   .descriptors = {{1, out[1]}, {2, err[1]}},
                                   .environment = std::move(extra)});
        ::close(out[1]);
        ::close(err[1]);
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

// The entries of a process's table of '\0'-ended strings in /proc (its environ or cmdline).
std::vector<std::string> procStrings(ProcessId pid, const char* leaf) {
    std::vector<std::string> entries;
    auto text = readFile("/proc/" + std::to_string(pid) + "/" + leaf);
    if (!text) return entries;
    std::string_view rest = *text;
    for (std::size_t end; !rest.empty(); rest.remove_prefix(std::min(rest.size(), end + 1))) {
        end = rest.find('\0');
        entries.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
    }
    return entries;
}

// A process's environment as it started, by name.
std::map<std::string, std::string> environmentOf(ProcessId pid) {
    std::map<std::string, std::string> variables;
    for (const auto& entry : procStrings(pid, "environ"))
        if (const auto equals = entry.find('='); equals != std::string::npos)
            variables.emplace(entry.substr(0, equals), entry.substr(equals + 1));
    return variables;
}

// The engine processes running on this test's root, whoever tracks them. With `starting`, also
// those not yet the engine: a starter's child between its spawn and its exec is still a zplat on
// the root, and may become an engine after the starter was killed.
std::vector<ProcessId> enginesOnRoot(const std::filesystem::path& root, bool starting = false) {
    std::vector<ProcessId> engines;
    for (const auto& entry : listProcesses()) {
        if (entry.imagePath != std::filesystem::path(AUDIODG_PROGRAM) &&
            !(starting && entry.imagePath == std::filesystem::path(ZPLAT_PROGRAM)))
            continue;
        const auto environment = environmentOf(entry.pid);
        if (const auto found = environment.find("ZEMB_PLATFORM_ROOT");
            found != environment.end() && found->second == root.string())
            engines.push_back(entry.pid);
    }
    return engines;
}

// The process running `image` whose command line is exactly `arguments` (after the program), once
// one does; 0 when none appears within the limit.
ProcessId processRunning(const std::filesystem::path& image, const std::vector<std::string>& arguments) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        for (const auto& entry : listProcesses()) {
            if (entry.imagePath != image) continue;
            auto line = procStrings(entry.pid, "cmdline");
            if (!line.empty() && std::vector<std::string>(line.begin() + 1, line.end()) == arguments) return entry.pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < limit);
    return 0;
}

// The services of a recovery-restart case: the audio service, a watcher beside it, its restart due.
nlohmann::json servicesAwaitingRestart(nlohmann::json audio) {
    audio["name"] = "Audiosrv";
    audio["dependencies"] = nlohmann::json::array({"AudioEndpointBuilder"});
    audio["state"] = "stopped";
    audio["restartAtMs"] = 0;
    audio["failureCount"] = 1;
    return nlohmann::json::array({audio, {{"name", "AudioEndpointBuilder"}, {"state", "running"}}});
}

// A standard user's status query that finds a recovery restart due starts the service and its
// watcher as the service manager would, from the machine's environment: the session an
// administrator's start recorded, the machine's block and root; nothing of the user's (a preload,
// a PipeWire module folder, the switch of scripted failures, a runtime folder of their own).
TEST_F(ZplatTest, ARecoveryRestartAUsersQueryCausesStartsFromTheMachinesEnvironment) {
    std::filesystem::create_directories(root());
    ASSERT_TRUE(replaceFileAtomically(root() / "machine.json",
                                      R"({"environment": {"MachineWide": "from the machine"}})"));
    const nlohmann::json audio = {{"program", PLATFORM_TEST_HELPER},
                                  {"arguments", {"sleep", "60000"}},
                                  {"watcher", ZPLAT_PROGRAM},
                                  {"failureActions", {{"resetPeriodS", 86400}, {"actions", {{{"type", "none"}}}}}}};
    auto services = servicesAwaitingRestart(audio);
    services[0].erase("restartAtMs");
    ASSERT_TRUE(installServices(services));
    // The administrator's start, in this process's session (the fixture's runtime folder).
    const auto saved = environmentVariable("ZEMB_PLATFORM_TOKEN");
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    ASSERT_TRUE(startService("Audiosrv"));
    const auto firstPid = queryServiceStatus("Audiosrv")->processId;
    auto first = ProcessWaiter::open(firstPid);
    ASSERT_TRUE(first);
    auto firstWatcher = ProcessWaiter::open(processRunning(
        ZPLAT_PROGRAM,
        {"svc", "watch", "Audiosrv", std::to_string(firstPid), std::to_string(processCreationTime(firstPid).value())}));
    ASSERT_TRUE(firstWatcher);
    ASSERT_TRUE(stopService("Audiosrv"));
    ASSERT_TRUE(first->waitForExit(20'000));
    ASSERT_TRUE(firstWatcher->waitForExit(20'000));  // it restarts nothing after a stop, and ends
    auto database = readStateFile(root() / "scm" / "services.json", nlohmann::json::object()).value();
    database["services"][0]["state"] = "stopped";  // as after a crash whose restart is due
    database["services"][0]["pid"] = 0;
    database["services"][0]["restartAtMs"] = 0;
    ASSERT_TRUE(installServices(database["services"]));

    const auto userRuntime = folder() / "user-runtime";
    const auto [code, printed] = run({"svc", "query", "Audiosrv"}, "user",
                                     {{"LD_PRELOAD", (folder() / "planted.so").string()},
                                      {"PIPEWIRE_MODULE_DIR", (folder() / "planted-modules").string()},
                                      {"PIPEWIRE_RUNTIME_DIR", userRuntime.string()},
                                      {"XDG_RUNTIME_DIR", userRuntime.string()},
                                      {"ZEMB_PLATFORM_FAULTS", "1"},
                                      {"ZPLAT_TEST_USERS_OWN", "1"}});
    ASSERT_EQ(code, 0) << errors_;
    const auto engine = queryServiceStatus("Audiosrv")->processId;
    ASSERT_NE(engine, 0u) << printed;
    const auto watcher = processRunning(ZPLAT_PROGRAM, {"svc", "watch", "Audiosrv", std::to_string(engine),
                                                        std::to_string(processCreationTime(engine).value())});
    ASSERT_NE(watcher, 0u);
    const struct {
        const char* what;
        ProcessId pid;
        const char* token;
    } started[] = {{"the engine", engine, "localservice"}, {"its watcher", watcher, "system"}};
    for (const auto& process : started) {
        SCOPED_TRACE(process.what);
        const auto environment = environmentOf(process.pid);
        for (const char* name : {"LD_PRELOAD", "PIPEWIRE_MODULE_DIR", "ZEMB_PLATFORM_FAULTS", "ZPLAT_TEST_USERS_OWN"})
            EXPECT_EQ(environment.count(name), 0u) << name;
        const std::pair<const char*, std::string> expected[] = {
            {"PIPEWIRE_RUNTIME_DIR", folder().string()}, {"XDG_RUNTIME_DIR", folder().string()},
            {"ZEMB_PLATFORM_ROOT", root().string()},     {"ZEMB_PLATFORM_TOKEN", process.token},
            {"MachineWide", "from the machine"}};
        for (const auto& [name, value] : expected) {
            const auto found = environment.find(name);
            EXPECT_EQ(found == environment.end() ? "<unset>" : found->second, value) << name;
        }
    }
    auto restarted = ProcessWaiter::open(engine);
    ASSERT_TRUE(stopService("Audiosrv"));
    if (restarted) {
        EXPECT_TRUE(restarted->waitForExit(20'000));
    }
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", saved);
}

// A service process that has ended before its starter lets it go (here the endpoint builder,
// ended while the starter waits to open the audio service's log, a FIFO) costs the starter
// nothing: an administrator's start says so, a status query still answers, and every other
// process of the change, the watcher too, is let go and runs.
TEST_F(ZplatTest, AProcessThatEndsBeforeItsReleaseIsReportedAndTheOthersRun) {
    const struct {
        const char* what;
        bool byQuery;  // a user's query that finds the restarts due, else an administrator's start
    } cases[] = {
        // The query first: a watcher of the first case that has not quite ended yet finds no
        // restart due in the second case's database.
        {"a user's query running the recovery restarts", true},
        {"an administrator's start", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const nlohmann::json builder = {{"name", "AudioEndpointBuilder"},
                                        {"state", "stopped"},
                                        {"program", PLATFORM_TEST_HELPER},
                                        {"arguments", {"sleep", "60001"}},
                                        {"watcher", ZPLAT_PROGRAM}};
        auto services = servicesAwaitingRestart({{"program", PLATFORM_TEST_HELPER}, {"arguments", {"sleep", "60000"}}});
        services[1] = builder;
        if (c.byQuery) {
            services[1]["restartAtMs"] = 0;
            services[1]["failureCount"] = 1;
        } else {
            services[0].erase("restartAtMs");
        }
        ASSERT_TRUE(installServices(services));
        const auto log = root() / "scm" / "Audiosrv.log";
        std::filesystem::remove(log);
        ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);

        // The starter spawns the endpoint builder first, then waits to open the audio service's log.
        int out[2], err[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
        auto starter = spawnProcess(
            {.program = ZPLAT_PROGRAM,
             .arguments = c.byQuery ? std::vector<std::string>{"svc", "query", "Audiosrv"}
                                    : std::vector<std::string>{"svc", "start", "Audiosrv"},
             .descriptors = {{1, out[1]}, {2, err[1]}},
             .environment = {{"ZEMB_PLATFORM_TOKEN", c.byQuery ? "user" : "admin-elevated"}}});
        ::close(out[1]);
        ::close(err[1]);
        ASSERT_TRUE(starter) << starter.status().message;
        const auto ended = processRunning(PLATFORM_TEST_HELPER, {"sleep", "60001"});
        ASSERT_NE(ended, 0u);
        auto endedProcess = ProcessWaiter::open(ended);
        ASSERT_TRUE(endedProcess);
        ASSERT_TRUE(endedProcess->signal(SIGKILL));
        ASSERT_TRUE(endedProcess->waitForExit(20'000));
        const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // the starter goes on
        ASSERT_GE(reader, 0);
        const auto printed = readAll(out[0]);
        const auto errors = readAll(err[0]);
        const auto finished = starter->waitForExit();
        ::close(reader);
        ASSERT_TRUE(finished);
        ASSERT_EQ(finished->signal, 0) << "the starter was ended by signal " << finished->signal;
        if (c.byQuery) {
            EXPECT_EQ(finished->exitCode, 0) << errors;
            EXPECT_NE(printed.find("Audiosrv state="), std::string::npos) << printed;
        } else {
            EXPECT_EQ(finished->exitCode, 1067 & 0xFF);
            EXPECT_EQ(errors, "zplat: the service ended at start (its output is in scm/ under the machine's root) "
                              "(error 1067)\n");
        }
        // The builder's watcher was let go: it records the end of the builder's process.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const auto builderRecord = [&] {
            auto text = readStateFile(root() / "scm" / "services.json", nlohmann::json::object()).value();
            for (const auto& service : text["services"])
                if (service["name"] == "AudioEndpointBuilder") return service;
            return nlohmann::json::object();
        };
        while (builderRecord().value("win32ExitCode", 0u) != ERROR_PROCESS_ABORTED &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(builderRecord().value("win32ExitCode", 0u), ERROR_PROCESS_ABORTED) << builderRecord().dump();
        // The audio service's process was let go and runs.
        const auto saved = environmentVariable("ZEMB_PLATFORM_TOKEN");
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        const auto audio = queryServiceStatus("Audiosrv").value();
        EXPECT_NE(audio.processId, 0u);
        auto audioProcess = ProcessWaiter::open(audio.processId);
        EXPECT_TRUE(audioProcess && !audioProcess->waitForExit(0));
        EXPECT_TRUE(stopService("Audiosrv"));
        if (audioProcess) {
            EXPECT_TRUE(audioProcess->waitForExit(20'000));
        }
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", saved);
    }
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

    // An engine that was started but not recorded ends on its own (the starters have ended by
    // now: no zplat on the root is one of them). Each is waited for until it ends: on a loaded
    // machine a starved one can take seconds to get as far as reading the database.
    const auto noUntrackedEngine = [&] {
        using namespace std::chrono;
        const auto limit = steady_clock::now() + seconds(60);
        for (auto engines = enginesOnRoot(root(), true); !engines.empty(); engines = enginesOnRoot(root(), true)) {
            const auto left = duration_cast<milliseconds>(limit - steady_clock::now());
            if (left.count() <= 0) return false;
            if (auto engine = ProcessWaiter::open(engines.front()))
                engine->waitForExit(static_cast<std::uint32_t>(left.count()));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));  // ended between the listing and now
        }
        return true;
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
