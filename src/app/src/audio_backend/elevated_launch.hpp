#pragma once
// Starting the processes that change machine-wide endpoint settings: the configurator with its
// output captured (when this process already runs elevated), or a hidden copy of this program
// through the administrator approval prompt with one windowless option. Both block until the
// started process has ended.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

struct ElevatedRunResult {
    bool launched = false;
    bool cancelled = false;
    std::uint32_t errorCode = 0;
    std::int32_t exitCode = 1;
    std::string output;
};

struct CapturedRunResult {
    std::int32_t exitCode = -1;
    std::string output;
};

// Whether this process runs with an elevated token.
bool currentProcessElevated();

// Starts `program` elevated with `arguments`, the quoted result-file path (a new file with the
// prefix) and, when not empty, `trailing`; waits for it and reads back the result file.
ElevatedRunResult runElevatedSelf(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                  std::string_view prefix, const std::string& trailing);

// Starts the configurator with its standard output and error captured in a temporary file.
CapturedRunResult runConfiguratorCaptured(const std::filesystem::path& configurator,
                                          const std::vector<std::string>& arguments);

}  // namespace zemb
