/*
 * Finds endpoints with leftover transaction files and runs the platform's recovery on each. File
 * names carry only a hash of the endpoint id, which cannot be turned back into the id, so the code
 * hashes the id of each enumerated endpoint and looks it up among the names found.
 */
#include "configurator/endpoint_transaction_recovery.hpp"

#include "configurator/apo_classes.hpp"
#include "platform/audio_endpoints.hpp"
#include "tallomir/windows/endpoint_platform/auto_configure_platform.hpp"
#include "tallomir/windows/endpoint_platform/transaction_journal.hpp"
#include "tallomir/windows/machine_data_folder.hpp"

#include <filesystem>
#include <set>
#include <system_error>

namespace tallomir::windows {

std::vector<std::string> recoverInterruptedEndpointTransactions() {
    std::vector<std::string> unrecovered;
    const auto folder = dataRootPath() / kTransactionsFolder;
    // The endpoints' file names: the SHA-256 of the id, then the journal's or a companion's extension.
    std::set<std::string> left;
    std::error_code error;
    // Files of one endpoint share their first 64 characters, so the set holds one entry for them.
    // A missing folder sets the error, leaves the set empty and ends the call with nothing to
    // recover.
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        left.insert(entry->path().filename().string().substr(0, 64));
    if (left.empty()) return unrecovered;

    for (const auto flow : {platform::eRender, platform::eCapture}) {
        // All device states are asked for, so disabled or unplugged endpoints are recovered too.
        const auto endpoints = platform::enumerateAudioEndpoints(flow, platform::DEVICE_STATEMASK_ALL);
        if (!endpoints) continue;
        for (const auto& endpoint : *endpoints) {
            const std::string id = endpoint.id();
            if (!left.contains(sha256Hex(id))) continue;
            Win32AutoConfigureSettings settings;
            settings.transactionsDirectory = folder;
            settings.classIds = apoClassIdsEndpointFirst();
            settings.direction = flow == platform::eCapture ? EndpointDirection::Capture : EndpointDirection::Render;
            Win32EndpointAutoConfigurePlatform platform(std::move(settings));
            if (platform.recoverInterruptedTransaction(id).status != PlatformStatus::Ok) unrecovered.push_back(id);
        }
    }
    return unrecovered;
}

}  // namespace tallomir::windows
