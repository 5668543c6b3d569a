/*
 * Builds the paths of the per-endpoint files under the machine data folder. The path functions put
 * a sanitised identifier and a fixed suffix through inFolder, which asks for the root anew on each
 * call, so nothing is cached and nothing here touches the files themselves.
 */
#include "tallomir/windows/machine_data_folder.hpp"

#include "platform/folders.hpp"

namespace tallomir::windows {

namespace {

bool keepsByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::filesystem::path inFolder(std::string_view folder, std::string name) {
    return machineDataDirectory() / std::string(folder) / name;
}

}  // namespace

std::filesystem::path machineDataDirectory() {
    auto folder = platform::machineDataFolder();
    return folder ? *folder : std::filesystem::path{};
}

std::filesystem::path runtimeDirectory() { return machineDataDirectory() / std::string(kRuntimeFolder); }

// Works byte by byte without the locale, so "{0.0.1}" becomes "_0_0_1_". Dots and path separators
// are replaced too, which is why callers append the extension afterwards. Different identifiers
// can share a name: "a.b" and "a_b" both give "a_b".
std::string sanitizeFileComponent(std::string_view text) {
    std::string name(text);
    for (char& c : name)
        if (!keepsByte(static_cast<unsigned char>(c))) c = '_';
    return name;
}

std::filesystem::path runtimeControlFilePath(std::string_view endpointId) {
    return inFolder(kRuntimeFolder, sanitizeFileComponent(endpointId) + ".bin");
}

std::filesystem::path preparedAudioChannelPath(std::string_view endpointId) {
    return inFolder(kRuntimeFolder, sanitizeFileComponent(endpointId) + ".prepared-audio-v7.bin");
}

std::filesystem::path endpointStateFilePath(std::string_view endpointId) {
    return inFolder(kEndpointsFolder, sanitizeFileComponent(endpointId) + ".json");
}

std::filesystem::path loadReportPath(std::string_view endpointId, std::string_view classId) {
    std::string key(endpointId);
    key += '_';
    key += classId;
    return inFolder(kLoadsFolder, sanitizeFileComponent(key) + ".txt");
}

}  // namespace tallomir::windows
