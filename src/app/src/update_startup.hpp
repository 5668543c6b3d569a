#pragma once
// What the program needs to trust and start its updater: the trusted keys from the key-table
// setting, how the running copy is installed, and the update service's configuration with the
// calibration and target content updates as its content refresh.
#include "updates/installation.hpp"
#include "updates/signed_envelope.hpp"
#include "updates/update_service.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zemb {

struct BuildTrust {
    std::vector<TrustedFeedKey> keys;
    std::string keyNotice;  // problems with the key table, "; " between them
    InstallationInfo installation;
    // Development-only keys are never trusted: where a copy runs from is no proof of who built
    // it, so it decides only the origin override and whether the copy installs updates.
    static constexpr bool acceptDevelopmentKeys = false;
    bool developmentBuild() const { return installation.kind == InstallKind::Development; }
};

// The key table is "update-keys.json" in the update state folder (the maker's key when absent);
// the installation is the program folder matched against the product's installations.
BuildTrust loadBuildTrust(const std::filesystem::path& runtimeRoot, const std::filesystem::path& programFolder);

// The service's configuration. `originOverride` replaces the maker's origin in a development
// build only; `wake` is called after each change of the service's state.
updates::UpdateServiceConfig buildUpdateServiceConfig(const BuildTrust& trust, const std::filesystem::path& runtimeRoot,
                                                      const std::optional<std::string>& originOverride,
                                                      std::function<void()> wake);

}  // namespace zemb
