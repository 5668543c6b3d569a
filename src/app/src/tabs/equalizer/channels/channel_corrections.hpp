#pragma once
// The channel correction dialog's two rows and whether it is open, and the one correction fit
// that may run on a worker. Private to it; the channel functions open the dialog, start and
// collect the fit, and the rows' reindexing moves the dialog's rows. UI thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "measurements/channel_correction.hpp"
#include "measurements/measurement.hpp"
#include "tabs/equalizer/send/system_eq_send.hpp"
#include "ui/background_result.hpp"

namespace zemb::equalizer {

// A channel correction fitted on a worker.
struct ChannelCorrectionFit {
    ChannelCorrection correction;
};

// The rows it was made from are found again by their measurement when it ends: rows may move
// or go while it runs.
struct ChannelCorrectionJob {
    std::shared_ptr<Measurement> left;
    std::shared_ptr<Measurement> right;
    bool oneSided = false;
    bool referenceRight = false;
    std::vector<float> leftDb;  // the curves it was fitted to, on the tab's display grid
    std::vector<float> rightDb;
    BackgroundResult<ChannelCorrectionFit> fit;
};

class ChannelCorrections {
public:
    // Opens the dialog for the two rows.
    void openDialog(std::int32_t left, std::int32_t right) {
        channelCorrectionLeftRow_ = left;
        channelCorrectionRightRow_ = right;
        channelCorrectionOpen_ = true;
    }
    bool channelCorrectionOpen() const { return channelCorrectionOpen_; }
    void setChannelCorrectionOpen(bool open) { channelCorrectionOpen_ = open; }
    std::int32_t channelCorrectionLeftRow() const { return channelCorrectionLeftRow_; }
    std::int32_t channelCorrectionRightRow() const { return channelCorrectionRightRow_; }
    // The rows follow a change of the list (`map` turns an old index into the new one or -1);
    // the dialog closes when one of them went.
    void reindex(const std::function<void(std::int32_t&)>& map) {
        map(channelCorrectionLeftRow_);
        map(channelCorrectionRightRow_);
        if (channelCorrectionLeftRow_ < 0 || channelCorrectionRightRow_ < 0) channelCorrectionOpen_ = false;
    }

    // One fit at a time: the running one, or none.
    ChannelCorrectionJob* channelCorrectionJob() { return job ? &*job : nullptr; }
    bool busy() const { return job.has_value(); }
    ChannelCorrectionJob& startJob() { return job.emplace(); }
    void endJob() { job.reset(); }

private:
    bool channelCorrectionOpen_ = false;
    std::int32_t channelCorrectionLeftRow_ = -1;
    std::int32_t channelCorrectionRightRow_ = -1;
    // Waited for when it goes; its result is dropped.
    std::optional<ChannelCorrectionJob> job;
};

}  // namespace zemb::equalizer
