#pragma once
// The service manager stand-in: services and their states in <root>/scm/services.json
// (OpenSCManager / OpenService / QueryServiceStatusEx / ControlService(STOP) / StartService /
// EnumDependentServices). There is no daemon: a stop or start records when it was asked for, and
// every query computes the state from the clock (a pending state lasts the service's
// "stopPendingMs" / "startPendingMs", at most 15 s).
//
// A service with a "program" runs it as its process, in a session of its own and as its
// "account" ("LocalSystem", else LocalService), reading nothing and writing to
// <root>/scm/<name>.log: starting the service starts a new process
// (so the audio service starts the audio-engine stand-in), stopping it sends SIGTERM and, when
// the process is still there 5 s later, SIGKILL; the service counts as stopped once its pending
// time has passed and its process has ended. "busyStops" scripts how many more stop controls the
// service refuses with 1061 (cannot accept the control now). Stopping and starting need an
// elevated token (else 5).
//
// A started service process runs only once its start is recorded: it gets a pipe on descriptor
// kServiceStartGateDescriptor (and kServiceStartGateVariable set) and waits in awaitServiceStart
// for the byte the starter writes after the database is replaced; when the gate closes without it
// (the starter gave up or died), the process exits unless the database records its start. A
// service whose record names a "watcher" program gets it started beside it, gated the same way,
// as "<watcher> svc watch <name> <pid> <creation time>": it waits on the process and applies the
// recovery settings as soon as the process dies, since no daemon would.
//
// A service whose record names a "systemdUnit" is run by the user's systemd instead
// (services_systemd.hpp): starting and stopping it go to systemctl, its process is the unit's
// main process, and one systemd restarted is taken as the service's.
//
// A running service's process is checked whenever the database is looked at: when it ended
// without a stop, the service is stopped with exit code 1067 (the process terminated
// unexpectedly), and its recovery settings ("failureActions", as SERVICE_FAILURE_ACTIONS: the
// action for the first, second, … failure, the last one standing for every later failure; the
// failure count starts again after "resetPeriodS" seconds without a failure) say whether it is
// started again after "delayMs" (at most kServiceRestartDelayLimitMs).
//
//   {"services": [{"name": "Audiosrv", "dependencies": ["AudioEndpointBuilder"],
//                  "state": "running", "stopPendingMs": 300, "program": "/…/audiodg.exe",
//                  "arguments": [], "busyStops": 0,
//                  "failureActions": {"resetPeriodS": 86400,
//                                     "actions": [{"type": "restart", "delayMs": 1000}, {"type": "none"}]}},
//                 …]}
#include "platform/errors.hpp"
#include "platform/process.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------------------------

inline constexpr std::uint32_t SERVICE_STOPPED = 1;
inline constexpr std::uint32_t SERVICE_START_PENDING = 2;
inline constexpr std::uint32_t SERVICE_STOP_PENDING = 3;
inline constexpr std::uint32_t SERVICE_RUNNING = 4;
inline constexpr std::uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr std::uint32_t SERVICE_ACCEPT_STOP = 0x1;

// The longest pending state and the grace a stopped service's process gets before SIGKILL.
inline constexpr std::uint64_t kServicePendingLimitMs = 15'000;
inline constexpr std::uint64_t kServiceKillGraceMs = 5'000;
// The longest delay a recovery action may ask for before it restarts a service.
inline constexpr std::uint64_t kServiceRestartDelayLimitMs = 60'000;

// SERVICE_STATUS_PROCESS, the 36-byte record QueryServiceStatusEx fills.
struct ServiceStatus {
    std::uint32_t serviceType = SERVICE_WIN32_OWN_PROCESS;
    std::uint32_t currentState = SERVICE_STOPPED;
    std::uint32_t controlsAccepted = 0;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t serviceSpecificExitCode = 0;
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHint = 0;  // ms the pending state is still expected to last
    std::uint32_t processId = 0;
    std::uint32_t serviceFlags = 0;
};
static_assert(sizeof(ServiceStatus) == 36);
static_assert(offsetof(ServiceStatus, waitHint) == 24);
static_assert(offsetof(ServiceStatus, processId) == 28);

// ---------------------------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------------------------

// Writes services.json with `services` (a JSON array of service records, as above), replacing
// what was there. Tests and the sandbox set the machine's services up with it.
Status installServices(const nlohmann::json& services);

// The default services: Audiosrv (depending on AudioEndpointBuilder) and AudioEndpointBuilder,
// both running, without processes; each restarted 1 s after its first and second failure in a
// day, and left stopped after a third.
nlohmann::json defaultServices();

inline constexpr int kServiceStartGateDescriptor = 3;
inline constexpr const char* kServiceStartGateVariable = "ZEMB_SERVICE_START_GATE";

// A service's program calls this first in main: started by the service stand-in, it waits until
// its start is recorded and exits (0) when it was not and never will be. Otherwise it returns at
// once.
void awaitServiceStart();

// The watcher of a service (see above): waits until the process `pid` created at `creationTime`
// ends, then records the end and waits out and runs a restart the recovery settings ask for.
// Returns once the service is stopped for good or started again (its new process has its own
// watcher); `failed` runs first, before the end is recorded, when the process ended unasked,
// whether or not it is started again, and `stoppedForGood` runs before returning when nothing
// will start it again.
Status watchService(std::string_view name, ProcessId pid, std::uint64_t creationTime,
                    const std::function<void()>& stoppedForGood = {}, const std::function<void()>& failed = {});

// QueryServiceStatusEx: ERROR_SERVICE_DOES_NOT_EXIST (1060) for an unknown name.
Result<ServiceStatus> queryServiceStatus(std::string_view name);

// ControlService(SERVICE_CONTROL_STOP): 1062 when not active, 1061 while pending or busy, 1051
// while a dependent service is active, 5 without an elevated token, 1060 when unknown.
Status stopService(std::string_view name);

// StartService: 1056 when it is running or starting, 5 without an elevated token. Stopped
// services it depends on are started with it.
Status startService(std::string_view name);

// EnumDependentServices(SERVICE_ACTIVE) in its two-pass form: the active services that depend on
// `name`, directly or not, in the order they must be stopped. When `bufferBytes` is smaller than
// the records need (48 bytes each plus both names in UTF-16), fails with ERROR_MORE_DATA (234)
// and sets `bytesNeeded`; a service without active dependents succeeds with none.
Status enumerateActiveDependents(std::string_view name, std::uint32_t bufferBytes, std::uint32_t& bytesNeeded,
                                 std::vector<std::string>& dependents);

}  // namespace platform
