#pragma once
// The calibration side of the source registry: the start-up load of the registry file and its
// two calibration files, importing and dropping calibrations and installing the maker's published
// set. The inputs and the effective registry live in a
// SourceRegistryStore (the process-wide one, or a private one when none is given); every
// operation here runs through the store's load and change, trained by trainSourceRegistry, so
// its files are written all or none and its snapshots and counters move once.

#include "calibration/published_calibration.hpp"
#include "sources/source_registry_store.hpp"
#include "updates/signed_envelope.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

struct CalibrationOpenOptions {
    // Keys that may re-confirm the trust flag of an imported calibration.
    std::vector<TrustedFeedKey> trustedKeys;
    bool acceptDevelopmentKeys = false;
    // Reference slots of a first start without a registry file (IEC 711 and B&K 5128 in-ear);
    // the B&K 5128 one is the built-in database's address itself.
    std::string defaultIec711Url;
    std::string default5128Url;
    // The built-in B&K 5128 database, whose targets in registries before schema 3 are upgraded
    // as they are read (the registry file and both calibration files); none while empty.
    std::string builtInDatabaseUrl;
};

class CalibrationSets {
public:
    // Makes the store train its registry from the calibrations. Without a store the sets keep
    // one of their own.
    explicit CalibrationSets(SourceRegistryStore* store = nullptr);

    // Start-up open from the registry file and its two calibration files. False with
    // "Could not load source registry: ..." (nothing installed) when the registry file
    // is unreadable; unreadable calibration files count as empty.
    bool load(const SourceRegistryPaths& paths, const CalibrationOpenOptions& options, std::string& error);
    // The same, with both calibration files beside the registry file.
    bool load(const std::filesystem::path& registryPath, const CalibrationOpenOptions& options, std::string& error);

    bool importCalibration(PublishedSource entry, std::string& error);
    bool resetToPublishedCalibration(std::string_view sourceUrl, std::string& error);
    bool installPublishedCalibration(PublishedCalibration calibration, std::string& error);

    std::vector<std::string> publishedSources() const;
    PublishedCalibration publishedCalibration() const;
    std::vector<PublishedSource> importedCalibrations() const;
    std::shared_ptr<const SourceRegistryState> base() const;
    std::shared_ptr<const SourceRegistryState> current() const;

private:
    bool replaceImported(const std::function<void(std::vector<PublishedSource>&)>& edit, std::string_view failurePrefix,
                         std::string& error);

    std::unique_ptr<SourceRegistryStore> own_;
    SourceRegistryStore* store_;
};

// Keeps the trust flag of each imported entry only where its stored signed file still
// verifies against the keys and carries exactly the entry's payload and source.
void reconfirmImportedSignatures(std::vector<PublishedSource>& imported, std::span<const TrustedFeedKey> keys,
                                 bool acceptDevelopmentKeys, std::string_view builtInDatabaseUrl);

}  // namespace zemb
