#pragma once
// Where a drop from the desktop goes: the shell's dispatcher decides by the hover position, the
// active tab and the kinds of the dropped items, and reports refusals as toasts. The tabs are
// reached through hooks, each empty while its tab does not exist. UI thread only.
#include "measurements/measurement.hpp"
#include "native_ui/drag_drop/os_drops.hpp"
#include "tabs/equalizer/drag/os_file_import.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zemb {

// The toast a drop asks for (kinds as the transient status: 0 notice, 1 problem, 2 progress).
struct DropToast {
    int kind = 0;
    std::string text;
    float progress = 0.0f;
};

// What the Equalizer tab answers to a desktop drop.
using OsFileImportResult = equalizer::OsFileImportResult;

struct InputCorrectionDropResult {
    bool handled = false;
    std::string message;
};

// The tabs' drop entry points; an empty hook stands for a tab that does not exist.
struct OsDropTargets {
    using Items = std::vector<DragDrop::DragItem>;
    std::function<bool(const DragDrop::DragItem&, float, float)> addSourceLinkAt;      // Measurements
    std::function<bool(const DragDrop::DragItem&, float, float)> importCalibrationAt;  // Measurements
    std::function<bool(float, float)> measurementsAcceptsDropAt;
    std::function<void(const Items&)> queueMeasurementFileBatch;
    std::function<int(const Items&, float, float, const std::string&)>
        immediateUiHitTest;  // 0 none, 1 taken, 2 refused
    std::function<bool(const Items&, float, float)> systemEqImportOsFilesAt;
    std::function<OsFileImportResult(const Items&, float, float)> equalizerImportOsFilesAt;
    std::function<InputCorrectionDropResult(const Items&, float, float)> inputCorrectionDrop;
    std::function<void()> wake;
};

// The host of the maker's download origin, named in the refusal of dropped text.
inline constexpr const char* kMakerDownloadHost = "zembroline.app";

// Routes one desktop drop; the toast to show, if any.
std::optional<DropToast> routeOsDrop(const std::vector<DragDrop::DragItem>& items, DragDrop::OsDragHover hover,
                                     const std::string& activeTab, const OsDropTargets& targets);

// The result toast of an asynchronous Equalizer import batch.
DropToast equalizerImportBatchToast(std::uint64_t imported, std::uint64_t total);

// The Equalizer index of an "eq-meas:" or "eq-target:" item; nothing for another or bad value.
std::optional<std::int32_t> parseEqualizerItemIndex(std::string_view value);
// Whether the value carries one of the Equalizer's in-app prefixes.
bool hasEqualizerItemPrefix(std::string_view value);

// The measurement an extension preview takes from a dragged item: an Equalizer item through
// `equalizerItem` (empty while that tab does not exist), or a measurement text file read with
// the dropped-file ceilings. Null when the item gives none; `failure` says why when a file was read.
std::shared_ptr<Measurement> resolveExtensionPreviewItem(
    const DragDrop::DragItem& item,
    const std::function<std::shared_ptr<Measurement>(const DragDrop::DragItem&)>& equalizerItem, std::string* failure);

}  // namespace zemb
