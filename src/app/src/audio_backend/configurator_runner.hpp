#pragma once
// Runs the endpoint configurator elevated and hidden for one automatic configuration (one
// endpoint, or several of one direction), follows its progress file while it runs, and hands
// back its exit code and the text of its result file. The operating-system effects go through
// IWindowsEndpointConfiguratorProcessPlatform so that tests can replace them; the logic is all in
// the two ...WithPlatform entry points.
//
// The configurator receives its options as an argument vector; commandLineText shows the same
// options as one quoted command line (for logs and the elevation record).
#include "audio_backend/audio_backend.hpp"

#include "platform/process.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

// The three names that tie one configurator run to its caller.
struct EndpointConfiguratorOperationFiles {
    std::string operationId;  // 32 lowercase hexadecimal digits
    std::filesystem::path resultFile;
    std::filesystem::path progressFile;
};

struct ElevatedLaunchResult {
    bool launched = false;
    bool cancelled = false;
    std::uint32_t errorCode = 0;
    std::unique_ptr<platform::ChildProcess> process;
};

struct ElevatedAutoConfigureResult {
    bool launched = false;
    bool cancelled = false;
    std::uint32_t errorCode = 0;
    std::int32_t exitCode = -1;
    std::string resultText;
};

struct ElevatedAutoConfigureEndpointResult {
    std::string endpointId;
    std::int32_t exitCode = -1;
    std::string resultJson;
};

struct ElevatedAutoConfigureBatchResult {
    bool launched = false;
    bool cancelled = false;
    std::uint32_t errorCode = 0;
    std::int32_t exitCode = -1;
    std::vector<ElevatedAutoConfigureEndpointResult> results;
};

// The largest result or progress file the runner reads.
inline constexpr std::uint64_t kMaxConfiguratorFileBytes = 4u * 1024u * 1024u;

class IWindowsEndpointConfiguratorProcessPlatform {
public:
    virtual ~IWindowsEndpointConfiguratorProcessPlatform() = default;
    virtual std::optional<EndpointConfiguratorOperationFiles> createOperationFiles() = 0;
    virtual ElevatedLaunchResult launchElevated(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments) = 0;
    virtual void restoreForeground() = 0;
    // True once the process has ended, with its exit code (1 when it cannot be read).
    virtual bool pollExit(platform::ChildProcess& process, std::int32_t& exitCode) = 0;
    // The file's bytes; empty on any failure and for a file over 4 MiB.
    virtual std::string readTextFile(const std::filesystem::path& path) = 0;
    virtual void sleepMilliseconds(std::uint32_t milliseconds) = 0;
    virtual void cleanup(const EndpointConfiguratorOperationFiles& files, ElevatedLaunchResult& launch) = 0;
};

// The options of a single run and of a batch run.
std::vector<std::string> autoConfigureArguments(const std::string& endpointId, EndpointDirection direction,
                                                const EndpointConfiguratorOperationFiles& files);
std::vector<std::string> autoConfigureBatchArguments(const std::vector<std::string>& endpointIds,
                                                     EndpointDirection direction,
                                                     const EndpointConfiguratorOperationFiles& files);
// The arguments as one command line, each quoted.
std::string commandLineText(const std::vector<std::string>& arguments);
// 32 lowercase hexadecimal digits of 16 random bytes.
std::string newOperationId();

// The items of a batch result: the first entry of each requested endpoint.
std::vector<ElevatedAutoConfigureEndpointResult> parseBatchResults(std::string_view resultText,
                                                                   const std::vector<std::string>& endpointIds);

ElevatedAutoConfigureResult runElevatedAutoConfiguratorWithPlatform(
    IWindowsEndpointConfiguratorProcessPlatform& platform, const std::filesystem::path& configurator,
    const std::string& endpointId, EndpointDirection direction, const EndpointAutoConfigProgressCallback& onProgress);
ElevatedAutoConfigureBatchResult runElevatedAutoConfiguratorBatchWithPlatform(
    IWindowsEndpointConfiguratorProcessPlatform& platform, const std::filesystem::path& configurator,
    const std::vector<std::string>& endpointIds, EndpointDirection direction,
    const EndpointAutoConfigProgressCallback& onProgress);

// The same with this machine's processes, elevation and files.
std::unique_ptr<IWindowsEndpointConfiguratorProcessPlatform> makeProcessPlatform();  // for tests
ElevatedAutoConfigureResult runElevatedAutoConfigurator(const std::filesystem::path& configurator,
                                                        const std::string& endpointId, EndpointDirection direction,
                                                        const EndpointAutoConfigProgressCallback& onProgress);
ElevatedAutoConfigureBatchResult runElevatedAutoConfiguratorBatch(const std::filesystem::path& configurator,
                                                                  const std::vector<std::string>& endpointIds,
                                                                  EndpointDirection direction,
                                                                  const EndpointAutoConfigProgressCallback& onProgress);

// A new, empty file in the user's temporary folder, created exclusively under an unguessable
// name with the prefix; nothing when it cannot be made.
std::optional<std::filesystem::path> createExclusiveTemporaryFile(std::string_view prefix);

// The program's own top-level window (visible, without owner) and the foreground, for giving the
// foreground back after an elevation prompt.
struct ForegroundMemo {
    std::uint64_t ownerWindow = 0;
    bool hadForeground = false;
};
ForegroundMemo rememberForeground();
void giveForegroundBack(ForegroundMemo& memo);

}  // namespace zemb
