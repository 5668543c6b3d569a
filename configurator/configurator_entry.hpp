#pragma once
// The configurator's entry: one command per process. It enters the process into COM, takes the
// machine transaction lock for a command that changes machine state (the auto-configure commands
// take it themselves), settles an interrupted registration of the object's classes when the
// process is elevated, and runs exactly one handler, whose result is the exit code. The handlers
// are handed in so that the dispatch can be tested on its own.
//
// Exit codes of the entry itself:
//   1  no command matched (usage printed), or an auto-configure request that does not parse
//   2  COM could not be initialised
//   51 the machine transaction lock is held elsewhere ("Machine APO transaction lock unavailable.")
//   53 an interrupted component registration could not be recovered
//
// Threads: the process's main thread.

#include "configurator/auto_configure_command.hpp"

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace tallomir::windows {

inline constexpr int kEntryUsage = 1;
inline constexpr int kEntryComFailed = 2;
inline constexpr int kEntryLockUnavailable = 51;
inline constexpr int kEntryRecoveryRequired = 53;

struct ConfiguratorHandlers {
    std::function<int()> selfTest;
    std::function<int(int iterations)> snapshotBenchmark;
    std::function<int(int iterations)> dspBenchmark;
    std::function<int(const std::filesystem::path& runtimeFile, int iterations, const std::string& mode)>
        runtimeBenchmark;
    std::function<int(EndpointDirection)> listEndpoints;
    std::function<int(const std::u16string& endpointId)> probeRender;
    std::function<int(const std::u16string& endpointId, int milliseconds)> observeRender;
    // A parsed request, single or batch.
    std::function<int(const AutoConfigureCommand&)> runAutoConfigure;
    // The short form "--auto-configure --endpoint <id> [--json]": prints the result document.
    std::function<int(const std::u16string& endpointId, EndpointDirection)> autoConfigureEndpoint;
    std::function<int(const std::u16string& endpointId, const std::vector<std::u16string>& slots, bool dryRun,
                      bool legacyReload, bool skipLoadVerify, std::u16string_view directionName)>
        configureEndpoint;
    std::function<int(const std::u16string& endpointId, int direction)> detachEndpoint;
    std::function<int(const std::u16string& endpointId)> restoreEndpoint;
    std::function<int(bool dryRun)> restoreAll;
    std::function<int(const std::vector<std::u16string>& args)> uninstallCleanup;
    // Finishes or rolls back an interrupted component registration; false when it cannot.
    std::function<bool()> recoverComponentRegistration;
    // Finishes or rolls back every endpoint transaction an interrupted command left (a committed
    // one is finished, any other put back); false when the one of `endpointId`, if not empty,
    // stays unrecovered. Another endpoint's stays for its own commands to report.
    std::function<bool(const std::u16string& endpointId)> recoverEndpointTransactions;
    std::function<bool()> isElevated;
};

// `args` is the whole command line, the program name first. Messages go to `errors`.
int runConfigurator(const std::vector<std::u16string>& args, const ConfiguratorHandlers& handlers,
                    std::ostream& errors);

// Whether this process runs with an elevated token.
bool isProcessElevated();

}  // namespace tallomir::windows
