/*
 * Gathers the trust facts of the running copy and turns them into the update service's
 * configuration. The trust is loaded first and then passed in, so the service, the calibration
 * updates and the target updates work from the same keys. The content refresh is a closure that
 * carries its own settings, and it runs only when the service calls it.
 */
#include "update_startup.hpp"

#include "calibration/calibration_index.hpp"
#include "calibration/calibration_sets.hpp"
#include "calibration/target_index.hpp"
#include "graph_databases/graph_indexing.hpp"
#include "updates/trusted_keys.hpp"
#include "product_version.hpp"

#include <memory>

namespace zemb {

BuildTrust loadBuildTrust(const std::filesystem::path& runtimeRoot, const std::filesystem::path& programFolder) {
    BuildTrust trust;
    trust.keys = loadTrustedFeedKeys(readTrustedKeyTable(runtimeRoot / "updates" / "update-keys.json"),
                                     trust.keyNotice);
    trust.installation = classifyInstallation(programFolder, updates::findInstallLocation());
    return trust;
}

updates::UpdateServiceConfig buildUpdateServiceConfig(const BuildTrust& trust, const std::filesystem::path& runtimeRoot,
                                                      const std::optional<std::string>& originOverride,
                                                      std::function<void()> wake) {
    updates::UpdateServiceConfig config;
    config.trustedKeys = trust.keys;
    config.keyErrors = trust.keyNotice;
    // A release text that does not parse becomes a default ReleaseVersion instead of stopping the
    // start.
    config.currentVersion = parseReleaseVersion(kProductRelease).value_or(ReleaseVersion{});
    config.stateFolder = runtimeRoot / "updates";
    config.installation = trust.installation;
    config.acceptDevelopmentKeys = trust.acceptDevelopmentKeys;
    // An installed copy always asks the maker.
    if (trust.developmentBuild() && originOverride && !originOverride->empty()) config.origin = *originOverride;
    config.onChange = std::move(wake);

    CalibrationIndexSettings calibrations;
    calibrations.trustedKeys = trust.keys;
    calibrations.acceptDevelopmentKeys = trust.acceptDevelopmentKeys;
    // Copied from the configuration, so the origin override above must be settled before this
    // line; otherwise the content updates would ask another origin than the service.
    calibrations.origin = config.origin;
    calibrations.downloadOrigin = kMakerDownloadOrigin;
    calibrations.builtInDatabaseUrl = builtIn5128DatabaseUrl();
    calibrations.statePath = config.stateFolder / "calibration-state.json";
    TargetIndexSettings targets;
    targets.trustedKeys = trust.keys;
    targets.acceptDevelopmentKeys = trust.acceptDevelopmentKeys;
    targets.origin = config.origin;
    targets.statePath = config.stateFolder / "target-state.json";
    // Shared because std::function needs a copyable closure; each copy of the refresh then works
    // on the same sets and keeps them alive.
    auto sets = std::make_shared<CalibrationSets>(&SourceRegistryStore::instance());
    config.refreshContent = [calibrations = std::move(calibrations), targets = std::move(targets),
                             sets](const OriginFetch& fetch, FetchCancellation* cancellation) mutable {
        calibrations.registry = sets.get();
        // The content updates take a reference, so a call without a cancellation gets a local one
        // that nobody else can cancel.
        FetchCancellation none;
        return runContentUpdates(calibrations, targets, fetch, cancellation ? *cancellation : none);
    };
    return config;
}

}  // namespace zemb
