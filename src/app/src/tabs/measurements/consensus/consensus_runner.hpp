#pragma once
// Consensus building of the Measurements tab: one device's measurements from the databases of a
// consensus plan are gathered as temporary loads (never installed), the median consensus combines
// them once every member has come back, and the result is saved as a new library measurement and
// selected. Every run ends with a status: "Saved ...", "Could not save ..." or "No consensus: ...".
// UI thread only: the completions arrive there too, so a run's shared record needs no lock.

#include "consensus/median_consensus.hpp"
#include "native_ui/drag_drop/drag_items.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zemb {

// What a consensus run asks of the tab.
class ConsensusHost {
public:
    using Completion = std::function<void(std::shared_ptr<Measurement>)>;
    virtual ~ConsensusHost() = default;

    // Loads the measurement of an in-app item ("meas-pending:" + entry id) without installing it.
    // True when accepted: `done` then runs exactly once on the UI thread, with null on failure
    // (possibly before this returns). False: `done` never runs.
    virtual bool loadTemporary(const DragDrop::DragItem& item, Completion done) = 0;
    // Saves a measurement as a new library file; its path, or none when refused.
    virtual std::optional<std::filesystem::path> saveToLibrary(const Measurement& measurement,
                                                               const std::string& name) = 0;
    // Makes the library entry of `path` the only local selection, its anchor and the detail entry;
    // false (nothing changed) when no entry holds that path.
    virtual bool selectSaved(const std::filesystem::path& path) = 0;
    // The tab's status line and the same text as install feedback (kind 0 progress, 1 done, 2 failed).
    virtual void report(int kind, const std::string& message, float progress) = 0;
    virtual void wake() = 0;
    virtual std::shared_ptr<const SourceRegistryState> registry() = 0;
};

// One library entry of the device, as the tab sees it.
struct ConsensusCandidate {
    std::string entryId;
    std::string sourceUrl;  // as stored in the entry
    bool outlier = false;   // an outlier record covers it: never part of a consensus
};

// The settings of every consensus the tab builds.
ConsensusSettings tabConsensusSettings();

// The device's name for a consensus: the clicked entry's name without its variant label at the
// end (when the label is shorter than the name) and without trailing spaces.
std::string consensusDeviceName(const std::string& name, const std::string& variantLabel);

class ConsensusRunner {
public:
    explicit ConsensusRunner(ConsensusHost& host);

    // Starts one run over all library entries of a device. Several runs may be in flight.
    void build(const std::vector<ConsensusCandidate>& candidates, const ConsensusPlan& plan, std::string deviceKey,
               std::string deviceName, std::vector<CalibrationFlag> flags);

private:
    struct Pending;
    void finish(const ConsensusRequest& request, RigFamily rig);
    // A member came back (or will never come back): counts it and finishes the last one.
    void memberDone(const std::shared_ptr<Pending>& pending, RigFamily rig);

    ConsensusHost& host_;
    // Completions may outlive the runner in the download queue; they hold this weakly.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace zemb
