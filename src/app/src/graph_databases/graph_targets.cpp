#include "graph_databases/graph_targets.hpp"

#include "graph_databases/graph_site_discovery.hpp"
#include "measurements/measurement_text.hpp"
#include "sources/curve_interpolation.hpp"
#include "sources/source_identity.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

namespace zemb {

namespace {

std::set<std::string> namesInLists(const std::vector<std::string>& lists) {
    std::set<std::string> names;
    for (const std::string& list : lists) {
        for (std::string& name : quotedStrings(list)) names.insert(std::move(name));
    }
    return names;
}

void readTargetCurves(SourceCatalog& catalog, const std::string& siteUrl, const std::string& dataFolder,
                      const std::string& config, const TextFetcher& fetcher) {
    const std::set<std::string> diffuseField = namesInLists(diffuseFieldLists(config));
    const std::set<std::string> names = namesInLists(bracketedListsAfterColon(config, "files"));
    const std::string declaredDiffuseField = configValue(config, "default_DF_name");
    const std::string sourceId = sourceIdForUrl(siteUrl);
    for (const std::string& name : names) {
        const std::string addresses[] = {dataFolder + encodePathSegment(name + " Target.txt"),
                                         dataFolder + "targets/" + encodePathSegment(name + " Target.txt"),
                                         dataFolder + "targets/" + encodePathSegment(name + ".txt")};
        TextFetchResult file;
        for (const std::string& address : addresses) {
            file = fetchDataFile(fetcher, address);
            if (file.error.empty()) break;
        }
        const auto curve =
            file.error.empty() ? parseMeasurementText(file.text, name, dataFileReadOptions(true)) : nullptr;
        if (!curve) {
            catalog.notes.push_back("Target unavailable: " + name);
            continue;
        }
        ReviewerTarget target;
        target.id = sourceId + ":target:" + name;
        target.name = name;
        target.sourceUrl = siteUrl;
        target.contentId = fnv1a64Hex(file.text);
        target.rig = catalog.source.rig;
        target.category = catalog.source.category;
        target.diffuseField = diffuseField.count(name) > 0 || name == declaredDiffuseField;
        target.freqsHz = curve->frequencies;
        target.spl = curve->levelsDb;
        catalog.targets.push_back(std::move(target));
    }
}

void readPreferenceBounds(SourceCatalog& catalog, const std::string& siteUrl, const std::string& config,
                          const TextFetcher& fetcher) {
    const std::string folderName = configValue(config, "preference_bounds_dir");
    const std::string shownName = configValue(config, "preference_bounds_name");
    if (folderName.empty() || shownName.empty()) return;
    const std::string folder = resolveRelativeUrl(siteUrl, folderName);
    std::set<std::string> names{shownName};
    if (const auto hidden = bracketedListOf(config, "hiddenBounds")) {
        for (std::string& name : quotedStrings(*hidden)) names.insert(std::move(name));
    }
    const std::string declaredDiffuseField = configValue(config, "default_DF_name");
    const std::string sourceId = sourceIdForUrl(siteUrl);
    for (const std::string& name : names) {
        const auto fetchSide = [&](const char* side) {
            TextFetchRequest request;
            request.url = folder + encodePathSegment(name + side);
            request.referer = siteUrl;
            return fetcher(request);
        };
        const TextFetchResult left = fetchSide(" L.txt");
        const TextFetchResult right = fetchSide(" R.txt");
        const auto leftCurve =
            left.error.empty() ? parseMeasurementText(left.text, name, dataFileReadOptions(true)) : nullptr;
        const auto rightCurve =
            right.error.empty() ? parseMeasurementText(right.text, name, dataFileReadOptions(true)) : nullptr;
        if (!leftCurve || !rightCurve) {
            catalog.notes.push_back("Preference bounds unavailable: " + name);
            continue;
        }
        if (!(leftCurve->frequencies.front() == rightCurve->frequencies.front()) ||
            !(leftCurve->frequencies.back() == rightCurve->frequencies.back())) {
            catalog.notes.push_back("Preference bounds have incompatible frequency support: " + name);
            continue;
        }
        ReviewerTarget bounds;
        bounds.id = sourceId + ":bounds:" + name;
        bounds.name = name + " (preference bounds)";
        bounds.sourceUrl = siteUrl;
        bounds.contentId = fnv1a64Hex(left.text + right.text);
        bounds.rig = catalog.source.rig;
        bounds.category = catalog.source.category;
        bounds.freqsHz = leftCurve->frequencies;
        for (std::size_t i = 0; i < leftCurve->frequencies.size(); ++i) {
            const float a = leftCurve->levelsDb[i];
            const float v =
                interpolateLinearClamped(rightCurve->frequencies, rightCurve->levelsDb, leftCurve->frequencies[i]);
            bounds.lowerDb.push_back(v < a ? v : a);
            bounds.upperDb.push_back(v > a ? v : a);
            bounds.spl.push_back((v + a) * 0.5f);
        }
        if (declaredDiffuseField.empty()) {
            catalog.targets.push_back(std::move(bounds));
            continue;
        }
        const auto reference =
            std::find_if(catalog.targets.begin(), catalog.targets.end(),
                         [&](const ReviewerTarget& t) { return t.name == declaredDiffuseField && t.diffuseField; });
        if (reference != catalog.targets.end() && bounds.rebaseOnto(*reference)) {
            catalog.targets.push_back(std::move(bounds));
        } else {
            catalog.notes.push_back("Preference bounds require the declared Diffuse Field reference: " +
                                    declaredDiffuseField);
        }
    }
}

}  // namespace

void readGraphTargets(SourceCatalog& catalog, const std::string& siteUrl, const std::string& dataFolder,
                      const std::string& configText, const TextFetcher& fetcher) {
    readTargetCurves(catalog, siteUrl, dataFolder, configText, fetcher);
    readPreferenceBounds(catalog, siteUrl, configText, fetcher);
}

}  // namespace zemb
