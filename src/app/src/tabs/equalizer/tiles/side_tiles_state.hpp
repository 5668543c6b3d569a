#pragma once
// The Equalizer tab's state for its side tiles (EQ BANDS, AUTOEQ, REVIEWER TARGETS), the channel
// correction dialog, and the row operations the context menus reach through the measurement list.
// One member of the tab holds it; everything is UI-thread state.
#include <array>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "measurements/measurement.hpp"
#include "sources/source_identity.hpp"
#include "widgets/channel_correction_dialog.hpp"
#include "widgets/list_rows.hpp"

namespace zemb::equalizer {

// Row operations that belong to the measurement list; the menus call them when they are set.
struct RowOperations {
    std::function<void(std::shared_ptr<Measurement>)> measurementCallback;  // "Send to profile"
    std::function<void(std::int32_t row)> goToSource;
    std::function<void(const std::vector<std::int32_t>& rows, const std::string& name)> addAverageRow;
    std::function<void(std::int32_t row)> bakeMeasurement;
    std::function<void(std::int32_t row)> openRenameDialog;
    std::function<void(std::int32_t row)> openColorPicker;
    std::function<void()> pruneGeneratedRows;
    // Opens a checked web address in the desktop's browser; empty: the desktop's opener.
    std::function<bool(const std::string& address)> openAddress;
    // A target row of the REVIEWER TARGETS tile: right click (curve editor at a screen point),
    // dragged out, and a row dragged onto it.
    std::function<void(std::int32_t target, float x, float y)> openTargetCurveEditor;
    std::function<void(std::int32_t target)> dragTargetRow;
    std::function<void(std::int32_t target)> dropOnTargetRow;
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
    std::future<std::string> comparisonRigTask;  // the save's error, empty on success
    RigFamily comparisonRig = RigFamily::Unknown;
    bool comparisonRigKnown = false;

    // The channel correction dialog (its open flag and rows are the tab's own members).
    widgets::ChannelCorrectionDialogState channelDialog;

    RowOperations rowOperations;
};

}  // namespace zemb::equalizer
