#pragma once
// The machine-wide data folder the three programs meet in, its fixed sub-folders, and the one
// rule that turns an endpoint identifier into a file name, so that the main program, the
// configurator and the processing object find each other's files.
//
// Threads: pure, any thread. Nothing here creates a folder.

#include <filesystem>
#include <string>
#include <string_view>

namespace tallomir::windows {

// ---- Folders -------------------------------------------------------------------------------

inline constexpr std::string_view kRuntimeFolder = "runtime";
inline constexpr std::string_view kConvolutionFolder = "convolution";
inline constexpr std::string_view kEndpointsFolder = "endpoints";
inline constexpr std::string_view kLoadsFolder = "loads";
inline constexpr std::string_view kLogsFolder = "logs";
inline constexpr std::string_view kBinFolder = "bin";
inline constexpr std::string_view kTransactionsFolder = "transactions";
inline constexpr std::string_view kComponentRegistrationFolder = "component-registration-transactions";

// The machine data folder (ProgramData\Tallomir), read anew on every call; the same rule in
// every process. Empty when the machine has no such folder at all.
std::filesystem::path machineDataDirectory();
// The configurator's name for the same folder.
inline std::filesystem::path dataRootPath() { return machineDataDirectory(); }
// machineDataDirectory()/runtime.
std::filesystem::path runtimeDirectory();

// ---- Names from endpoint identifiers -------------------------------------------------------

// Every byte of the UTF-8 text that is not an ASCII letter, digit, "-" or "_" becomes "_": the
// result has exactly as many bytes, and each byte of a multi-byte character becomes its own "_".
std::string sanitizeFileComponent(std::string_view text);

// runtime/<sanitized id>.bin, the endpoint's runtime control file.
std::filesystem::path runtimeControlFilePath(std::string_view endpointId);
inline std::filesystem::path runtimeFilePathFor(std::string_view endpointId) { return runtimeControlFilePath(endpointId); }
// runtime/<sanitized id>.prepared-audio-v7.bin, the prepared-audio channel.
std::filesystem::path preparedAudioChannelPath(std::string_view endpointId);
// endpoints/<sanitized id>.json, the configurator's endpoint state file.
std::filesystem::path endpointStateFilePath(std::string_view endpointId);
// loads/<sanitized id_clsid>.txt, the object's load report for one endpoint and class.
std::filesystem::path loadReportPath(std::string_view endpointId, std::string_view classId);

}  // namespace tallomir::windows
