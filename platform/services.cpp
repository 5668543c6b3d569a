// The service manager stand-in: states computed from the clock, kept in scm/services.json.
#include "platform/services.hpp"

#include "platform/clock.hpp"
#include "platform/folders.hpp"
#include "platform/process_facts.hpp"
#include "platform/security.hpp"
#include "platform/state_file.hpp"

#include <nlohmann/json.hpp>
#include <signal.h>

#include <algorithm>
#include <functional>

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

// True while the service's process (by id and creation time) still runs.
bool processRuns(const json& service) {
    const auto pid = service.value("pid", std::uint32_t{0});
    if (pid == 0 || !isProcessAlive(pid)) return false;
    auto created = processCreationTime(pid);
    return created && *created == service.value("processCreationTime", std::uint64_t{0});
}

// Brings a pending state up to date with the clock (and ends a process past its grace time).
void settle(json& service, std::uint64_t now) {
    const auto state = service.value("state", std::string("stopped"));
    if (state == "start-pending" && now >= service.value("transitionEndMs", std::uint64_t{0})) {
        service["state"] = "running";
    } else if (state == "stop-pending") {
        const bool runs = processRuns(service);
        if (runs && now >= service.value("stopRequestedMs", std::uint64_t{0}) + kServiceKillGraceMs)
            ::kill(static_cast<pid_t>(service["pid"].get<std::uint32_t>()), SIGKILL);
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

// Changes the database with every pending state brought up to date first.
Status updateServices(const std::function<Status(json&, std::uint64_t)>& change) {
    auto path = databasePath();
    if (!path) return path.status();
    return updateStateFile(*path, json{{"services", defaultServices()}}, [&](json& database) -> Status {
        const auto now = tickCount64();
        for (auto& service : database["services"]) settle(service, now);
        return change(database, now);
    });
}

Status startOne(json& database, json& service, std::uint64_t now) {
    for (const auto& dependency : service.value("dependencies", json::array())) {
        json* needed = findService(database, dependency.get<std::string>());
        if (needed && !isActive(*needed))
            if (auto status = startOne(database, *needed, now); !status) return status;
    }
    if (service.contains("program")) {
        SpawnOptions options{.program = service["program"].get<std::string>(),
                             .environment = {{"ZEMB_PLATFORM_TOKEN", std::string(kLocalServiceToken)},
                                             machineProgramDataVariable()}};
        for (const auto& argument : service.value("arguments", json::array()))
            options.arguments.push_back(argument.get<std::string>());
        auto child = spawnProcess(options);  // runs on after the handle goes: it is the service
        if (!child) return child.status();
        service["pid"] = child->pid();
        const auto created = processCreationTime(child->pid());
        service["processCreationTime"] = created ? *created : 0;
    }
    service["state"] = "start-pending";
    service["transitionEndMs"] = now + pendingMs(service, "startPendingMs");
    settle(service, now);
    return Status::success();
}

}  // namespace

json defaultServices() {
    return json::array({
        {{"name", "Audiosrv"},
         {"displayName", "Windows Audio"},
         {"dependencies", {"AudioEndpointBuilder"}},
         {"state", "running"}},
        {{"name", "AudioEndpointBuilder"},
         {"displayName", "Windows Audio Endpoint Builder"},
         {"dependencies", json::array()},
         {"state", "running"}},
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
    json* service = findService(*database, name);
    if (!service) return Status::failure(ERROR_SERVICE_DOES_NOT_EXIST);
    const auto now = tickCount64();
    settle(*service, now);
    return statusOf(*service, now);
}

Status stopService(std::string_view name) {
    if (auto status = requireElevation(); !status) return status;
    Status outcome;
    auto written = updateServices([&](json& database, std::uint64_t now) -> Status {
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
        if (processRuns(*service)) ::kill(static_cast<pid_t>((*service)["pid"].get<std::uint32_t>()), SIGTERM);
        settle(*service, now);
        return Status::success();
    });
    return written.ok() ? outcome : written;
}

Status startService(std::string_view name) {
    if (auto status = requireElevation(); !status) return status;
    return updateServices([&](json& database, std::uint64_t now) -> Status {
        json* service = findService(database, name);
        if (!service) return Status::failure(ERROR_SERVICE_DOES_NOT_EXIST);
        const auto state = service->value("state", std::string("stopped"));
        if (state == "running" || state == "start-pending") return Status::failure(ERROR_SERVICE_ALREADY_RUNNING);
        if (state == "stop-pending") return Status::failure(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
        return startOne(database, *service, now);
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
    for (auto& service : (*database)["services"]) settle(service, now);
    const auto names = activeDependents(*database, name);
    for (const auto& dependent : names) {
        const auto display = findService(*database, dependent)->value("displayName", dependent);
        bytesNeeded += kEnumRecordBytes + 2 * static_cast<std::uint32_t>(dependent.size() + 1 + display.size() + 1);
    }
    if (bufferBytes < bytesNeeded) return Status::failure(ERROR_MORE_DATA);
    dependents = names;
    return Status::success();
}

}  // namespace platform
