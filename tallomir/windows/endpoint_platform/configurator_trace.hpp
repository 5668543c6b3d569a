#pragma once
// The configurator's trace: one timestamped line per event in "configurator-trace.log" in the
// machine logs folder it shares with the processing object, silent until ensureLogsDirectory has
// run in the process. Each line is opened, appended, flushed and closed, so it is on disk before
// the configurator goes on; a file of 4 MiB or more becomes the ".1" generation first.
// Also here: the one-line rendering of registry values for trace lines, the removal of oversized
// object logs from before the object capped its log, and a file's identity token.
//
// Threads: one process-wide mutex serialises trace writes; any thread.

#include "tallomir/windows/registry_value.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tallomir::windows {

inline constexpr std::string_view kLogsFolderSddl =
    "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;LS)(A;OICI;0x1200a9;;;BU)";
inline constexpr std::uint64_t kTraceRotateBytes = 4194304;
inline constexpr std::uint64_t kPreCapApoLogBytes = 33554432;

// <machine data folder>/logs and its trace file.
std::filesystem::path configuratorLogsDirectory();
std::filesystem::path configuratorTracePath();

// Creates and protects the logs folder and turns tracing on for the rest of the process.
void ensureLogsDirectory();
// Appends "<local time>  <message>\r\n" when tracing is on; never fails visibly.
void configuratorTrace(std::string_view message);
// Deletes "apo.log.1" and "apo.log" when larger than 32 MiB; the bytes removed.
std::uint64_t removePreCapApoLogs();
// The module token of a file (its write time and size), 0 when they cannot be had.
std::uint64_t readFileIdentity(const std::filesystem::path& path);
// "(absent)", or the type, "[size] " and the content: text for strings, the number of a 4-byte
// DWORD, hexadecimal bytes for anything else.
std::string describeRegistryValue(const RegistryValueSnapshot& value);

}  // namespace tallomir::windows
