/*
 * Starts worker executables from one package folder on behalf of a module and keeps a record of
 * each started worker. A launch checks the request, then the path, creates the stop event and the
 * pipe, spawns the process, sends it the token, and only then stores the worker under a new id.
 * The other operations look that id up in workers_ and act on the process or its event. buildTable
 * offers the same operations as plain functions that carry the manager as their context. A launch
 * is refused unless the constructor left ready_ true.
 */
#include "extensions/v1/worker_process_manager.hpp"

#include "extensions/v1/record_checks.hpp"
#include "extensions/v1/storage_service.hpp"
#include "platform/crypto.hpp"
#include "platform/pipes.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace zemb::extensions::v1 {

namespace fs = std::filesystem;

namespace {

// Only the owner has access to a worker's stop event.
constexpr const char* kStopEventDescriptor = "D:P(A;;GA;;;OW)";
constexpr std::int32_t kTerminatedExitCode = 1;
// A worker that a signal ended reports 128 + the signal, the way a shell reports it.
constexpr std::int32_t kSignalExitBase = 128;

// The caller tests for a null pointer and a zero size first. A zero byte inside an argument would
// cut it short wherever it is handed on as a C string.
bool hasNul(const ZEMBStringViewV1& view) { return std::memchr(view.data, 0, view.size) != nullptr; }

// The volatile pointer makes the compiler keep these stores; it may drop a plain fill of an array
// that nobody reads again. launch calls this before each return that follows the filling of the
// token.
void wipe(std::array<std::uint8_t, 32>& bytes) {
    volatile std::uint8_t* p = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

WorkerProcessManager* managerOf(void* context) { return static_cast<WorkerProcessManager*>(context); }

}  // namespace

// The high half of a byte gives its first digit, so 0x3F adds "3f", and 12 bytes make 24 digits.
// The names depend on the token alone.
WorkerNames workerNamesFor(const std::array<std::uint8_t, 32>& token) {
    static constexpr char kHex[] = "0123456789abcdef";
    WorkerNames names;
    for (std::size_t i = 0; i < 12; ++i) {
        names.instance.push_back(kHex[token[i] >> 4]);
        names.instance.push_back(kHex[token[i] & 0x0F]);
    }
    names.stopEvent = "Local\\Zembroline.Extension.Stop." + names.instance;
    names.localEndpoint = "\\\\.\\pipe\\Zembroline.Extension." + names.instance;
    return names;
}

// A relative root, or one for which weaklyCanonical gives an empty path, leaves the manager built
// but not ready; launches then return an invalid-argument result.
WorkerProcessManager::WorkerProcessManager(fs::path workerRoot, std::set<std::string> allowedWorkerExecutables)
    : workerRoot_(std::move(workerRoot)), allowed_(std::move(allowedWorkerExecutables)) {
    if (!workerRoot_.is_absolute()) {
        ready_ = false;
        return;
    }
    fs::path canonical = weaklyCanonical(workerRoot_);
    if (canonical.empty()) {
        ready_ = false;
        return;
    }
    // launch compares resolved paths with the root, so the root must be held in the same resolved
    // form.
    workerRoot_ = std::move(canonical);
    std::error_code error;
    const fs::file_status status = fs::status(workerRoot_, error);
    // A missing folder is an ordinary case that just leaves ready_ false. Another error, such as
    // denied access, throws, so that an unreadable folder is not taken for a missing one.
    if (error && status.type() != fs::file_type::not_found)
        throw fs::filesystem_error("cannot read the extension package folder", workerRoot_, error);
    ready_ = !error && fs::is_directory(status);
}

// Checks the module's raw structures and copies their text into strings before launch sees them.
// The answer is built in a local value, so the caller's result stays untouched when the launch
// fails.
ZEMBResult WorkerProcessManager::launchWorker(const ZEMBWorkerLaunchRequestV1* request, ZEMBWorkerLaunchResultV1* result) {
    if (result == nullptr || !headerAccepts(request)) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (request->reserved0 != 0 || request->reserved1 != 0 || request->reserved2 != 0) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!isIdentifier(&request->executable)) return ZEMB_RESULT_INVALID_ARGUMENT;
    // A null array is accepted when the count is 0, because the loop below then reads nothing.
    if (request->argumentCount != 0 && request->arguments == nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
    std::vector<std::string> arguments;
    for (std::uint32_t i = 0; i < request->argumentCount; ++i) {
        const ZEMBStringViewV1& argument = request->arguments[i];
        if (argument.data == nullptr || argument.size == 0 || hasNul(argument)) return ZEMB_RESULT_INVALID_ARGUMENT;
        arguments.emplace_back(viewText(argument));
    }
    ZEMBWorkerLaunchResultV1 written{};
    const ZEMBResult launched = launch(std::string(viewText(request->executable)), arguments, written);
    if (launched == ZEMB_RESULT_OK) *result = written;
    return launched;
}

// The path checks come before the token, event and pipe are made, so a refused name has nothing to
// undo.
ZEMBResult WorkerProcessManager::launch(const std::string& executable, const std::vector<std::string>& arguments,
                                        ZEMBWorkerLaunchResultV1& result) {
    if (!ready_ || executable.empty()) return ZEMB_RESULT_INVALID_ARGUMENT;
    // The generic form: a backslash separates folders as it would on the system we mirror.
    std::string generic = executable;
    std::replace(generic.begin(), generic.end(), '\\', '/');
    const fs::path relative(generic);
    if (relative.is_absolute()) return ZEMB_RESULT_NOT_FOUND;
    // The list is matched as text with forward slashes: a request for "bin\tool.exe" matches the
    // entry "bin/tool.exe", while an entry written with a backslash would match nothing.
    if (!allowed_.contains(generic)) return ZEMB_RESULT_NOT_FOUND;
    // The list proves only the spelling. Resolving the path also catches a listed name that leads
    // out of the root through a link or "..".
    const fs::path resolved = weaklyCanonical(workerRoot_ / relative);
    if (resolved.empty() || !isStrictlyInside(resolved, workerRoot_)) return ZEMB_RESULT_NOT_FOUND;
    std::error_code error;
    if (!fs::is_regular_file(resolved, error) || error) return ZEMB_RESULT_NOT_FOUND;

    std::array<std::uint8_t, 32> token{};
    platform::fillRandomBytes(token);
    const WorkerNames names = workerNamesFor(token);
    // The event is made before the process, so a worker that gets its name as an argument can open
    // it at once.
    auto stopEvent = platform::createEvent(names.stopEvent, true, false, kStopEventDescriptor);
    if (!stopEvent) {
        wipe(token);
        return ZEMB_RESULT_FAILED;
    }
    auto pipe = platform::createDuplexPipe();
    if (!pipe) {
        wipe(token);
        return ZEMB_RESULT_FAILED;
    }

    platform::SpawnOptions options;
    options.program = resolved;
    for (const std::string& argument : arguments) {
        // Only a whole-argument placeholder is replaced.
        if (argument == "{STOP_EVENT}")
            options.arguments.push_back(names.stopEvent);
        else if (argument == "{LOCAL_ENDPOINT}")
            options.arguments.push_back(names.localEndpoint);
        else
            options.arguments.push_back(argument);
    }
    options.workingFolder = workerRoot_;
    // Descriptor 0 in the child is its standard input.
    options.descriptors.push_back({0, pipe->theirs.descriptor()});
    options.noStandardOutput = true;
    auto child = platform::spawnProcess(options);
    // Closed before the child is tested, so a failed spawn releases it too. The host needs only
    // its own end from here on.
    pipe->theirs.close();
    if (!child) {
        wipe(token);
        return ZEMB_RESULT_FAILED;
    }
    const auto written = pipe->ours.writeSome(std::string_view(reinterpret_cast<const char*>(token.data()), token.size()));
    // A partly written token counts as a failure, and the new process is killed before it gets an
    // id.
    if (!written || *written != token.size()) {
        child->kill();
        wipe(token);
        return ZEMB_RESULT_FAILED;
    }
    pipe->ours.close();  // the worker reads 32 bytes, then the end of its input

    const std::uint64_t id = nextWorkerId_++;
    Worker& worker = workers_[id];
    worker.process = std::move(*child);
    worker.stopEvent = std::move(*stopEvent);
    worker.localEndpoint = names.localEndpoint;

    result.size = sizeof(ZEMBWorkerLaunchResultV1);
    result.version = 1;
    result.workerId = id;
    // The pointer refers to the stored worker's string, not to names, which ends with this call.
    // std::map leaves its elements in place when others are added, so later launches do not move
    // the text.
    result.localEndpoint = {worker.localEndpoint.data(), static_cast<std::uint32_t>(worker.localEndpoint.size()), 0};
    std::memcpy(result.launchToken, token.data(), token.size());
    wipe(token);
    return ZEMB_RESULT_OK;
}

// Both outputs are set even for an unknown id; only a null output pointer leaves them alone.
ZEMBResult WorkerProcessManager::queryWorkerExit(std::uint64_t workerId, std::uint32_t* state, std::int32_t* exitCode) {
    if (state == nullptr || exitCode == nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
    *exitCode = 0;
    const auto found = workers_.find(workerId);
    if (found == workers_.end()) {
        *state = ZEMB_WORKER_STATE_NONE;
        return ZEMB_RESULT_NOT_FOUND;
    }
    Worker& worker = found->second;
    if (!worker.exited) {
        const auto ended = worker.process.exitStatus();
        if (!ended) {
            *state = ZEMB_WORKER_STATE_RUNNING;
            return ZEMB_RESULT_OK;
        }
        // A normal exit keeps its own code, even after terminateWorker. Otherwise a worker killed
        // through terminateWorker reports 1, and one ended by, say, signal 11 reports 128 + 11 =
        // 139.
        worker.exitCode = ended->exitedNormally() ? ended->exitCode
                          : worker.terminated     ? kTerminatedExitCode
                                                  : kSignalExitBase + ended->signal;
        // Later queries answer from the record and do not ask the process again.
        worker.exited = true;
    }
    *exitCode = worker.exitCode;
    *state = ZEMB_WORKER_STATE_EXITED;
    return ZEMB_RESULT_OK;
}

// This only signals the event; whether the worker has ended is learned from queryWorkerExit.
ZEMBResult WorkerProcessManager::requestWorkerStop(std::uint64_t workerId) {
    const auto found = workers_.find(workerId);
    if (found == workers_.end()) return ZEMB_RESULT_NOT_FOUND;
    return found->second.stopEvent.set() ? ZEMB_RESULT_OK : ZEMB_RESULT_FAILED;
}

ZEMBResult WorkerProcessManager::terminateWorker(std::uint64_t workerId) {
    const auto found = workers_.find(workerId);
    if (found == workers_.end()) return ZEMB_RESULT_NOT_FOUND;
    Worker& worker = found->second;
    if (worker.exited) return ZEMB_RESULT_OK;
    if (worker.process.exitStatus()) return ZEMB_RESULT_OK;  // already ended; collected by the next query
    if (!worker.process.kill()) return ZEMB_RESULT_FAILED;
    // Set only after a successful kill, because queryWorkerExit uses it to choose between code 1
    // and the signal's code.
    worker.terminated = true;
    return ZEMB_RESULT_OK;
}

// Lambdas without captures convert to plain function pointers, so the manager travels as context.
// The table holds a bare pointer, and the manager must outlive its use.
ZEMBHostWorkerV1 WorkerProcessManager::buildTable() {
    ZEMBHostWorkerV1 table{};
    table.size = sizeof(ZEMBHostWorkerV1);
    table.version = 1;
    table.context = this;
    table.launchWorker = [](void* c, const ZEMBWorkerLaunchRequestV1* request, ZEMBWorkerLaunchResultV1* result) -> ZEMBResult {
        if (c == nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
        try {
            return managerOf(c)->launchWorker(request, result);
        } catch (...) {
            return ZEMB_RESULT_FAILED;  // a file-system error must not cross into the module
        }
    };
    table.queryWorkerExit = [](void* c, std::uint64_t id, std::uint32_t* state, std::int32_t* code) -> ZEMBResult {
        return c == nullptr ? ZEMB_RESULT_INVALID_ARGUMENT : managerOf(c)->queryWorkerExit(id, state, code);
    };
    table.requestWorkerStop = [](void* c, std::uint64_t id) -> ZEMBResult {
        return c == nullptr ? ZEMB_RESULT_INVALID_ARGUMENT : managerOf(c)->requestWorkerStop(id);
    };
    table.terminateWorker = [](void* c, std::uint64_t id) -> ZEMBResult {
        return c == nullptr ? ZEMB_RESULT_INVALID_ARGUMENT : managerOf(c)->terminateWorker(id);
    };
    return table;
}

}  // namespace zemb::extensions::v1
