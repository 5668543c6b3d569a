/*
 * Blends several databases' measurements of one device into one curve per coupler family. Each
 * input goes to the family of its source, is converted under a registry view made for that family,
 * and is placed and levelled on a shared grid. Medians are taken first within a database and then
 * across databases. Planning runs the same calibration test on probes without levels, so a
 * consensus can be offered before any curve is loaded. Addresses are compared in canonical form
 * throughout, and helpers that take a canonical address do not convert it themselves.
 */
#include "consensus/median_consensus.hpp"

#include "graph_databases/device_pairing.hpp"
#include "measurements/source_conversion.hpp"
#include "sources/source_registry_state.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

namespace zemb {

namespace {

// Sources of other families take no part, and curves of these two are not mixed. The order here is
// also the order of plans and outputs.
constexpr RigFamily kConsensusRigs[] = {RigFamily::Iec711, RigFamily::Bk5128};

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The working set of one family during a build. Curves are grouped by source address because a
// database may supply several of the same device; sources and outliers list each address once. The
// fields are filled by position in build, so their order matters.
struct RigSet {
    RigFamily rig;
    SourceRegistryState view;
    std::string referenceUrl;
    DeviceKind category = DeviceKind::Unknown;
    std::map<std::string, std::vector<std::vector<float>>> curves;
    std::vector<std::string> sources;
    std::vector<std::string> outliers;
};

class MedianConsensus final : public MeasurementConsensus {
public:
    explicit MedianConsensus(const ConsensusSettings& settings) : settings_(settings) {}
    int kind() const override { return 0; }
    ConsensusResult build(const SourceRegistryState& registry, const ConsensusRequest& request) const override;

private:
    ConsensusSettings settings_;
};

ConsensusResult MedianConsensus::build(const SourceRegistryState& registry, const ConsensusRequest& request) const {
    ConsensusResult result;
    const ConsensusSettings& s = settings_;
    // At least two points keep the divisor points - 1 above zero, and positive limits in rising
    // order are needed for the ratio spacing. Written as a negation, the test also refuses NaN.
    if (!(s.points >= 2 && s.minHz > 0.0f && s.maxHz > s.minHz)) {
        result.error = "Invalid consensus settings";
        return result;
    }
    std::vector<float> grid(static_cast<std::size_t>(s.points));
    for (std::size_t k = 0; k < grid.size(); ++k)
        grid[k] = s.minHz * std::pow(s.maxHz / s.minHz, static_cast<float>(k) / static_cast<float>(s.points - 1));

    std::vector<RigSet> sets;
    for (RigFamily rig : kConsensusRigs) sets.push_back({rig, consensusRegistryFor(registry, rig), {}, {}, {}, {}, {}});
    int calibrated = 0;
    for (const ConsensusInput& input : request.measurements) {
        if (!input.measurement) continue;
        // An address given with the input takes precedence over the one stored in the measurement.
        const std::string address =
            canonicalSourceUrl(input.sourceUrl.empty() ? input.measurement->sourceUrl : input.sourceUrl);
        const RigFamily rig = rigOfSource(registry, address);
        const auto set = std::find_if(sets.begin(), sets.end(), [&](const RigSet& r) { return r.rig == rig; });
        if (set == sets.end()) continue;
        // The caller's measurement stays untouched. The copy drops bypass, own-coupler and
        // adjustment state left from earlier use, so that all databases are converted on the same
        // terms.
        Measurement copy = *input.measurement;
        copy.sourceUrl = address;
        if (request.category != DeviceKind::Unknown) copy.category = deviceKindName(request.category);
        copy.calibrationBypass = false;
        copy.calibrationEligible = true;
        copy.ownCoupler = false;
        copy.sourceAdjustmentDb.clear();
        copy.sourceAdjustmentRightDb.clear();
        copy.preparationKeyHash = 0;
        const ConsensusCalibration calibration = consensusCalibrationOf(set->view, copy);
        if (calibration.rig == RigFamily::Unknown) continue;
        ++calibrated;
        // A flagged source is reported with the result but adds neither a curve nor a count
        // towards the minimum.
        if (isConsensusOutlier(request.flags, request.deviceKey, address)) {
            if (!contains(set->outliers, address)) set->outliers.push_back(address);
            continue;
        }
        copy.prepareForRegistry(set->view);
        std::vector<float> placed = placeOnConsensusGrid(copy, grid, s);
        // Tested before the source is listed, so a database counts only once it has contributed a
        // usable curve.
        if (placed.empty()) continue;
        set->referenceUrl = calibration.referenceUrl;
        // The first placed input settles the category, with its source's registered category as a
        // fallback; while it is still Unknown, the next input tries again.
        if (set->category == DeviceKind::Unknown) {
            set->category = deviceKindFromText(copy.category);
            if (set->category == DeviceKind::Unknown)
                if (const SourceRecord* record = findRegisteredSource(registry, address))
                    set->category = record->category;
        }
        if (!contains(set->sources, address)) set->sources.push_back(address);
        set->curves[address].push_back(std::move(placed));
    }

    // Two databases are the least that can form a consensus, even if the settings ask for fewer.
    const auto needed = static_cast<std::size_t>(std::max(2, s.minSources));
    for (RigSet& set : sets) {
        if (set.sources.size() < needed) continue;
        std::vector<std::vector<float>> perDatabase;
        // Reducing each database to one curve first gives every database one vote. With three
        // curves at 0 dB from one and a single curve at 3 dB from another, the result is 1.5 dB;
        // pooling all four would give 0.
        for (const auto& [address, curves] : set.curves) {
            std::vector<float> medians(grid.size());
            std::vector<float> values;
            for (std::size_t k = 0; k < grid.size(); ++k) {
                values.clear();
                for (const std::vector<float>& c : curves) values.push_back(c[k]);
                medians[k] = medianOf(values);
            }
            perDatabase.push_back(std::move(medians));
        }
        auto consensus = makeMeasurement();
        std::vector<float> values;
        for (std::size_t k = 0; k < grid.size(); ++k) {
            values.clear();
            for (const std::vector<float>& database : perDatabase)
                if (std::isfinite(database[k])) values.push_back(database[k]);
            // A frequency is kept only where enough databases reach it, so the result may cover
            // less than the grid.
            if (values.size() < needed) continue;
            consensus->frequencies.push_back(grid[k]);
            consensus->levelsDb.push_back(medianOf(values));
        }
        if (consensus->frequencies.size() < 2) continue;
        consensus->rawSpl = consensus->levelsDb;
        consensus->rig = rigName(set.rig);
        consensus->ownCoupler = true;
        consensus->category = set.category == DeviceKind::Unknown ? std::string() : deviceKindName(set.category);
        consensus->conversionNote = "Consensus of " + std::to_string(set.sources.size()) + " databases";
        ConsensusOutput output;
        output.rig = set.rig;
        output.referenceUrl = set.referenceUrl;
        output.sources = set.sources;
        // The label counts output.sources, so these must be set before it is made.
        const std::string label = consensusLabel(output, false);
        consensus->name = request.name.empty() ? label : request.name + " " + label;
        output.outliers = set.outliers;
        output.measurement = std::move(consensus);
        result.outputs.push_back(std::move(output));
    }
    // The count includes flagged measurements and several from one database; it only selects which
    // explanation is given.
    if (result.outputs.empty())
        result.error = calibrated < 2 ? "A consensus needs measurements from two or more calibrated databases"
                                      : "No rig set has two or more calibrated databases' measurements of this device";
    return result;
}

}  // namespace

std::unique_ptr<MeasurementConsensus> makeMedianConsensus(const ConsensusSettings& settings) {
    return std::make_unique<MedianConsensus>(settings);
}

// Builds a key under which different databases' names for one device can meet. A variant label at
// the end of the name is cut off, ignoring case, and a brand repeated at the front is dropped:
// identity words "acme acme one" become "acme one", and a doubled two-word brand is handled alike.
// The length tests keep a name that consists only of the repetition. The normalised name follows
// after a separator character.
std::string consensusDeviceKey(std::string_view name, std::string_view variantLabel, std::string_view fileStem) {
    const std::string variant = trimWhitespace(variantLabel);
    std::string base(name);
    if (!variant.empty() && base.size() >= variant.size() &&
        lowercaseAscii(std::string_view(base).substr(base.size() - variant.size())) == lowercaseAscii(variant))
        base.erase(base.size() - variant.size());
    CatalogEntry entry;
    entry.model = trimWhitespace(base);
    entry.fileStem = std::string(fileStem);
    std::istringstream words(deviceIdentityOf(entry));
    std::vector<std::string> list;
    for (std::string word; words >> word;) list.push_back(word);
    if (list.size() > 2 && list[0] == list[1])
        list.erase(list.begin());
    else if (list.size() > 4 && list[0] == list[2] && list[1] == list[3])
        list.erase(list.begin(), list.begin() + 2);
    std::string key;
    for (const std::string& word : list) key += (key.empty() ? "" : " ") + word;
    return key + '\x1f' + normalizeDeviceName(entry);
}

std::string consensusLabel(const ConsensusPlan& plan, bool withRig) {
    std::string label = "Consensus (" + std::to_string(plan.sources.size()) + " databases)";
    if (withRig) label += plan.rig == RigFamily::Bk5128 ? " | 5128" : " | 711";
    return label;
}

// Returns the curve on the grid with its alignment mean removed, or nothing if it cannot be used.
// The grid must ascend, because the search position k only moves forward.
std::vector<float> placeOnConsensusGrid(const Measurement& m, const std::vector<float>& grid,
                                        const ConsensusSettings& settings) {
    const std::size_t n = m.frequencies.size();
    if (n < 2 || m.levelsDb.size() != n) return {};
    std::vector<float> levels = m.levelsDb;
    // Channels are averaged only when the right one has a level for every frequency; otherwise
    // levelsDb is used alone.
    if (m.rightLevelsDb.size() == n)
        for (std::size_t i = 0; i < n; ++i) levels[i] = (m.rightLevelsDb[i] + levels[i]) * 0.5f;
    // NaN marks grid points outside the measured range: nothing is extrapolated, and the medians
    // later leave these points out.
    std::vector<float> out(grid.size(), std::nanf(""));
    std::size_t k = 1;
    for (std::size_t g = 0; g < grid.size(); ++g) {
        const float x = grid[g];
        if (x < m.frequencies.front() || x > m.frequencies.back()) continue;
        while (k + 1 < n && x > m.frequencies[k]) ++k;
        const float a = m.frequencies[k - 1], b = m.frequencies[k];
        // Interpolation follows the logarithm of frequency: 200 Hz between 100 and 400 Hz lies
        // exactly halfway. A repeated or non-positive frequency would break the logarithms, so the
        // upper point's level is taken.
        if (a > 0.0f && b > a) {
            const float weight = std::clamp(std::log(x / a) / std::log(b / a), 0.0f, 1.0f);
            out[g] = levels[k - 1] + (levels[k] - levels[k - 1]) * weight;
        } else {
            out[g] = levels[k];
        }
    }
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t g = 0; g < grid.size(); ++g)
        if (settings.alignLowHz <= grid[g] && grid[g] <= settings.alignHighHz && std::isfinite(out[g])) {
            sum += out[g];
            ++count;
        }
    // Without a point in the alignment range the curve cannot be brought to the others' level, so
    // it is dropped.
    if (count == 0) return {};
    const auto mean = static_cast<float>(sum / static_cast<double>(count));
    for (float& v : out) v -= mean;
    return out;
}

// Copies the registry's data but sets the comparison rig to the one asked for, so conversions
// resolve towards that family whatever the user compares on. Fields not copied keep their
// defaults.
SourceRegistryState consensusRegistryFor(const SourceRegistryState& registry, RigFamily rig) {
    SourceRegistryState view;
    view.schema = 3;
    view.comparisonRig = rig;
    view.universalCompensation = registry.universalCompensation;
    view.universalModels = registry.universalModels;
    view.sources = registry.sources;
    view.references = registry.references;
    view.models = registry.models;
    return view;
}

// Decides whether a measurement can be brought to the view's rig by calibration alone. Either its
// source is itself the anchor, or every model on the way must stay within one coupler family.
// Failure is the default result, which callers recognise by its rig.
ConsensusCalibration consensusCalibrationOf(const SourceRegistryState& view, const Measurement& measurement) {
    const SourceConversion c = resolveSourceConversion(view, measurement);
    // A conversion found without its source, bridged through another rig's reference or
    // conflicting with its own coupler is not calibrated for this rig.
    const bool usable = c.source != nullptr && !c.bridgeOnly && !c.rigConflict && !c.outputAnchorUrl.empty() &&
                        c.rig == baseRigFamily(view.comparisonRig);
    if (!usable) return {};
    bool calibrated = canonicalSourceUrl(measurement.sourceUrl) == c.outputAnchorUrl;
    // The empty test is needed because all_of is true for an empty chain, which would pass an
    // unconverted source as calibrated.
    if (!calibrated)
        calibrated = !c.chain.empty() && std::all_of(c.chain.begin(), c.chain.end(), [](const CalibrationModel* m) {
            return baseRigFamily(m->sourceRig) == baseRigFamily(m->referenceRig);
        });
    if (!calibrated) return {};
    return {c.rig, c.outputAnchorUrl};
}

RigFamily rigOfSource(const SourceRegistryState& registry, std::string_view canonicalUrl) {
    for (const SourceRecord& record : registry.sources)
        if (record.url == canonicalUrl) return baseRigFamily(record.rig);
    return RigFamily::Unknown;
}

Measurement probeMeasurement(std::string_view canonicalUrl, DeviceKind kind) {
    Measurement m;
    m.sourceUrl = std::string(canonicalUrl);
    if (kind != DeviceKind::Unknown) m.category = deviceKindName(kind);
    return m;
}

// A flag counts only for this exact device key. Its address is made canonical here, while the
// caller's must already be.
bool isConsensusOutlier(const std::vector<CalibrationFlag>& flags, std::string_view deviceKey,
                        std::string_view canonicalUrl) {
    return std::any_of(flags.begin(), flags.end(), [&](const CalibrationFlag& f) {
        return f.deviceId == deviceKey && canonicalSourceUrl(f.sourceUrl) == canonicalUrl;
    });
}

// NaN has to go before sorting, since it breaks the ordering std::sort relies on. 4, NaN, 1 and 2
// give 2, an even count gives the mean of the middle two, and no finite value gives NaN.
float medianOf(std::vector<float> values) {
    std::erase_if(values, [](float v) { return !std::isfinite(v); });
    if (values.empty()) return std::nanf("");
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) * 0.5f;
}

std::vector<ConsensusPlan> planConsensus(const SourceRegistryState& registry,
                                         const std::vector<std::string_view>& sourceUrls, DeviceKind kind,
                                         std::string_view deviceKey, const std::vector<CalibrationFlag>& flags,
                                         std::int32_t minSources) {
    std::vector<ConsensusPlan> plans;
    for (RigFamily rig : kConsensusRigs) {
        const SourceRegistryState view = consensusRegistryFor(registry, rig);
        ConsensusPlan plan;
        plan.rig = rig;
        for (std::string_view url : sourceUrls) {
            const std::string address = canonicalSourceUrl(url);
            // Skipping repeated addresses keeps one database from reaching the minimum by itself.
            if (rigOfSource(registry, address) != rig || contains(plan.sources, address)) continue;
            if (isConsensusOutlier(flags, deviceKey, address)) continue;
            const ConsensusCalibration calibration = consensusCalibrationOf(view, probeMeasurement(address, kind));
            if (calibration.rig != rig) continue;
            plan.referenceUrl = calibration.referenceUrl;
            plan.sources.push_back(address);
        }
        if (plan.sources.size() >= static_cast<std::size_t>(std::max(2, minSources))) plans.push_back(std::move(plan));
    }
    return plans;
}

// Gives the source's own family if it is calibrated within it, otherwise Unknown; other families
// are not tried.
RigFamily calibratedRigOf(const SourceRegistryState& registry, std::string_view url, DeviceKind kind) {
    const std::string address = canonicalSourceUrl(url);
    const RigFamily rig = rigOfSource(registry, address);
    if (rig == RigFamily::Unknown) return rig;
    return consensusCalibrationOf(consensusRegistryFor(registry, rig), probeMeasurement(address, kind)).rig;
}

}  // namespace zemb
