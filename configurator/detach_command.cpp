/*
 * Takes the object off one endpoint in a fixed order: the elevation and endpoint checks come
 * first, then a reading of the endpoint's effects, then the journaled detach built on that
 * reading. The platform object carries the settings into the detach. The endpoint's state and
 * runtime files are deleted last, after a verified outcome, so a failed detach leaves them in
 * place.
 */
#include "configurator/detach_command.hpp"

#include "configurator/apo_classes.hpp"
#include "configurator/configurator_entry.hpp"
#include "configurator/endpoint_files.hpp"
#include "platform/clock.hpp"
#include "tallomir/windows/endpoint_autoconfig/journaled_detach.hpp"
#include "tallomir/windows/endpoint_platform/auto_configure_platform.hpp"
#include "tallomir/windows/endpoint_platform/configurator_strings.hpp"
#include "tallomir/windows/endpoint_platform/configurator_trace.hpp"
#include "tallomir/windows/endpoint_platform/deployed_module.hpp"
#include "tallomir/windows/machine_data_folder.hpp"

#include <filesystem>
#include <system_error>

namespace tallomir::windows {

int detachEndpointCommand(const std::u16string& endpointId, EndpointDirection direction, std::ostream& output,
                          std::ostream& errors) {
    const bool capture = direction == EndpointDirection::Capture;
    if (!isProcessElevated()) {
        errors << "Administrator elevation is required.\n";
        return kDetachNotElevated;
    }
    const std::string id = narrowUtf8(endpointId);
    if (!endpointExists(id)) {
        errors << (capture ? "Selected capture endpoint was not found: " : "Selected render endpoint was not found: ")
               << id << "\n";
        return kDetachEndpointNotFound;
    }

    const auto module = locateDeployedApoModule();
    const auto classIds = apoClassIdsEndpointFirst();
    ensureLogsDirectory();
    configuratorTrace(std::string("=== ") + (capture ? "detach-capture" : "detach-render") + " endpoint=" + id);

    // The last argument is false here; the automatic configuration passes true, which lets a
    // missing effect key count as empty slots. The reading must exist before the request below
    // dereferences it.
    const auto inspected = inspectEndpointEffects(id, direction, classIds, false);
    if (!inspected.inspection) {
        configuratorTrace("detach: baseline inspection failed summary=" +
                          std::string(inspectionFailureName(inspected.error)));
        return kDetachInspectionFailed;
    }

    Win32AutoConfigureSettings settings;
    settings.transactionsDirectory = dataRootPath() / kTransactionsFolder;
    settings.classIds = classIds;
    // A detach goes on without an installed library: the token is then 0, a value the automatic
    // configuration refuses.
    settings.moduleToken = module.path.empty() ? 0 : readFileIdentity(module.path);
    settings.direction = direction;
    // The classes' registration is not touched by this command, so no registration commit is tied
    // to the endpoint's transaction.
    settings.registrationReady = false;
    Win32EndpointAutoConfigurePlatform platform(std::move(settings));

    const DetachResult result =
        runJournaledDetach(platform, DetachRequest{*inspected.inspection, platform::systemTimeAsFileTime(), {}, true});
    configuratorTrace("=== detach result outcome=" + std::string(autoConfigureOutcomeName(result.outcome)) +
                      " summary=" + result.summary + " cleared=" + (result.cleared ? "yes" : "no"));
    if (result.outcome != AutoConfigureOutcome::Verified) {
        errors << "Detach failed: " << result.summary << "\n";
        return kDetachFailed;
    }
    std::error_code ignored;
    // The error code overload keeps a missing or undeletable state file from throwing; the
    // endpoint is already detached, so the exit code stays 0.
    std::filesystem::remove(endpointStateFilePath(id), ignored);
    removeEndpointRuntimeFiles(id);
    configuratorTrace("detach: removed endpoint state and runtime files");
    output << "Removed Tallomir from the selected endpoint.\n";
    return kDetachDetached;
}

}  // namespace tallomir::windows
