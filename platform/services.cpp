// The service manager stand-in: states computed from the clock, kept in scm/services.json.
#include "platform/services.hpp"

#include "platform/clock.hpp"
#include "platform/folders.hpp"
#include "platform/other_processes.hpp"
#include "platform/process_facts.hpp"
#include "platform/security.hpp"
#include "platform/services_systemd.hpp"
#include "platform/state_file.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <utility>

namespace platform {
namespace {

using nlohmann::json;

constexpr std::uint32_t kEnumRecordBytes = 48;  // ENUM_SERVICE_STATUSW on a 64-bit machine

Result<std::filesystem::path> databasePath() {
    auto root = platformRoot();
    if (!root) return root.status();
    return *root / "scm" / "services.json";
}

json* findService(json& database, std::string_view name) {
    for (auto& service : database["services"])
        if (service.value("name", std::string()) == name) return &service;
    return nullptr;
}

std::uint64_t pendingMs(const json& service, const char* key) {
    return std::min<std::uint64_t>(service.value(key, std::uint64_t{0}), kServicePendingLimitMs);
}

// The service's process (by id and creation time) while it still runs. It is held by a pidfd
// while it is looked at, so an ended one (even one its parent has not reaped yet) is told apart
// from a live one, a reused id never passes for it, and a signal sent through the handle reaches
// this process and no other.
std::optional<ProcessWaiter> runningProcess(const json& service) {
    const auto pid = service.value("pid", std::uint32_t{0});
    if (pid == 0) return std::nullopt;
    auto process = ProcessWaiter::open(pid);
    if (!process) return std::nullopt;
    auto created = processCreationTime(pid);
    if (!created || *created != service.value("processCreationTime", std::uint64_t{0})) return std::nullopt;
    if (process->waitForExit(0)) return std::nullopt;
    return std::move(*process);
}

bool processRuns(const json& service) { return runningProcess(service).has_value(); }

void signalService(const json& service, int signal) {
    if (auto process = runningProcess(service)) process->signal(signal);
}

// The recovery action for the service's `failure`th failure in a row: the last listed action
// stands for every later failure; none listed means none.
json recoveryAction(const json& service, std::uint32_t failure) {
    const auto actions = service.value("failureActions", json::object()).value("actions", json::array());
    if (!actions.is_array() || actions.empty() || failure == 0) return json{{"type", "none"}};
    const auto& action = actions[std::min<std::size_t>(failure, actions.size()) - 1];
    return action.is_object() ? action : json{{"type", "none"}};
}

// A running service whose process ended without being asked to: the service manager records the
// failure as stopped with "the process terminated unexpectedly" and schedules what its recovery
// settings say. The failure count starts again once the reset period passed without failures.
void recordFailure(json& service, std::uint64_t now) {
    service["state"] = "stopped";
    service["pid"] = 0;
    service["win32ExitCode"] = ERROR_PROCESS_ABORTED;
    const auto resetSeconds = service.value("failureActions", json::object()).value("resetPeriodS", std::uint64_t{0});
    auto failures = service.value("failureCount", std::uint32_t{0});
    if (resetSeconds != 0 && now >= service.value("lastFailureMs", std::uint64_t{0}) + resetSeconds * 1000) failures = 0;
    service["failureCount"] = ++failures;
    service["lastFailureMs"] = now;
    service.erase("restartAtMs");
    const auto action = recoveryAction(service, failures);
    if (action.value("type", std::string("none")) == "restart")
        service["restartAtMs"] = now + std::min<std::uint64_t>(action.value("delayMs", std::uint64_t{0}),
                                                                kServiceRestartDelayLimitMs);
}

bool awaitsRecovery(const json& service, std::uint64_t now) {
    return service.value("state", std::string("stopped")) == "stopped" && service.contains("restartAtMs") &&
           now >= service.value("restartAtMs", std::uint64_t{0});
}

// True when the process of a service that should be running has ended.
bool processDied(const json& service) {
    const auto state = service.value("state", std::string("stopped"));
    return (state == "running" || state == "start-pending") && service.value("pid", std::uint32_t{0}) != 0 &&
           !processRuns(service);
}

// Brings a pending state up to date with the clock (and ends a process past its grace time).
// A service the user's systemd runs was restarted by systemd itself: its new main process is the
// service's. True when there was one to take.
bool adoptSystemdProcess(json& service) {
    if (!service.contains("systemdUnit")) return false;
    const auto pid = systemdMainProcess(service["systemdUnit"].get<std::string>());
    if (pid == 0 || pid == service.value("pid", std::uint32_t{0})) return false;
    const auto created = processCreationTime(pid);
    if (!created) return false;
    service["pid"] = pid;
    service["processCreationTime"] = *created;
    return true;
}

void settle(json& service, std::uint64_t now) {
    if (processDied(service) && !adoptSystemdProcess(service)) recordFailure(service, now);
    const auto state = service.value("state", std::string("stopped"));
    if (state == "start-pending" && now >= service.value("transitionEndMs", std::uint64_t{0})) {
        service["state"] = "running";
    } else if (state == "stop-pending") {
        const bool runs = processRuns(service);
        if (runs && now >= service.value("stopRequestedMs", std::uint64_t{0}) + kServiceKillGraceMs)
            signalService(service, SIGKILL);
        if (!runs && now >= service.value("transitionEndMs", std::uint64_t{0})) {
            service["state"] = "stopped";
            service["pid"] = 0;
        }
    }
}

ServiceStatus statusOf(const json& service, std::uint64_t now) {
    ServiceStatus status;
    const auto state = service.value("state", std::string("stopped"));
    if (state == "running")
        status.currentState = SERVICE_RUNNING;
    else if (state == "start-pending")
        status.currentState = SERVICE_START_PENDING;
    else if (state == "stop-pending")
        status.currentState = SERVICE_STOP_PENDING;
    if (status.currentState == SERVICE_START_PENDING || status.currentState == SERVICE_STOP_PENDING) {
        const auto end = service.value("transitionEndMs", std::uint64_t{0});
        status.checkPoint = 1;
        status.waitHint = static_cast<std::uint32_t>(end > now ? end - now : 0);
        if (status.currentState == SERVICE_STOP_PENDING && processRuns(service))
            status.waitHint = std::max<std::uint32_t>(status.waitHint, 1);  // still waiting on the process
    }
    if (status.currentState == SERVICE_RUNNING) status.controlsAccepted = SERVICE_ACCEPT_STOP;
    if (status.currentState == SERVICE_STOPPED) status.win32ExitCode = service.value("win32ExitCode", std::uint32_t{0});
    if (status.currentState != SERVICE_STOPPED) status.processId = service.value("pid", std::uint32_t{0});
    return status;
}

bool isActive(const json& service) { return service.value("state", std::string("stopped")) != "stopped"; }

// The active services that depend on `name`, deepest first (the order to stop them in).
std::vector<std::string> activeDependents(const json& database, std::string_view name) {
    std::vector<std::string> order;
    std::function<void(std::string_view)> visit = [&](std::string_view of) {
        for (const auto& service : database["services"]) {
            const auto dependencies = service.value("dependencies", json::array());
            if (std::find(dependencies.begin(), dependencies.end(), of) == dependencies.end()) continue;
            const auto dependent = service.value("name", std::string());
            visit(dependent);
            if (isActive(service) && std::find(order.begin(), order.end(), dependent) == order.end())
                order.push_back(dependent);
        }
    };
    visit(name);
    return order;
}

Status requireElevation() {
    auto token = currentToken();
    return token && token->elevated ? Status::success() : Status::failure(ERROR_ACCESS_DENIED);
}

// The descriptors a service process starts with: /dev/null to read, its log to write.
struct ServiceOutput {
    int input = -1;
    int output = -1;
    ServiceOutput() = default;
    ServiceOutput(const ServiceOutput&) = delete;
    ServiceOutput& operator=(const ServiceOutput&) = delete;
    ServiceOutput(ServiceOutput&& other) noexcept : input(std::exchange(other.input, -1)), output(std::exchange(other.output, -1)) {}
    ~ServiceOutput() {
        if (input >= 0) ::close(input);
        if (output >= 0) ::close(output);
    }
};

Result<ServiceOutput> serviceOutput(const std::string& name) {
    auto path = databasePath();
    if (!path) return path.status();
    ServiceOutput descriptors;
    descriptors.input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (descriptors.input < 0) return Status::fromErrno(errno, FileOperation::Open, "/dev/null");
    std::string file;
    for (char c : name) file.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    const auto log = path->parent_path() / (file + ".log");
    descriptors.output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (descriptors.output < 0) return Status::fromErrno(errno, FileOperation::Open, log);
    return descriptors;
}

// A started service process waits on this socket until its start is on disk: the starter sends
// the byte once the database is replaced, and a starter that dies before that closes it unsent,
// so the process ends instead of running while the database says stopped. A socket rather than a
// pipe: a process that already ended makes the send fail, never end its starter with SIGPIPE.
class StartGate {
public:
    static Result<StartGate> open() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return Status::fromErrno(errno, FileOperation::Open, "socketpair");
        StartGate gate;
        gate.read_ = ends[0];
        gate.write_ = ends[1];
        return gate;
    }
    StartGate() = default;
    StartGate(StartGate&& other) noexcept : read_(std::exchange(other.read_, -1)), write_(std::exchange(other.write_, -1)) {}
    StartGate& operator=(StartGate&&) = delete;
    ~StartGate() {
        closeReadEnd();
        if (write_ >= 0) ::close(write_);
    }
    int readEnd() const { return read_; }
    // The child holds its own copy now.
    void closeReadEnd() {
        if (read_ >= 0) ::close(read_);
        read_ = -1;
    }
    // False when the gated process has ended already.
    bool release() {
        const char go = 1;
        ssize_t sent;
        while ((sent = ::send(write_, &go, 1, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
        }
        return sent == 1;
    }

private:
    int read_ = -1;
    int write_ = -1;
};

// The processes a change of the database started, let go once the change is on disk.
using StartGates = std::vector<StartGate>;

// Starts `options` behind a gate that `gates` releases after the commit. `recordedProcess` names
// the process whose record proves the start when the starter dies between the commit and the
// release: "self", or "<pid>:<creation time>" of the service a watcher watches.
Result<ChildProcess> spawnGated(SpawnOptions options, StartGates& gates, std::string recordedProcess = "self") {
    auto gate = StartGate::open();
    if (!gate) return gate.status();
    options.descriptors.push_back({kServiceStartGateDescriptor, gate->readEnd()});
    options.environment.emplace_back(kServiceStartGateVariable, std::move(recordedProcess));
    auto child = spawnProcess(options);
    if (!child) return child.status();
    gate->closeReadEnd();
    gates.push_back(std::move(*gate));
    return child;
}

Status startOne(json& database, json& service, std::uint64_t now, StartGates& gates, bool requested);

// Brings every service up to date with the clock and its process, and starts again the services
// whose recovery restart is due. There is no daemon: this happens whenever the database is
// looked at.
void settleAll(json& database, std::uint64_t now, StartGates& gates) {
    for (auto& service : database["services"]) settle(service, now);
    for (auto& service : database["services"])
        if (awaitsRecovery(service, now)) {
            service.erase("restartAtMs");
            [[maybe_unused]] auto restarted = startOne(database, service, now, gates, false);  // a failed start stays stopped
        }
}

// True when looking at the database must change it: a service's process died or its restart is due.
bool needsSettling(const json& database, std::uint64_t now) {
    for (const auto& service : database["services"])
        if (processDied(service) || awaitsRecovery(service, now)) return true;
    return false;
}

// Changes the database with every pending state brought up to date first. The processes the
// change started run once it is on disk; when it is not written they end unrun.
Status updateServices(const std::function<Status(json&, std::uint64_t, StartGates&)>& change) {
    auto path = databasePath();
    if (!path) return path.status();
    StartGates gates;
    auto status = updateStateFile(*path, json{{"services", defaultServices()}}, [&](json& database) -> Status {
        const auto now = tickCount64();
        settleAll(database, now, gates);
        return change(database, now, gates);
    });
    if (!status) return status;
    // Every gate is let go, also after one whose process ended: a watcher must still run.
    bool allRunning = true;
    for (auto& gate : gates) allRunning = gate.release() && allRunning;
    if (!allRunning) return Status{ERROR_PROCESS_ABORTED, "The service ended at start."};
    return status;
}

// The variables of the desktop session a service plays in. An administrator's start records them
// in the service's record; a recovery restart, whoever's look causes it, starts in that session.
constexpr const char* kSessionVariables[] = {"XDG_RUNTIME_DIR", "PIPEWIRE_RUNTIME_DIR"};

// The search path a service manager gives its services.
constexpr const char* kServicePath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

void recordStartersSession(json& service) {
    json session = json::object();
    for (const char* name : kSessionVariables)
        if (auto value = nonEmptyEnvironmentVariable(name)) session[name] = *value;
    service["session"] = session;
}

// The whole environment of a service's process or its watcher, as a service manager gives it and
// never its starter's: the machine's environment block, a fixed search path, the session its record
// holds, the machine it belongs to (this root), the account's token and the machine's ProgramData.
std::vector<std::pair<std::string, std::optional<std::string>>> serviceEnvironment(const json& service,
                                                                                   std::string_view token) {
    std::vector<std::pair<std::string, std::optional<std::string>>> variables;
    if (auto machine = loadMachineInfo())
        for (const auto& [name, value] : machine->environment)
            if (!name.empty() && name.find('=') == std::string::npos) variables.emplace_back(name, value);
    variables.emplace_back("PATH", kServicePath);
    const auto session = service.value("session", json::object());
    for (const char* name : kSessionVariables)
        if (session.is_object() && session.contains(name) && session[name].is_string())
            variables.emplace_back(name, session[name].get<std::string>());
    variables.emplace_back("ZEMB_PLATFORM_ROOT", platformRootPath().string());
    variables.emplace_back("ZEMB_PLATFORM_TOKEN", std::string(token));
    variables.push_back(machineProgramDataVariable());
    return variables;
}

// `requested`: an administrator's start (with what it needs first), not a recovery restart.
Status startOne(json& database, json& service, std::uint64_t now, StartGates& gates, bool requested) {
    for (const auto& dependency : service.value("dependencies", json::array())) {
        json* needed = findService(database, dependency.get<std::string>());
        if (needed && !isActive(*needed))
            if (auto status = startOne(database, *needed, now, gates, requested); !status) return status;
    }
    if (service.contains("systemdUnit")) {
        const auto unit = service["systemdUnit"].get<std::string>();
        if (auto status = startSystemdUnit(unit); !status) return status;
        const auto pid = systemdMainProcess(unit);
        if (pid == 0) return Status::failure(ERROR_SERVICE_REQUEST_TIMEOUT);  // the unit has no process: it failed
        service["pid"] = pid;
        const auto created = processCreationTime(pid);
        service["processCreationTime"] = created ? *created : 0;
    } else if (service.contains("program")) {
        // The account the service runs as: LocalSystem, else LocalService.
        const bool localSystem = service.value("account", std::string()) == "LocalSystem";
        if (requested) recordStartersSession(service);
        SpawnOptions options{.program = service["program"].get<std::string>(),
                             .environment = serviceEnvironment(service, localSystem ? kSystemToken : kLocalServiceToken),
                             .inherit = InheritedVariables::None,
                             .newSession = true};
        for (const auto& argument : service.value("arguments", json::array()))
            options.arguments.push_back(argument.get<std::string>());
        // A service has no console: it reads nothing and writes to <root>/scm/<name>.log, so no
        // terminal or pipe of whoever started it stays held by it.
        auto output = serviceOutput(service.value("name", std::string("service")));
        if (!output) return output.status();
        options.descriptors = {{0, output->input}, {1, output->output}, {2, output->output}};
        auto child = spawnGated(options, gates);  // runs on after the handle goes: it is the service
        if (!child) return child.status();
        service["pid"] = child->pid();
        const auto created = processCreationTime(child->pid());
        service["processCreationTime"] = created ? *created : 0;
        if (service.contains("watcher")) {
            // Whoever started the service may be gone when its process dies: a watcher of its own
            // applies the recovery settings then.
            options.program = service["watcher"].get<std::string>();
            options.arguments = {"svc", "watch", service.value("name", std::string()), std::to_string(child->pid()),
                                 std::to_string(created ? *created : 0)};
            options.environment = serviceEnvironment(service, kSystemToken);
            auto watcher = spawnGated(options, gates, options.arguments[3] + ":" + options.arguments[4]);
            if (!watcher) return watcher.status();
        }
    }
    service.erase("restartAtMs");
    service.erase("win32ExitCode");
    service["state"] = "start-pending";
    service["transitionEndMs"] = now + pendingMs(service, "startPendingMs");
    settle(service, now);
    return Status::success();
}

}  // namespace

json defaultServices() {
    const json recovery = {{"resetPeriodS", 86400},
                           {"actions",
                            {{{"type", "restart"}, {"delayMs", 1000}},
                             {{"type", "restart"}, {"delayMs", 1000}},
                             {{"type", "none"}}}}};
    return json::array({
        {{"name", "Audiosrv"},
         {"displayName", "Windows Audio"},
         {"dependencies", {"AudioEndpointBuilder"}},
         {"state", "running"},
         {"failureActions", recovery}},
        {{"name", "AudioEndpointBuilder"},
         {"displayName", "Windows Audio Endpoint Builder"},
         {"dependencies", json::array()},
         {"state", "running"},
         {"failureActions", recovery}},
    });
}

Status installServices(const json& services) {
    auto path = databasePath();
    if (!path) return path.status();
    return updateStateFile(*path, json::object(), [&](json& database) -> Status {
        database = {{"services", services}};
        return Status::success();
    });
}

Result<ServiceStatus> queryServiceStatus(std::string_view name) {
    auto path = databasePath();
    if (!path) return path.status();
    auto database = readStateFile(*path, json{{"services", defaultServices()}});
    if (!database) return database.status();
    if (!findService(*database, name)) return Status::failure(ERROR_SERVICE_DOES_NOT_EXIST);
    const auto now = tickCount64();
    if (needsSettling(*database, now)) {
        // A died process or a due restart is written down (and acted on) under the lock.
        std::optional<ServiceStatus> settled;
        auto written = updateServices([&](json& changed, std::uint64_t at, StartGates&) -> Status {
            if (json* service = findService(changed, name)) settled = statusOf(*service, at);
            return Status::success();
        });
        // A restart whose process ended at once is recorded by its watcher or the next look; the
        // query still answers.
        if (!written && written.code != ERROR_PROCESS_ABORTED) return written;
        if (!settled) return Status::failure(ERROR_SERVICE_DOES_NOT_EXIST);
        return *settled;
    }
    json* service = findService(*database, name);
    settle(*service, now);
    return statusOf(*service, now);
}

Status stopService(std::string_view name) {
    if (auto status = requireElevation(); !status) return status;
    Status outcome;
    auto written = updateServices([&](json& database, std::uint64_t now, StartGates&) -> Status {
        json* service = findService(database, name);
        if (!service) return Status::failure(ERROR_SERVICE_DOES_NOT_EXIST);
        const auto state = service->value("state", std::string("stopped"));
        if (state == "stopped") return Status::failure(ERROR_SERVICE_NOT_ACTIVE);
        if (state != "running") return Status::failure(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
        if (const auto busy = service->value("busyStops", 0); busy > 0) {
            // A scripted refusal: the call fails, the lowered count is kept.
            (*service)["busyStops"] = busy - 1;
            outcome = Status::failure(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
            return Status::success();
        }
        if (!activeDependents(database, name).empty()) return Status::failure(ERROR_DEPENDENT_SERVICES_RUNNING);
        (*service)["state"] = "stop-pending";
        (*service)["stopRequestedMs"] = now;
        (*service)["transitionEndMs"] = now + pendingMs(*service, "stopPendingMs");
        if (service->contains("systemdUnit")) {
            if (auto status = stopSystemdUnit((*service)["systemdUnit"].get<std::string>()); !status) return status;
        } else {
            signalService(*service, SIGTERM);
        }
        settle(*service, now);
        return Status::success();
    });
    return written.ok() ? outcome : written;
}

Status startService(std::string_view name) {
    if (auto status = requireElevation(); !status) return status;
    return updateServices([&](json& database, std::uint64_t now, StartGates& gates) -> Status {
        json* service = findService(database, name);
        if (!service) return Status::failure(ERROR_SERVICE_DOES_NOT_EXIST);
        const auto state = service->value("state", std::string("stopped"));
        if (state == "running" || state == "start-pending") return Status::failure(ERROR_SERVICE_ALREADY_RUNNING);
        if (state == "stop-pending") return Status::failure(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
        return startOne(database, *service, now, gates, true);
    });
}

Status enumerateActiveDependents(std::string_view name, std::uint32_t bufferBytes, std::uint32_t& bytesNeeded,
                                 std::vector<std::string>& dependents) {
    dependents.clear();
    bytesNeeded = 0;
    auto path = databasePath();
    if (!path) return path.status();
    auto database = readStateFile(*path, json{{"services", defaultServices()}});
    if (!database) return database.status();
    if (!findService(*database, name)) return Status::failure(ERROR_SERVICE_DOES_NOT_EXIST);
    const auto now = tickCount64();
    for (auto& service : (*database)["services"]) settle(service, now);  // read only: no restarts here
    const auto names = activeDependents(*database, name);
    for (const auto& dependent : names) {
        const auto display = findService(*database, dependent)->value("displayName", dependent);
        bytesNeeded += kEnumRecordBytes + 2 * static_cast<std::uint32_t>(dependent.size() + 1 + display.size() + 1);
    }
    if (bufferBytes < bytesNeeded) return Status::failure(ERROR_MORE_DATA);
    dependents = names;
    return Status::success();
}

namespace {

// True when a service's record names the process the gate variable `recorded` names.
bool startIsRecorded(const std::string& recorded) {
    ProcessId pid = 0;
    std::uint64_t created = 0;
    if (recorded == "self") {
        pid = currentProcessId();
        const auto own = processCreationTime(pid);
        if (!own) return false;
        created = *own;
    } else if (std::sscanf(recorded.c_str(), "%u:%" SCNu64, &pid, &created) != 2) {
        return false;
    }
    const auto path = databasePath();
    if (!path) return false;
    const auto database = readStateFile(*path, json{{"services", json::array()}});
    if (!database) return false;
    for (const auto& service : (*database)["services"])
        if (service.value("pid", ProcessId{0}) == pid && service.value("processCreationTime", std::uint64_t{0}) == created)
            return true;
    return false;
}

}  // namespace

void awaitServiceStart() {
    const auto recorded = environmentVariable(kServiceStartGateVariable);
    if (!recorded) return;
    setEnvironmentVariable(kServiceStartGateVariable, std::nullopt);
    char go = 0;
    ssize_t got;
    while ((got = ::read(kServiceStartGateDescriptor, &go, 1)) < 0 && errno == EINTR) {
    }
    ::close(kServiceStartGateDescriptor);
    // The gate closed unreleased: the starter gave up or died. It may have died after the commit
    // and before the release, and then the record, final now that it is gone, names this process.
    if (got != 1 && !startIsRecorded(*recorded)) std::_Exit(0);  // nobody would know this process
}

Status watchService(std::string_view name, ProcessId pid, std::uint64_t creationTime,
                    const std::function<void()>& stoppedForGood, const std::function<void()>& failed) {
    if (auto process = ProcessWaiter::open(pid)) {
        const auto created = processCreationTime(pid);
        if (created && *created == creationTime)
            while (!process->waitForExit(60'000)) {
            }
    }
    auto path = databasePath();
    if (!path) return path.status();
    const auto endedUnasked = [&](const json& service) {
        const auto state = service.value("state", std::string("stopped"));
        if (state == "stopped") return service.value("win32ExitCode", std::uint32_t{0}) == ERROR_PROCESS_ABORTED;
        return (state == "running" || state == "start-pending") && service.value("pid", ProcessId{0}) == pid &&
               service.value("processCreationTime", std::uint64_t{0}) == creationTime;
    };
    if (failed) {
        // What the process left behind is seen to first: the end is recorded after, under the
        // database's lock, and the restart waited out.
        auto database = readStateFile(*path, json{{"services", defaultServices()}});
        const json* service = database ? findService(*database, name) : nullptr;
        if (service && endedUnasked(*service)) failed();
    }
    for (;;) {
        // Records the end and starts the service again when its recovery restart is due.
        if (auto status = queryServiceStatus(name); !status) return status.status();
        auto database = readStateFile(*path, json{{"services", defaultServices()}});
        if (!database) return database.status();
        const json* service = findService(*database, name);
        if (!service) return Status::success();
        if (!service->contains("restartAtMs")) {
            // Started again (the restart watches itself), stopped as asked, or ended with no
            // restart to come.
            if (endedUnasked(*service) && stoppedForGood) stoppedForGood();
            return Status::success();
        }
        const auto due = (*service)["restartAtMs"].get<std::uint64_t>();
        const auto now = tickCount64();
        if (due > now) std::this_thread::sleep_for(std::chrono::milliseconds(due - now));
    }
}

}  // namespace platform
