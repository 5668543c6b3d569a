#include "os_drop_routing.hpp"

#include "tabs/equalizer/drag/row_drag_text.hpp"

#include "measurements/dropped_measurement.hpp"

#include <algorithm>

namespace zemb {

namespace {

using DragDrop::DragItem;
using DragDrop::ItemType;

constexpr int kNotice = 0;
constexpr int kProblem = 1;
constexpr int kProgress = 2;

DropToast problem(std::string text) { return {kProblem, std::move(text), 0.0f}; }

void wake(const OsDropTargets& targets) {
    if (targets.wake) targets.wake();
}

bool isPlainText(const DragItem& item) { return item.isText && item.type != ItemType::Calibration; }

std::string importedText(std::uint64_t imported, std::uint64_t total) {
    return "Equalizer imported " + std::to_string(imported) + "/" + std::to_string(total) + " file(s)";
}

}  // namespace

std::optional<DropToast> routeOsDrop(const std::vector<DragItem>& items, DragDrop::OsDragHover hover,
                                     const std::string& activeTab, const OsDropTargets& targets) {
    if (items.empty()) {
        return std::nullopt;
    }
    if (!hover.active) {
        return problem("Drop the file onto a compatible target.");
    }
    const float x = hover.x;
    const float y = hover.y;
    const bool onMeasurements = activeTab == "measurements";

    if (onMeasurements && targets.addSourceLinkAt && std::all_of(items.begin(), items.end(), isPlainText)) {
        bool accepted = false;
        for (const DragItem& item : items) {
            accepted = targets.addSourceLinkAt(item, x, y) || accepted;
        }
        if (accepted) {
            return std::nullopt;
        }
    }
    if (std::any_of(items.begin(), items.end(), isPlainText)) {
        return problem(std::string("Only calibration links from ") + kMakerDownloadHost + " can be dropped as text.");
    }
    if (std::any_of(items.begin(), items.end(), [](const DragItem& i) { return i.type == ItemType::Calibration; })) {
        bool accepted = false;
        if (onMeasurements && targets.importCalibrationAt) {
            for (const DragItem& item : items) {
                if (item.type == ItemType::Calibration) {
                    accepted = targets.importCalibrationAt(item, x, y) || accepted;
                }
            }
        }
        wake(targets);
        if (!accepted) {
            return problem("Drop the calibration onto its source in the Measurements tab.");
        }
        return std::nullopt;
    }
    if (targets.immediateUiHitTest) {
        const int hit = targets.immediateUiHitTest(items, x, y, activeTab);
        if (hit == 1 || hit == 2) {
            wake(targets);
            if (hit == 2) {
                return problem("Drop one valid mono frequency-response text curve onto the preview.");
            }
            return std::nullopt;
        }
    }
    if (activeTab == "system_eq" && targets.systemEqImportOsFilesAt) {
        if (!targets.systemEqImportOsFilesAt(items, x, y)) {
            return problem("Drop files onto a compatible target in System EQ.");
        }
        return std::nullopt;
    }
    if (onMeasurements && targets.measurementsAcceptsDropAt && targets.queueMeasurementFileBatch &&
        targets.measurementsAcceptsDropAt(x, y)) {
        targets.queueMeasurementFileBatch(items);
        return std::nullopt;
    }
    if (activeTab == "equalizer" && targets.equalizerImportOsFilesAt) {
        const OsFileImportResult result = targets.equalizerImportOsFilesAt(items, x, y);
        if (result.handled) {
            if (result.queued != 0) {
                return DropToast{kProgress, "Equalizer: reading " + std::to_string(result.queued) + " file(s)...",
                                 0.0f};
            }
            std::uint64_t total = 0;
            for (const DragItem& item : items) total += item.count + 1;
            std::string text = importedText(result.imported, total);
            text += result.rejected != 0
                        ? "; rejected " + std::to_string(result.rejected) + "."
                        : ".";
            return DropToast{result.rejected != 0 ? kProblem : kNotice, std::move(text), 1.0f};
        }
    }
    if (activeTab == "input_corr" && targets.inputCorrectionDrop) {
        const InputCorrectionDropResult result = targets.inputCorrectionDrop(items, x, y);
        if (result.handled) {
            wake(targets);
            if (!result.message.empty()) {
                return problem(result.message);
            }
            return std::nullopt;
        }
        // The page says what it would have taken.
        if (!result.message.empty()) return problem("These files do not match the drop target. " + result.message);
    }
    return problem("These files do not match the drop target.");
}

DropToast equalizerImportBatchToast(std::uint64_t imported, std::uint64_t total) {
    std::string text = importedText(imported, total);
    if (imported == total) {
        return {kNotice, text + ".", 1.0f};
    }
    const std::uint64_t rejected = total > imported ? total - imported : 0;
    return {kProblem, text + "; rejected " + std::to_string(rejected) + ".", 1.0f};
}

bool hasEqualizerItemPrefix(std::string_view value) {
    return value.starts_with("eq-meas:") || value.starts_with("eq-target:");
}

std::optional<std::int32_t> parseEqualizerItemIndex(std::string_view value) {
    return equalizer::parseAnyRowDragText(value);
}

std::shared_ptr<Measurement> resolveExtensionPreviewItem(
    const DragItem& item, const std::function<std::shared_ptr<Measurement>(const DragItem&)>& equalizerItem,
    std::string* failure) {
    if (hasEqualizerItemPrefix(item.value)) {
        if (!parseEqualizerItemIndex(item.value) || !equalizerItem) {
            return nullptr;
        }
        return equalizerItem(item);
    }
    const std::filesystem::path path(std::u8string(item.value.begin(), item.value.end()));
    if (DragDrop::classifyPath(path) != ItemType::Measurement) {
        return nullptr;
    }
    return loadDroppedMeasurementFile(path, failure);
}

}  // namespace zemb
