#pragma once
// The auto-configure request the main program starts the configurator with, one endpoint (or a
// batch of up to 16) per run, and its strict parser: every option is required and given once,
// values never look like options, the endpoint id and the operation nonce have fixed limits, and
// the result and progress files must already exist as two different regular files that the
// starting program created. A rejected request prints nothing and touches no file.
//
// The two files are refused when either path is itself a symbolic link or the file has more
// than one name (a hard link): an elevated run must not be steered into writing elsewhere.
//
// Threads: pure apart from reading the two files' status; any thread.

#include "tallomir/windows/auto_config_records.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallomir::windows {

inline constexpr std::size_t kMaxEndpointIdLength = 8192;
inline constexpr std::size_t kMaxOperationIdLength = 256;
inline constexpr std::size_t kMaxBatchEndpoints = 16;

struct AutoConfigureCommand {
    EndpointDirection direction = EndpointDirection::Render;
    std::u16string endpointId;  // single request
    bool batch = false;
    std::vector<std::u16string> endpointIds;  // batch request, command-line order
    std::string operationId;
    std::filesystem::path resultFile;
    std::filesystem::path progressFile;
    bool json = false;
};

// `args` begins with the command word.
std::optional<AutoConfigureCommand> parseConfiguratorArguments(const std::vector<std::u16string_view>& args);
// 1 to 256 characters of A-Z, a-z, 0-9, "-" and "_".
std::optional<std::string> parseOperationId(std::u16string_view text);
// Not empty and, links followed, a regular file.
bool isExistingRegularFile(const std::filesystem::path& path);

}  // namespace tallomir::windows
