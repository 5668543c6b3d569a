#pragma once
// The calibration side of the source registry: the authored base, the maker's
// published set, the user's imported list and the shipped training reference, the
// effective registry trained from them, and the two calibration files beside the
// registry file. Every change writes its file first and installs afterwards, so a
// reported failure leaves disk and memory as they were. Writers are serialised;
// readers take snapshots under a short lock. The effective registry is also handed
// to the process-wide SourceRegistryStore when one is attached.

#include "calibration/published_calibration.hpp"
#include "sources/source_registry_store.hpp"
#include "updates/signed_envelope.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

struct CalibrationOpenOptions {
    // Keys that may re-confirm the trust flag of an imported calibration.
    std::vector<TrustedFeedKey> trustedKeys;
    bool acceptDevelopmentKeys = false;
    // Reference slots of a first start without a registry file (IEC 711 and B&K 5128 in-ear).
    std::string defaultIec711Url;
    std::string default5128Url;
};

class CalibrationSets {
public:
    explicit CalibrationSets(SourceRegistryStore* store = nullptr);

    // Start-up open from the registry file and its two calibration files. False with
    // "Could not load source registry: ..." (nothing installed) when the registry file
    // is unreadable; unreadable calibration files count as empty.
    bool load(const std::filesystem::path& registryPath, const CalibrationOpenOptions& options, std::string& error);

    bool importCalibration(PublishedSource entry, std::string& error);
    bool resetToPublishedCalibration(std::string_view sourceUrl, std::string& error);
    bool installPublishedCalibration(PublishedCalibration calibration, std::string& error);
    // Saves the user's own registry (normalised) and installs it.
    bool saveBase(SourceRegistryState base, std::string& error);
    // Installs the shipped registry as the training reference and retrains.
    void setTrainingReference(SourceRegistryState reference);

    std::vector<std::string> publishedSources() const;
    PublishedCalibration publishedCalibration() const;
    std::vector<PublishedSource> importedCalibrations() const;
    std::shared_ptr<const SourceRegistryState> base() const;
    std::shared_ptr<const SourceRegistryState> current() const;

private:
    struct Snapshot {
        std::filesystem::path registryPath, publishedPath, importedPath;
        std::shared_ptr<const SourceRegistryState> base, reference, effective;
        std::shared_ptr<const PublishedCalibration> published;
        std::shared_ptr<const std::vector<PublishedSource>> imported;
    };
    Snapshot snapshot() const;
    // Composes the effective registry of `next`; may throw, so it runs before any file is written.
    static Snapshot trained(Snapshot next);
    // Swaps a trained snapshot in; the caller holds writers_.
    void install(Snapshot next);
    bool replaceImported(std::vector<PublishedSource> list, std::string& error);

    SourceRegistryStore* store_;
    std::mutex writers_;
    mutable std::mutex snapshotLock_;
    Snapshot state_;
};

// Keeps the trust flag of each imported entry only where its stored signed file still
// verifies against the keys and carries exactly the entry's payload and source.
void reconfirmImportedSignatures(std::vector<PublishedSource>& imported, std::span<const TrustedFeedKey> keys,
                                 bool acceptDevelopmentKeys);

}  // namespace zemb
