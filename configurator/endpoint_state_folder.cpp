/*
 * Creates and checks the folder that holds the endpoint state files, and checks that a state
 * document names a registry key of its own endpoint. The two folder functions share one protection
 * rule: one applies it to a folder it has just made, the other verifies it on a folder already
 * there. Nothing is cached, so each call looks at the disk again.
 */
#include "configurator/endpoint_state_folder.hpp"

#include "platform/winpath.hpp"
#include "tallomir/windows/endpoint_effect_inspection.hpp"
#include "tallomir/windows/endpoint_platform/apo_module_staging.hpp"
#include "tallomir/windows/machine_data_folder.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

namespace tallomir::windows {
namespace {

std::filesystem::path endpointStateFolder() { return dataRootPath() / kEndpointsFolder; }

}  // namespace

bool ensureEndpointStateFolder() {
    const auto folder = endpointStateFolder();
    std::error_code error;
    // An existing folder others could write may hold their files: it is not adopted.
    if (std::filesystem::exists(folder, error)) return isEndpointStateFolderTrusted();
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error)) return false;
    return setModuleFileSecurity(folder, {}, false);
}

bool isEndpointStateFolderTrusted() {
    const auto folder = endpointStateFolder();
    std::error_code error;
    const auto status = std::filesystem::symlink_status(folder, error);
    // Tested before the error code, because a missing path may set that too and would then count
    // as a failure.
    if (status.type() == std::filesystem::file_type::not_found) return true;
    // symlink_status does not follow links, so a symbolic link to a directory has another type and
    // is refused here.
    if (error || status.type() != std::filesystem::file_type::directory) return false;
    return checkModuleFileSecurity(folder, {}, false);
}

bool namesOwnEndpointKey(const nlohmann::json& document) {
    if (!document.is_object()) return false;
    const auto id = document.find("endpointId");
    const auto path = document.find("endpointRegistryPath");
    if (id == document.end() || !id->is_string() || path == document.end() || !path->is_string()) return false;
    const std::string& text = path->get_ref<const std::string&>();
    for (const auto direction : {EndpointDirection::Render, EndpointDirection::Capture}) {
        const std::string own = fxPropertiesKeyPath(id->get_ref<const std::string&>(), direction);
        // Without the empty test, an empty key path would equal an empty "endpointRegistryPath"
        // and pass.
        if (!own.empty() && platform::winpath::equalsIgnoreCase(own, text)) return true;
    }
    return false;
}

}  // namespace tallomir::windows
