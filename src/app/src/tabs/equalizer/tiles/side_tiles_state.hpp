#pragma once
// The Equalizer tab's state for its side tiles (EQ BANDS, AUTOEQ, REVIEWER TARGETS), the channel
// correction dialog, and the row operations the context menus reach through the measurement list.
// One member of the tab holds it; everything is UI-thread state.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "measurements/measurement.hpp"
#include "sources/source_identity.hpp"
#include "ui/background_result.hpp"
#include "widgets/channel_correction_dialog.hpp"
#include "widgets/list_rows.hpp"

namespace zemb::equalizer {

// What the row menus hand to the application; "Send to profile" is offered only when it is set.
struct RowOperations {
    std::function<bool(std::shared_ptr<Measurement>)> measurementCallback;
};

struct SideTilesState {
    // EQ BANDS tile and preset section.
    bool bandsPanelHovered = false;
    bool preampHovered = false;
    std::array<float, 4> presetNameRect{};  // min x, min y, max x, max y

    // AUTOEQ tile.
    float autoEQBodyHeight = 0.0f;
    std::array<float, 4> autoEQItemRect{};  // the "Clear EQ" button

    // REVIEWER TARGETS tile and the lists it follows.
    std::array<char, 192> reviewerSearch{};
    std::uint64_t publishedRevisionSeen = 0;  // of the published set last merged
    std::uint64_t registryRevisionSeen = 0;   // of the registry's targets last merged
    bool registryTargetsMerged = false;
    std::uint64_t registryRevisionFollowed = 0;  // of the whole registry, by the frame step
    widgets::SegmentAnimation comparisonRigSegments;
    // The comparison rig being saved in the background: shown at once, "converting" until saved.
    BackgroundResult<std::string> comparisonRigTask;  // the save's error, empty on success
    RigFamily comparisonRig = RigFamily::Unknown;
    bool comparisonRigKnown = false;
    // The newest choice made while a save runs, saved once that save is collected.
    RigFamily pendingComparisonRig = RigFamily::Unknown;
    bool comparisonRigPending = false;

    // The channel correction dialog (its open flag and rows are the tab's own members).
    widgets::ChannelCorrectionDialogState channelDialog;

    RowOperations rowOperations;
};

}  // namespace zemb::equalizer
