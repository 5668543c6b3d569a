/*
 * Answers whether an endpoint id is listed, words an inspection error, and deletes an endpoint's
 * runtime files on a best-effort basis, so callers get no word of a file that could not be
 * removed.
 */
#include "configurator/endpoint_files.hpp"

#include "configurator/apo_classes.hpp"
#include "platform/audio_endpoints.hpp"
#include "tallomir/windows/machine_data_folder.hpp"

#include <filesystem>
#include <system_error>

namespace tallomir::windows {

bool endpointExists(std::string_view endpointId) {
    const auto endpoints = platform::enumerateAudioEndpoints(platform::eAll, platform::DEVICE_STATEMASK_ALL);
    // A failed enumeration gives the same answer as an unknown id.
    if (!endpoints) return false;
    for (const auto& endpoint : *endpoints) {
        if (endpoint.id() == endpointId) return true;
    }
    return false;
}

std::string_view inspectionFailureName(EndpointInspectionError error) {
    switch (error) {
        case EndpointInspectionError::NoEffectProperties: return "endpoint-has-no-effect-properties";
        case EndpointInspectionError::AccessDenied: return "endpoint-effect-properties-access-denied";
        default: return "endpoint-baseline-inspection-failed";
    }
}

void removeEndpointRuntimeFiles(std::string_view endpointId) {
    if (endpointId.empty()) return;
    // The error_code overload keeps remove from throwing on a file system error, so the remaining
    // files are still tried.
    std::error_code ignored;
    std::filesystem::remove(runtimeControlFilePath(endpointId), ignored);
    for (const auto& description : apoClassDescriptions()) {
        std::filesystem::remove(loadReportPath(endpointId, description.classId), ignored);
    }
}

}  // namespace tallomir::windows
