#include "calibration/calibration_sets.hpp"

#include "calibration/calibration_files.hpp"
#include "calibration/registry_training.hpp"
#include "storage/atomic_file_write.hpp"

#include <fstream>
#include <optional>
#include <sstream>

namespace zemb {

using nlohmann::json;

namespace {

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

PublishedCalibration loadPublishedFile(const std::filesystem::path& path) {
    PublishedCalibration calibration;
    const std::optional<std::string> text = readWholeFile(path);
    if (!text) return calibration;
    try {
        PublishedCalibration read;
        readPublishedCalibration(json::parse(*text), read);
        calibration = std::move(read);
    } catch (const std::exception&) {  // a damaged file counts as no published set
    }
    return calibration;
}

std::vector<PublishedSource> loadImportedFile(const std::filesystem::path& path) {
    const std::optional<std::string> text = readWholeFile(path);
    if (!text) return {};
    try {
        const json document = json::parse(*text);
        std::vector<PublishedSource> list;
        for (const json& entry : document.at("sources")) readPublishedSource(entry, list.emplace_back());
        return list;
    } catch (const std::exception&) {  // a damaged file counts as no imported calibrations
        return {};
    }
}

SourceRegistryState normalised(const SourceRegistryState& state) {
    SourceRegistryState read;
    readSourceRegistryState(writeSourceRegistryState(state), read);
    return read;
}

}  // namespace

void reconfirmImportedSignatures(std::vector<PublishedSource>& imported, std::span<const TrustedFeedKey> keys,
                                 bool acceptDevelopmentKeys) {
    for (PublishedSource& entry : imported) {
        if (!entry.signedByTrustedKey) continue;
        bool confirmed = false;
        if (!entry.signedEnvelope.empty()) {
            const CalibrationVerification check =
                verifyCalibrationSignature(entry.signedEnvelope, keys, acceptDevelopmentKeys);
            confirmed = check.ok && check.signedByTrustedKey && check.payloadSha256 == entry.payloadSha256 &&
                        check.source.sourceUrl == entry.sourceUrl &&
                        writeSourceRegistryState(check.source.registry) == writeSourceRegistryState(entry.registry);
        }
        if (!confirmed) {
            entry.signedByTrustedKey = false;
            entry.signedEnvelope.clear();
        }
    }
}

CalibrationSets::CalibrationSets(SourceRegistryStore* store) : store_(store) {
    state_.base = std::make_shared<const SourceRegistryState>();
    state_.reference = std::make_shared<const SourceRegistryState>();
    state_.effective = std::make_shared<const SourceRegistryState>();
    state_.published = std::make_shared<const PublishedCalibration>();
    state_.imported = std::make_shared<const std::vector<PublishedSource>>();
}

CalibrationSets::Snapshot CalibrationSets::snapshot() const {
    std::lock_guard guard(snapshotLock_);
    return state_;
}

CalibrationSets::Snapshot CalibrationSets::trained(Snapshot next) {
    next.effective = std::make_shared<const SourceRegistryState>(
        trainSourceRegistry(*next.base, *next.published, *next.imported, *next.reference));
    return next;
}

void CalibrationSets::install(Snapshot next) {
    {
        std::lock_guard guard(snapshotLock_);
        state_ = next;
    }
    if (store_) store_->install(next.effective);
}

bool CalibrationSets::load(const std::filesystem::path& registryPath, const CalibrationOpenOptions& options,
                           std::string& error) {
    std::lock_guard writers(writers_);
    SourceRegistryState base;
    if (std::filesystem::exists(registryPath)) {
        try {
            const std::optional<std::string> text = readWholeFile(registryPath);
            if (!text) throw std::runtime_error("the file cannot be read");
            readSourceRegistryState(json::parse(*text), base);
        } catch (const std::exception& e) {
            error = std::string("Could not load source registry: ") + e.what();
            return false;
        }
    } else {
        base.comparisonRig = RigFamily::Iec711;
        const auto addSlot = [&](RigFamily rig, const std::string& url) {
            const std::string canonical = canonicalSourceUrl(url);
            if (!canonical.empty()) base.references.push_back({rig, DeviceKind::Iem, canonical});
        };
        addSlot(RigFamily::Iec711, options.defaultIec711Url);
        if (!options.default5128Url.empty()) {
            std::string url = options.default5128Url;
            while (!url.empty() && url.back() == '/') url.pop_back();
            addSlot(RigFamily::Bk5128, url + "/iem/5128/");
        }
    }
    const std::filesystem::path folder = registryPath.parent_path();
    Snapshot next = snapshot();
    next.registryPath = registryPath;
    next.publishedPath = folder / "published-calibration.json";
    next.importedPath = folder / "imported-calibration.json";
    next.base = std::make_shared<const SourceRegistryState>(std::move(base));
    next.published = std::make_shared<const PublishedCalibration>(loadPublishedFile(next.publishedPath));
    std::vector<PublishedSource> imported = loadImportedFile(next.importedPath);
    reconfirmImportedSignatures(imported, options.trustedKeys, options.acceptDevelopmentKeys);
    next.imported = std::make_shared<const std::vector<PublishedSource>>(std::move(imported));
    install(trained(std::move(next)));
    error.clear();
    return true;
}

bool CalibrationSets::replaceImported(std::vector<PublishedSource> list, std::string& error) {
    Snapshot next = snapshot();
    if (next.importedPath.empty()) {
        error = "Source registry storage is not initialized";
        return false;
    }
    next.imported = std::make_shared<const std::vector<PublishedSource>>(list);
    next = trained(std::move(next));
    if (!writePublishedSources(next.importedPath, list, error)) return false;
    install(std::move(next));
    return true;
}

bool CalibrationSets::importCalibration(PublishedSource entry, std::string& error) {
    std::lock_guard writers(writers_);
    try {
        PublishedSource normalisedEntry;
        readPublishedSource(writePublishedSource(entry), normalisedEntry);
        std::vector<PublishedSource> list = *snapshot().imported;
        std::erase_if(list, [&](const PublishedSource& s) { return s.sourceUrl == normalisedEntry.sourceUrl; });
        list.push_back(std::move(normalisedEntry));
        return replaceImported(std::move(list), error);
    } catch (const std::exception& e) {
        error = std::string("Could not import the calibration: ") + e.what();
        return false;
    }
}

bool CalibrationSets::resetToPublishedCalibration(std::string_view sourceUrl, std::string& error) {
    std::lock_guard writers(writers_);
    std::vector<PublishedSource> list = *snapshot().imported;
    std::erase_if(list, [&](const PublishedSource& s) { return s.sourceUrl == sourceUrl; });
    return replaceImported(std::move(list), error);
}

bool CalibrationSets::installPublishedCalibration(PublishedCalibration calibration, std::string& error) {
    std::lock_guard writers(writers_);
    Snapshot next = snapshot();
    if (next.publishedPath.empty()) {
        error = "Source registry storage is not initialized";
        return false;
    }
    try {
        SourceRegistryState baseCopy = *next.base;
        const std::size_t before = baseCopy.models.size();
        std::erase_if(baseCopy.models, [&](const CalibrationModel& model) {
            for (const PublishedSource& source : calibration.sources)
                for (const CalibrationModel& published : source.registry.models)
                    if (model.sameIdentity(published)) return true;
            return false;
        });
        const bool baseChanged = baseCopy.models.size() != before;
        const json document = writePublishedCalibration(calibration);
        PublishedCalibration read;
        readPublishedCalibration(document, read);
        const std::string publishedText = compactJsonLine(document);
        std::string registryText;
        if (baseChanged) {
            baseCopy = normalised(baseCopy);
            registryText = writeSourceRegistryState(baseCopy).dump(2) + "\n";
        }

        // The published file goes first; if the registry file then cannot follow, the
        // published file gets its old bytes back so that a failure changes nothing.
        const std::filesystem::path publishedPath = next.publishedPath, registryPath = next.registryPath;
        next.base = std::make_shared<const SourceRegistryState>(std::move(baseCopy));
        next.published = std::make_shared<const PublishedCalibration>(std::move(read));
        next = trained(std::move(next));
        const std::optional<std::string> previous = readWholeFile(publishedPath);
        if (!writeFileAtomically(publishedPath, publishedText, error, true)) return false;
        if (baseChanged && !writeFileAtomically(registryPath, registryText, error, true)) {
            std::string ignored;
            std::error_code ignoredCode;
            if (previous)
                writeFileAtomically(publishedPath, *previous, ignored, true);
            else
                std::filesystem::remove(publishedPath, ignoredCode);
            return false;
        }
        install(std::move(next));
        return true;
    } catch (const std::exception& e) {
        error = std::string("Could not save published calibrations: ") + e.what();
        return false;
    }
}

void CalibrationSets::setTrainingReference(SourceRegistryState reference) {
    std::lock_guard writers(writers_);
    Snapshot next = snapshot();
    next.reference = std::make_shared<const SourceRegistryState>(std::move(reference));
    install(trained(std::move(next)));
}

bool CalibrationSets::saveBase(SourceRegistryState base, std::string& error) {
    std::lock_guard writers(writers_);
    Snapshot next = snapshot();
    if (next.registryPath.empty()) {
        error = "Source registry storage is not initialized";
        return false;
    }
    try {
        // Everything that can fail runs before the file is written, so a reported failure
        // leaves the file and the installed registry as they were.
        base = normalised(base);
        const std::string text = writeSourceRegistryState(base).dump(2) + "\n";
        next.base = std::make_shared<const SourceRegistryState>(std::move(base));
        next = trained(std::move(next));
        if (!writeFileAtomically(next.registryPath, text, error, true)) return false;
        install(std::move(next));
        return true;
    } catch (const std::exception& e) {
        error = std::string("Could not save source registry: ") + e.what();
        return false;
    }
}

std::vector<std::string> CalibrationSets::publishedSources() const {
    std::vector<std::string> urls;
    for (const PublishedSource& source : *snapshot().imported) urls.push_back(source.sourceUrl);
    return urls;
}

PublishedCalibration CalibrationSets::publishedCalibration() const { return *snapshot().published; }
std::vector<PublishedSource> CalibrationSets::importedCalibrations() const { return *snapshot().imported; }
std::shared_ptr<const SourceRegistryState> CalibrationSets::base() const { return snapshot().base; }
std::shared_ptr<const SourceRegistryState> CalibrationSets::current() const { return snapshot().effective; }

}  // namespace zemb
