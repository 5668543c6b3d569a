/*
 * Builds one consensus measurement out of several temporary loads. `build` picks the members and
 * starts their loads; every completion or refused load is counted by `memberDone`, and the last
 * one calls `finish`, which combines, saves, selects and reports. The completions share one
 * `Pending` record, so it lives as long as any of them still holds it, and several runs can
 * overlap without mixing their counts. `alive_` tells a late completion that the runner is gone.
 */
#include "tabs/measurements/consensus/consensus_runner.hpp"

#include "sources/source_identity.hpp"
#include "tabs/measurements/downloads/download_jobs.hpp"

#include <algorithm>

namespace zemb {

// The shared record of one run: the request that grows as measurements arrive, and the number of
// members not yet accounted for.
struct ConsensusRunner::Pending {
    ConsensusRequest request;
    std::uint64_t remaining = 0;
};

ConsensusSettings tabConsensusSettings() {
    ConsensusSettings settings;
    settings.points = 384;
    settings.minHz = 20.0f;
    settings.maxHz = 20000.0f;
    settings.alignLowHz = 500.0f;
    settings.alignHighHz = 2000.0f;
    settings.minSources = 2;
    return settings;
}

// The label is cut only when it is shorter than the name, so a name equal to its label is kept.
// "Alpha 5 foam" with the label "foam" becomes "Alpha 5 ", and the loop then drops the space.
std::string consensusDeviceName(const std::string& name, const std::string& variantLabel) {
    std::string result = name;
    if (!variantLabel.empty() && variantLabel.size() < result.size() && result.ends_with(variantLabel))
        result.resize(result.size() - variantLabel.size());
    while (!result.empty() && result.back() == ' ') result.pop_back();
    return result;
}

ConsensusRunner::ConsensusRunner(ConsensusHost& host) : host_(host) {}

void ConsensusRunner::build(const std::vector<ConsensusCandidate>& candidates, const ConsensusPlan& plan,
                            std::string deviceKey, std::string deviceName, std::vector<CalibrationFlag> flags) {
    auto pending = std::make_shared<Pending>();
    pending->request.deviceKey = std::move(deviceKey);
    pending->request.name = std::move(deviceName);
    pending->request.category = DeviceKind::Unknown;
    pending->request.flags = std::move(flags);

    struct Member {
        std::string entryId;
        std::string sourceUrl;
    };
    std::vector<Member> members;
    for (const ConsensusCandidate& candidate : candidates) {
        if (candidate.outlier) continue;
        // The plan's sources are matched against the canonical address, not the stored one. A
        // candidate whose canonical address is not in the plan is left out.
        std::string url = canonicalSourceUrl(candidate.sourceUrl);
        if (std::find(plan.sources.begin(), plan.sources.end(), url) != plan.sources.end())
            members.push_back({candidate.entryId, std::move(url)});
    }
    // The full count is set before the first load, because a completion may run before
    // `loadTemporary` returns. Counting up during the loop would let an immediate first completion
    // take 1 to 0 and end the run early.
    pending->remaining = members.size();

    host_.report(0, "Building the consensus of " + std::to_string(plan.sources.size()) + " databases", 0.0f);
    // Without a member no completion would ever end the run; the builder names what is missing.
    if (members.empty()) {
        finish(pending->request, plan.rig);
        return;
    }
    const RigFamily rig = plan.rig;
    for (Member& member : members) {
        // The run's record is held strongly and the runner weakly: `this` may be used only after
        // the `alive` check.
        auto done = [this, alive = std::weak_ptr<int>(alive_), pending, url = member.sourceUrl,
                     rig](std::shared_ptr<Measurement> measurement) {
            if (alive.expired()) return;
            // A failed load adds no measurement but is still counted below, so the run ends with
            // what did arrive.
            if (measurement) pending->request.measurements.push_back({url, std::move(measurement)});
            memberDone(pending, rig);
        };
        DragDrop::DragItem item(DragDrop::ItemType::Measurement, pendingMeasurementId(member.entryId));
        // A refused load never calls `done`, so its member is counted here; either way each member
        // counts once.
        if (!host_.loadTemporary(item, std::move(done))) memberDone(pending, rig);
    }
}

void ConsensusRunner::memberDone(const std::shared_ptr<Pending>& pending, RigFamily rig) {
    // The count is unsigned, so decrementing it at 0 would wrap to a huge value.
    if (pending->remaining == 0) return;  // a completion beyond the count: the run has ended
    if (--pending->remaining == 0) finish(pending->request, rig);
}

void ConsensusRunner::finish(const ConsensusRequest& request, RigFamily rig) {
    const std::unique_ptr<MeasurementConsensus> builder = makeMedianConsensus(tabConsensusSettings());
    // The registry is fetched when the last member is back, not when the run started, and the
    // pointer keeps that state alive during the build.
    const std::shared_ptr<const SourceRegistryState> registry = host_.registry();
    const ConsensusResult result = builder->build(*registry, request);
    // Only an output for the plan's rig that carries a measurement will do; outputs for other rigs
    // are passed over.
    const auto output = std::find_if(result.outputs.begin(), result.outputs.end(),
                                     [&](const ConsensusOutput& o) { return o.rig == rig && o.measurement; });
    if (output == result.outputs.end()) {
        const std::string reason = result.error.empty() ? "the measurements could not be loaded" : result.error;
        host_.report(2, "No consensus: " + reason, 1.0f);
        return;
    }
    const Measurement& measurement = *output->measurement;
    std::optional<std::filesystem::path> saved;
    try {
        saved = host_.saveToLibrary(measurement, measurement.name);
    } catch (const std::filesystem::filesystem_error&) {
        // The library's save raises when the file system refuses the name (too long, a folder
        // that cannot be searched); this runs inside the download poll, so it is a refused save.
    }
    // Both a save that returned no path and one that raised end up here.
    if (!saved) {
        host_.report(2, "Could not save " + measurement.name, 1.0f);
        return;
    }
    host_.selectSaved(*saved);
    host_.report(1, "Saved " + measurement.name, 1.0f);
    host_.wake();
}

}  // namespace zemb
