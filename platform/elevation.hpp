#pragma once
// Starting a program elevated (ShellExecuteExW with "runas"), as the consent prompt would let it:
// <root>/elevation/policy.json says what the prompt answers, every request is recorded in
// <root>/elevation/requests.jsonl, and an accepted start runs the program with the
// "admin-elevated" token profile.
//
//   policy.json: {"decision": "accept" | "decline" | "fail:<Windows error>", "delayMs": 0}
//   (missing file: accept). A declined prompt gives ERROR_CANCELLED (1223) and starts nothing.
#include "platform/errors.hpp"
#include "platform/process.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

struct ElevatedStart {
    std::filesystem::path program{};
    std::vector<std::string> arguments{};
    std::optional<std::filesystem::path> workingFolder{};
    // The only descriptors the child receives besides its standard ones. Its standard input and
    // output are /dev/null unless given here (or below), as an elevated program has a console of
    // its own; its error output is the starter's.
    std::vector<InheritedDescriptor> descriptors{};
    // When set, the child's standard output and error are appended to this file.
    std::optional<std::filesystem::path> captureFile{};
    // When set, the child's standard input is a pipe holding these bytes, then closed.
    std::optional<std::vector<std::uint8_t>> standardInput{};
};

// Asks for an elevated start and, when the policy accepts, starts the program.
Result<ChildProcess> startElevated(const ElevatedStart& request);

// Reads exactly `count` bytes from the standard input (a worker's secret from its starter):
// ERROR_HANDLE_EOF (38) when the pipe ends first.
Result<std::vector<std::uint8_t>> readStandardInputExactly(std::size_t count);  // for tests

}  // namespace platform
