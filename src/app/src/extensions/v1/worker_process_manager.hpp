#pragma once
// The worker capability: starts only the allowed executables of the extension package, each
// with a private stop event, a named local endpoint for the module and the worker to meet, and
// a fresh 32-byte launch token on the worker's standard input; then reports, signals and ends
// those workers on the module's request.
//
// Thread: the caller's; no lock (a module calls the table from one thread at a time).
#include "extensions/v1/extension_interface.hpp"
#include "platform/named_objects.hpp"
#include "platform/process.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zemb::extensions::v1 {

// The names a launch derives from its token.
struct WorkerNames {
    std::string instance;       // hex of the token's first 12 bytes
    std::string stopEvent;      // "Local\Zembroline.Extension.Stop." + instance
    std::string localEndpoint;  // "\\.\pipe\Zembroline.Extension." + instance
};
WorkerNames workerNamesFor(const std::array<std::uint8_t, 32>& token);

class WorkerProcessManager {
public:
    WorkerProcessManager(std::filesystem::path workerRoot, std::set<std::string> allowedWorkerExecutables);
    // Closes its handles of every worker; stopping them is the module's task.
    ~WorkerProcessManager() = default;
    WorkerProcessManager(const WorkerProcessManager&) = delete;
    WorkerProcessManager& operator=(const WorkerProcessManager&) = delete;

    bool isReady() const { return ready_; }
    // The static table, with this manager as its context.
    ZEMBHostWorkerV1 buildTable();

    // --- the table's operations ---
    ZEMBResult launchWorker(const ZEMBWorkerLaunchRequestV1* request, ZEMBWorkerLaunchResultV1* result);
    ZEMBResult queryWorkerExit(std::uint64_t workerId, std::uint32_t* state, std::int32_t* exitCode);
    ZEMBResult requestWorkerStop(std::uint64_t workerId);
    ZEMBResult terminateWorker(std::uint64_t workerId);

private:
    struct Worker {
        platform::ChildProcess process;
        platform::NamedObject stopEvent;
        std::int32_t exitCode = 0;
        bool exited = false;
        bool terminated = false;
        std::string localEndpoint;  // stays at this address while the host lives
    };
    ZEMBResult launch(const std::string& executable, const std::vector<std::string>& arguments,
                      ZEMBWorkerLaunchResultV1& result);

    std::filesystem::path workerRoot_;
    std::set<std::string> allowed_;
    std::map<std::uint64_t, Worker> workers_;
    std::uint64_t nextWorkerId_ = 1;
    bool ready_ = true;
};

}  // namespace zemb::extensions::v1
