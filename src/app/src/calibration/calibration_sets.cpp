#include "calibration/calibration_sets.hpp"

#include "calibration/calibration_files.hpp"
#include "calibration/registry_training.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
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

PublishedCalibration loadPublishedFile(const std::filesystem::path& path, std::string_view builtInDatabaseUrl) {
    PublishedCalibration calibration;
    const std::optional<std::string> text = readWholeFile(path);
    if (!text) return calibration;
    try {
        PublishedCalibration read;
        readPublishedCalibration(json::parse(*text), read, builtInDatabaseUrl);
        calibration = std::move(read);
    } catch (const std::exception&) {  // a damaged file counts as no published set
    }
    return calibration;
}

std::vector<PublishedSource> loadImportedFile(const std::filesystem::path& path, std::string_view builtInDatabaseUrl) {
    const std::optional<std::string> text = readWholeFile(path);
    if (!text) return {};
    try {
        const json document = json::parse(*text);
        std::vector<PublishedSource> list;
        for (const json& entry : document.at("sources"))
            readPublishedSource(entry, list.emplace_back(), builtInDatabaseUrl);
        return list;
    } catch (const std::exception&) {  // a damaged file counts as no imported calibrations
        return {};
    }
}

constexpr std::string_view kNotInitialized = "Source registry storage is not initialized";

SourceRegistryState trainFromCalibrations(const SourceRegistryInputs& inputs, const SourceRegistryState& reference) {
    static const PublishedCalibration noPublished;
    static const std::vector<PublishedSource> noImported;
    return trainSourceRegistry(*inputs.base, inputs.published ? *inputs.published : noPublished,
                               inputs.imported ? *inputs.imported : noImported, reference);
}

}  // namespace

void reconfirmImportedSignatures(std::vector<PublishedSource>& imported, std::span<const TrustedFeedKey> keys,
                                 bool acceptDevelopmentKeys, std::string_view builtInDatabaseUrl) {
    for (PublishedSource& entry : imported) {
        if (!entry.signedByTrustedKey) continue;
        bool confirmed = false;
        if (!entry.signedEnvelope.empty()) {
            const CalibrationVerification check =
                verifyCalibrationSignature(entry.signedEnvelope, keys, acceptDevelopmentKeys, builtInDatabaseUrl);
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

CalibrationSets::CalibrationSets(SourceRegistryStore* store)
    : own_(store ? nullptr : std::make_unique<SourceRegistryStore>()), store_(store ? store : own_.get()) {
    std::string error;
    // Training the installed inputs can only fail for inputs some earlier trainer accepted; the
    // store then keeps that trainer and the next change reports the problem.
    store_->setTrainer(trainFromCalibrations, error);
}

bool CalibrationSets::load(const std::filesystem::path& registryPath, const CalibrationOpenOptions& options,
                           std::string& error) {
    const std::filesystem::path folder = registryPath.parent_path();
    return load({registryPath, folder / "published-calibration.json", folder / "imported-calibration.json"}, options,
                error);
}

bool CalibrationSets::load(const SourceRegistryPaths& paths, const CalibrationOpenOptions& options,
                           std::string& error) {
    SourceRegistryState base;
    if (std::filesystem::exists(paths.registry)) {
        try {
            const std::optional<std::string> text = readWholeFile(paths.registry);
            if (!text) throw std::runtime_error("the file cannot be read");
            readSourceRegistryState(json::parse(*text), base, options.builtInDatabaseUrl);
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
        addSlot(RigFamily::Bk5128, options.default5128Url);
    }
    std::vector<PublishedSource> imported = loadImportedFile(paths.imported, options.builtInDatabaseUrl);
    reconfirmImportedSignatures(imported, options.trustedKeys, options.acceptDevelopmentKeys,
                                options.builtInDatabaseUrl);
    PublishedCalibration published = loadPublishedFile(paths.published, options.builtInDatabaseUrl);
    SourceRegistryInputs inputs{std::make_shared<const SourceRegistryState>(std::move(base)),
                                std::make_shared<const PublishedCalibration>(std::move(published)),
                                std::make_shared<const std::vector<PublishedSource>>(std::move(imported))};
    if (!store_->load(paths, std::move(inputs), error)) return false;
    error.clear();
    return true;
}

bool CalibrationSets::replaceImported(const std::function<void(std::vector<PublishedSource>&)>& edit,
                                      std::string_view failurePrefix, std::string& error) {
    return store_->change(
        [&](const SourceRegistryInputs& installed, const SourceRegistryPaths& paths, SourceRegistryChange& next,
            std::string& message) {
            if (paths.imported.empty()) {
                message = kNotInitialized;
                return false;
            }
            std::vector<PublishedSource> list =
                installed.imported ? *installed.imported : std::vector<PublishedSource>{};
            edit(list);
            auto edited = std::make_shared<const std::vector<PublishedSource>>(std::move(list));
            next.files.emplace_back(paths.imported, [path = paths.imported, edited](std::string& message) {
                return writePublishedSources(path, *edited, message);
            });
            next.inputs.imported = std::move(edited);
            return true;
        },
        failurePrefix, error);
}

bool CalibrationSets::importCalibration(PublishedSource entry, std::string& error) {
    return replaceImported(
        [&](std::vector<PublishedSource>& list) {
            PublishedSource normalisedEntry;
            readPublishedSource(writePublishedSource(entry), normalisedEntry);
            std::erase_if(list, [&](const PublishedSource& s) { return s.sourceUrl == normalisedEntry.sourceUrl; });
            list.push_back(std::move(normalisedEntry));
        },
        "Could not import the calibration: ", error);
}

bool CalibrationSets::resetToPublishedCalibration(std::string_view sourceUrl, std::string& error) {
    return replaceImported(
        [&](std::vector<PublishedSource>& list) {
            std::erase_if(list, [&](const PublishedSource& s) { return s.sourceUrl == sourceUrl; });
        },
        "Could not reset the calibration: ", error);
}

bool CalibrationSets::installPublishedCalibration(PublishedCalibration calibration, std::string& error) {
    return store_->change(
        [&](const SourceRegistryInputs& installed, const SourceRegistryPaths& paths, SourceRegistryChange& next,
            std::string& message) {
            if (paths.published.empty()) {
                message = kNotInitialized;
                return false;
            }
            const json document = writePublishedCalibration(calibration);
            PublishedCalibration read;
            readPublishedCalibration(document, read);
            // The published set now carries these models; the base keeps no copy of them.
            SourceRegistryState baseCopy = *installed.base;
            const auto repeated = std::erase_if(baseCopy.models, [&](const CalibrationModel& model) {
                for (const PublishedSource& source : read.sources)
                    for (const CalibrationModel& published : source.registry.models)
                        if (model.sameIdentity(published)) return true;
                return false;
            });
            next.files.emplace_back(paths.published, compactJsonLine(document));
            if (repeated > 0) {
                json registryDocument;
                baseCopy = normaliseSourceRegistry(baseCopy, &registryDocument);
                next.files.emplace_back(paths.registry, sourceRegistryDocumentText(registryDocument));
                next.inputs.base = std::make_shared<const SourceRegistryState>(std::move(baseCopy));
            }
            next.inputs.published = std::make_shared<const PublishedCalibration>(std::move(read));
            return true;
        },
        "Could not save published calibrations: ", error);
}

std::vector<std::string> CalibrationSets::publishedSources() const {
    std::vector<std::string> urls;
    if (const auto imported = store_->importedCalibrations())
        for (const PublishedSource& source : *imported) urls.push_back(source.sourceUrl);
    return urls;
}

PublishedCalibration CalibrationSets::publishedCalibration() const {
    const auto published = store_->publishedCalibration();
    return published ? *published : PublishedCalibration{};
}

std::vector<PublishedSource> CalibrationSets::importedCalibrations() const {
    const auto imported = store_->importedCalibrations();
    return imported ? *imported : std::vector<PublishedSource>{};
}

std::shared_ptr<const SourceRegistryState> CalibrationSets::base() const { return store_->base(); }
std::shared_ptr<const SourceRegistryState> CalibrationSets::current() const { return store_->current(); }

}  // namespace zemb
