/*
 * Moves curves and measurements between the Equalizer's two lists, other parts of the program and
 * the desktop. A dragged row travels as a short text with its index, which is turned back into a
 * row at the drop. The drop handlers copy the payload and pass it to importDragDropItem or
 * importTargetDragItem, which choose by item type and by the text's prefix. Desktop files go
 * another way: drawSectionDropZone leaves each list's rectangle in the frame state, and
 * importOsFilesAt tests the drop point against these, so a list must have been drawn before it can
 * take files.
 */
#include "tabs/equalizer/drag/list_drops.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <imgui.h>
#include <imgui_internal.h>

#include "measurements/measurement_text.hpp"
#include "measurements/registry_rig_services.hpp"
#include "measurements/source_assignment.hpp"
#include "native_ui/drag_drop/drag_out.hpp"
#include "native_ui/drag_drop/os_drops.hpp"
#include "tabs/equalizer/curve_editor/curve_editor.hpp"
#include "tabs/equalizer/drag/row_drag_text.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "tabs/equalizer/rows/row_curves.hpp"
#include "ui/font_roles.hpp"
#include "widgets/draw_primitives.hpp"
#include "widgets/widget_style.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/reviewer/reviewer_list.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/reviewer/target_conversion.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"
#include "tabs/equalizer/autoeq/autoeq_in_tab.hpp"
#include "tabs/equalizer/drag/curve_imports.hpp"
#include "tabs/equalizer/export/tab_exports.hpp"

namespace zemb::equalizer {

namespace {

using DragDrop::DragItem;
using DragDrop::ItemType;

// 64 MiB (67,108,864), given to the batch queue with each desktop drop.
constexpr std::uintmax_t kDroppedFileLimit = 64ull * 1024 * 1024;

// The rectangle is left, top, right, bottom, and all four edges count as inside. A point on an
// edge shared by both lists therefore matches both, and the order of the tests in importOsFilesAt
// decides.
bool inside(const ScreenRect& rect, float x, float y) {
    return x >= rect[0] && x <= rect[2] && y >= rect[1] && y <= rect[3];
}

bool allMeasurements(const std::vector<DragItem>& items) {
    return std::all_of(items.begin(), items.end(), [](const DragItem& i) { return i.type == ItemType::Measurement; });
}

// The parser only guarantees 0..2^31-1, so the index is also checked against the present list:
// with five rows, "eq-meas:5" gives nothing. As the parsed index is never negative, the cast to
// size_t keeps its value.
std::optional<std::int32_t> measurementRowOf(const EqualizerTab& tab, const DragItem& item) {
    auto row = parseRowDragText(item.value, kMeasurementDragPrefix);
    if (row && static_cast<std::size_t>(*row) >= tab.rowList().measurements().size()) row.reset();
    return row;
}

std::optional<std::int32_t> targetRowOf(const EqualizerTab& tab, const DragItem& item) {
    auto row = parseRowDragText(item.value, kTargetDragPrefix);
    if (row && static_cast<std::size_t>(*row) >= tab.targetList().targets().size()) row.reset();
    return row;
}

}  // namespace

// Only the item's text is looked at, not its type, so callers that care about the type check it
// themselves.
bool curveForDragItem(const EqualizerTab& tab, const DragItem& item, ResponseCurve& out) {
    return equalizer::curveForDragText(tab, item.value, out);
}

// The drag carries the index and not the row itself, so whatever reads it later gets the row that
// stands at that index then.
void beginCurveDrag(EqualizerTab& tab, ItemType kind, std::int32_t index, const char* label) {
    const bool target = kind == ItemType::TargetCurve;
    DragDrop::beginItemDrag(DragItem(kind, target ? targetDragText(index) : measurementDragText(index)));
    DragDrop::setPayload();
    // Leaving the window with the row turns it into its text file (a measurement or a target).
    DragDrop::DragOutOffer offer;
    // The export runs when the files are asked for, not when the drag begins. The tab is held by
    // reference and must outlive the offer; an export that yields nothing becomes an empty file
    // list.
    offer.produceFiles = [&tab, index, target, kind]() -> std::vector<DragDrop::OutputTextFile> {
        const auto exported = target ? exportTargetFile(tab, index) : equalizer::exportMeasurementFile(tab, index);
        if (!exported) return {};
        return {{exported->fileName, exported->text, kind}};
    };
    offer.onStatus = [&tab](const std::string& text) {
        tab.status.set("Export drag failed: " + text);
        if (tab.statusCallback) tab.statusCallback(tab.status.text());
    };
    DragDrop::setDragOutOffer(std::move(offer));
    ImGui::TextUnformatted(label != nullptr ? label : "Curve");
}

// All or nothing: two measurements dropped together with one target curve add no row at all. Rows
// added this way are not selected.
void importMeasurementItems(EqualizerTab& tab, const std::vector<DragItem>& items) {
    if (!allMeasurements(items)) return;
    for (const DragItem& item : items) importDragDropItem(tab, item, false);
}

namespace {

// The row's drop target is open: a dragged curve is fitted to the row's curve, measurement
// items are added.
void takeRowDrop(EqualizerTab& tab, std::int32_t row, bool isMeasurementRow, ImGuiID rowId) {
    if (const std::vector<DragItem>* items = DragDrop::acceptDrop(ItemType::None)) {
        // The list behind the pointer is not owned here, so the items are copied before the calls
        // below change the tab.
        const std::vector<DragItem> dropped = *items;
        // Keeps this row's tooltip away until the pointer has left it; rowTooltipShown clears the
        // mark.
        tab.frameUi().droppedOnRow = rowId;
        ResponseCurve curve;
        if (dropped.size() > 1) {
            importMeasurementItems(tab, dropped);
        } else if (curveForDragItem(tab, dropped.front(), curve)) {
            equalizer::dropCurveOnRow(tab, dropped.front().value, row, isMeasurementRow);
        } else {
            // Reached when the text gave no curve. An unresolved target curve is left out of the
            // kinds below, so dropping one does nothing.
            const ItemType kind = dropped.front().type;
            if (kind == ItemType::Measurement || kind == ItemType::ProfileFile || kind == ItemType::SystemPreset ||
                kind == ItemType::OtherFile)
                importDragDropItem(tab, dropped.front(), false);
        }
    }
    // Closes the target that the caller opened; ImGui wants this call only after a Begin that
    // returned true.
    ImGui::EndDragDropTarget();
}

}  // namespace

// Must directly follow the row's own item, since both the id and ImGui's drop target refer to the
// last item submitted. The AutoEQ test stands first so that no target is opened, and left without
// its End, while a fit runs.
void acceptDropOnRow(EqualizerTab& tab, std::int32_t row, bool isMeasurementRow) {
    const ImGuiID rowId = ImGui::GetItemID();
    if (!tab.isAutoEQRunning() && ImGui::BeginDragDropTarget()) takeRowDrop(tab, row, isMeasurementRow, rowId);
}

void acceptDropOnRowAt(EqualizerTab& tab, std::int32_t row, bool isMeasurementRow, ImVec2 min, ImVec2 max,
                       unsigned int itemId) {
    // The custom form takes the rectangle and id as given, so other items may have been submitted
    // since the row.
    if (!tab.isAutoEQRunning() && ImGui::BeginDragDropTargetCustom(ImRect(min, max), itemId))
        takeRowDrop(tab, row, isMeasurementRow, itemId);
}

// Has to be called for the row while it is not hovered too, as that call ends the silence. After a
// drop on row 42, hovered calls for 42 return false, the first call without hover resets the mark
// to 0, and the next hover shows the tooltip again. Other rows are unaffected.
bool rowTooltipShown(EqualizerTab& tab, ImGuiID rowId, bool hovered) {
    unsigned int& quiet = tab.frameUi().droppedOnRow;
    if (quiet != rowId) return hovered;
    if (!hovered) quiet = 0;
    return false;
}

void drawSectionDropZone(EqualizerTab& tab, const char* id, float width, DropZone zone, const char* hint) {
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const ImVec2 clipMin = drawList->GetClipRectMin(), clipMax = drawList->GetClipRectMax();
    // Top and bottom come from the clip rectangle and not from the cursor, so the zone fills the
    // visible height however few rows there are. The width is at least 20 pixels before the clip
    // edge cuts it: cursor 100, width 5 and clip edge 110 end at 110.
    const ImVec2 min(std::max(clipMin.x, cursor.x), clipMin.y);
    const ImVec2 max(std::min(clipMax.x, cursor.x + std::max(width, 20.0f)), clipMax.y);
    const bool valid = max.x > min.x && max.y > min.y;
    FrameUiState& ui = tab.frameUi();
    const ScreenRect rect{min.x, min.y, max.x, max.y};
    // Stored before the early return below, so that a list with no visible area is marked invalid
    // and importOsFilesAt does not use a rectangle from an earlier frame.
    if (zone == DropZone::Measurements) {
        ui.measurementsDropRect = rect;
        ui.measurementsDropValid = valid;
    } else {
        ui.targetsDropRect = rect;
        ui.targetsDropValid = valid;
    }
    if (!valid) return;
    // The hover query and the drop target below both refer to the last item, so nothing may be
    // submitted between this one and them.
    widgets::reserveUntil(id, min, max, false);
    // During a drag the source row is the active item, which would normally suppress hovering
    // elsewhere; the flags lift that, and also allow for items lying over the zone.
    const bool hovered =
        ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenOverlapped | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    if (ImGui::BeginDragDropTarget()) {
        if (const std::vector<DragItem>* items = DragDrop::acceptDrop(ItemType::None)) {
            const std::vector<DragItem> dropped = *items;
            if (dropped.size() > 1) {
                if (zone == DropZone::Measurements) importMeasurementItems(tab, dropped);
            } else if (zone == DropZone::Measurements) {
                importDragDropItem(tab, dropped.front(), false);
            } else {
                importTargetDragItem(tab, dropped.front());
            }
        }
        ImGui::EndDragDropTarget();
    }
    const Theme& theme = equalizer::autoEQTheme(tab);
    if (hint != nullptr) {
        const bool dragHover = DragDrop::isDragging() && hovered;
        // Replaces the top byte, where ImGui's default packing keeps alpha: 0xFF102030 with alpha
        // 40 becomes 0x28102030. Alpha must stay within 0..255.
        const auto withAlpha = [](std::uint32_t colour, std::uint32_t alpha) {
            return (colour & 0x00FFFFFFu) | (alpha << 24);
        };
        drawList->AddRectFilled(min, max, withAlpha(theme.bgPanelAlt, dragHover ? 60 : 40), theme.styleRounding);
        // Whole pixels, at least one: a scale of 1.5 gives 1 and 2.0 gives 2. The 0.01 lets a
        // scale just under a whole number, such as 1.995, count as that number.
        const float line = std::max(1.0f, std::floor(interfaceScale() + 0.01f));
        drawList->AddRect(min, max, withAlpha(dragHover ? theme.accent : theme.outlineColor, dragHover ? 200 : 90),
                          theme.styleRounding, 0, line);
        const ImVec2 size = ImGui::CalcTextSize(hint);
        drawList->AddText(
            ImVec2(std::floor((min.x + max.x - size.x) * 0.5f), std::floor((min.y + max.y - size.y) * 0.5f)),
            withAlpha(theme.outlineColor, 255), hint);
    }
    // A desktop drag is tracked apart from ImGui's payloads, so its highlight needs a hit test of
    // its own, the same one that importOsFilesAt uses.
    const DragDrop::OsDragHover os = DragDrop::osDragHover();
    if (os.active && inside(rect, os.x, os.y)) widgets::drawSelectionRect(drawList, min, max, theme);
    // Puts the cursor back so that the list's rows start where they would without the zone.
    ImGui::SetCursorScreenPos(cursor);
}

bool importDragDropItem(EqualizerTab& tab, const DragItem& item, bool select) {
    switch (item.type) {
        case ItemType::Measurement:
        case ItemType::OtherFile: {
            // A row of this tab is added from its stored measurement, whereas
            // measurementForDragItem would give the adjusted one. A stale index ends here with
            // false and is not tried as a file path.
            if (item.type == ItemType::Measurement && item.value.starts_with(kMeasurementDragPrefix)) {
                const auto row = measurementRowOf(tab, item);
                return row && equalizer::addMeasurement(tab, tab.rowList().measurements()[*row].measurement, select);
            }
            if (auto measurement = tab.measurementForDragItem(item))
                return equalizer::addMeasurement(tab, measurement, select);
            // Asked only when the text did not resolve directly. The measurement comes through the
            // callback, so true here means that the resolver accepted the item, not that a row was
            // added.
            if (tab.frameUi().resolvers.measurementDrop) {
                EqualizerTab* owner = &tab;
                const bool accepted = tab.frameUi().resolvers.measurementDrop(
                    item,
                    [owner, select](std::shared_ptr<Measurement> m) { equalizer::addMeasurement(*owner, m, select); });
                if (accepted) return true;
            }
            return equalizer::addMeasurementFile(tab, std::filesystem::u8path(item.value));
        }
        case ItemType::ProfileFile:
            return tab.frameUi().resolvers.dragMeasurement &&
                   equalizer::addMeasurement(tab, tab.frameUi().resolvers.dragMeasurement(item), select);
        // Goes through loadSystemEqPreset, so this kind also replaces the edited preset; `select`
        // has no effect on it.
        case ItemType::SystemPreset: {
            if (!tab.frameUi().resolvers.dragPreset) return false;
            std::shared_ptr<Measurement> measurement;
            Preset preset;
            return tab.frameUi().resolvers.dragPreset(item, measurement, preset) &&
                   tab.loadSystemEqPreset(measurement, preset);
        }
        case ItemType::TargetCurve: {
            ResponseCurve curve;
            return curveForDragItem(tab, item, curve) && tab.importResponseCurve(curve, select);
        }
        default: return false;
    }
}

void importTargetDragItem(EqualizerTab& tab, const DragItem& item) {
    std::optional<EqualizerTab::TargetEntry> reviewer;
    if (item.type == ItemType::TargetCurve) {
        if (const auto row = targetRowOf(tab, item)) {
            // An own local target dropped back on its list changes nothing.
            if (tab.targetList().targets()[*row].reviewerId.empty()) return;
            // A copy, because adding the target below changes the list that the entry lives in.
            reviewer = tab.targetList().targets()[*row];
        }
    }
    const std::shared_ptr<Measurement> measurement = tab.measurementForDragItem(item);
    if (!measurement) {
        equalizer::addTargetFile(tab, std::filesystem::u8path(item.value));
        return;
    }
    // Without a reviewer entry the new target is complete as added; only a reviewer's target needs
    // the authored data put in below.
    if (!equalizer::addTargetFromMeasurement(tab, *measurement) || !reviewer) return;
    for (EqualizerTab::TargetEntry& target : tab.targetList().targets()) {
        // The copy just added is found by name among the targets that are neither a reviewer's nor
        // stock.
        if (!target.reviewerId.empty() || target.stock || target.name != reviewer->name) continue;
        // The copy keeps the reviewer's authored curves and bounds, not the conversion shown.
        const ReviewerTarget authored = equalizer::toReviewerTarget(*reviewer, true);
        target.levels = equalizer::toReviewerTarget(target, true).spl;
        target.lowerDb = authored.lowerDb;
        target.upperDb = authored.upperDb;
        // Cleared before the refresh, which thus starts from the copy's authored state.
        target.converted = false;
        // Shown at once as the comparison rig reads it, not at its source rig until the next start.
        refreshTargetCurves(tab);
        tab.graphView().curvesDirty() = true;
        tab.saveState();
        break;
    }
}

}  // namespace zemb::equalizer

namespace zemb {

using DragDrop::DragItem;
using DragDrop::ItemType;

// Reads the file at once on the calling thread, unlike importOsFilesAt, which leaves reading to
// the batch queue.
bool equalizer::addMeasurementFile(EqualizerTab& tab, const std::filesystem::path& path) {
    return equalizer::addMeasurement(tab, loadMeasurementFileDefaults(path), false);
}

// Gives a list row's adjusted measurement, a file's loaded one, or a new one built around a target
// curve. Null means that the item is of another kind or could not be resolved, and callers go on
// to their own fallback.
std::shared_ptr<Measurement> EqualizerTab::measurementForDragItem(const DragItem& item) const {
    if (item.type == ItemType::Measurement || item.type == ItemType::OtherFile) {
        if (item.value.starts_with(equalizer::kMeasurementDragPrefix)) {
            const auto row = equalizer::parseRowDragText(item.value, equalizer::kMeasurementDragPrefix);
            return row ? equalizer::adjustedMeasurement(*this, *row) : nullptr;
        }
        // The error_code form of exists does not throw; a path that cannot be queried counts as
        // missing.
        std::error_code error;
        const std::filesystem::path path = std::filesystem::u8path(item.value);
        if (item.value.empty() || !std::filesystem::exists(path, error)) return nullptr;
        return loadMeasurementFileDefaults(path);
    }
    if (item.type != ItemType::TargetCurve) return nullptr;
    ResponseCurve curve;
    if (!equalizer::curveForDragText(*this, item.value, curve)) return nullptr;
    auto m = makeMeasurement();
    m->name = curve.name.empty() ? "Target" : curve.name;
    m->id = equalizer::makeGeneratedId("target", curve.name);
    m->sourceId = "Equalizer Target";
    m->frequencies = curve.freqsHz;
    m->levelsDb = curve.spl;
    // Only a text that names a present target row has these details to add; any other curve text
    // leaves the measurement with its name, id, source and curve.
    if (const auto row = equalizer::parseRowDragText(item.value, equalizer::kTargetDragPrefix);
        row && static_cast<std::size_t>(*row) < targetList().targets().size()) {
        const TargetEntry& target = targetList().targets()[*row];
        m->sourceUrl = target.sourceUrl;
        m->calibrationBypass = target.calibrationBypass;
        m->rig = rigName(target.rig);
        m->ownCoupler = true;
        m->category = deviceKindName(target.category);
        // levelsDb above holds the curve as the drag text resolved it, while this is the target's
        // authored curve.
        if (target.calibrationEligible) m->rawSpl = equalizer::toReviewerTarget(target, true).spl;
        m->calibrationEligible = target.calibrationEligible;
        m->rawSplRight = target.sourceNativeRightDb;
        m->driverType = target.sourceDriverType;
    }
    // Comes after the fields above are filled in, since it works on the whole measurement;
    // markAuthored is the fallback when it returns false.
    if (!freezeSourceAdjustment(*m)) markAuthored(*m);
    return m;
}

// One side may already be filled in when this returns false, so callers must go by the result and
// not by the pointers. If a folder has several children with the same role, the last one counts.
bool EqualizerTab::resolveMeasurementDrag(const DragItem& item, std::shared_ptr<Measurement>& left,
                                          std::shared_ptr<Measurement>& right) const {
    if (item.type != ItemType::Measurement) return false;
    const auto row = equalizer::parseRowDragText(item.value, equalizer::kMeasurementDragPrefix);
    if (!row || static_cast<std::size_t>(*row) >= rowList().measurements().size()) return false;
    const MeasurementRow& folder = rowList().measurements()[*row];
    // Only the folder's own row qualifies; dragging one of its channel rows gives false.
    if (folder.folderId.empty() || folder.folderRole != MeasurementOrigin::Folder) return false;
    bool foundLeft = false, foundRight = false;
    for (std::int32_t child : equalizer::folderChildren(*this, folder.folderId)) {
        const MeasurementRow& r = rowList().measurements()[child];
        if (!r.measurement) continue;
        if (r.folderRole == MeasurementOrigin::Left) {
            // A new measurement is made from the row's, so the caller does not share the object
            // that the row holds.
            left = makeMeasurement(*r.measurement);
            foundLeft = true;
        } else if (r.folderRole == MeasurementOrigin::Right) {
            right = makeMeasurement(*r.measurement);
            foundRight = true;
        }
    }
    return foundLeft && foundRight;
}

equalizer::OsFileImportResult EqualizerTab::importOsFilesAt(const std::vector<DragItem>& items, float x, float y) {
    equalizer::OsFileImportResult result;
    if (items.empty()) return result;
    bool toTargets = false;
    // Where the two rectangles touch, the target list wins. A point on neither list leaves
    // `handled` false.
    if (frameUi().targetsDropValid && equalizer::inside(frameUi().targetsDropRect, x, y))
        toTargets = true;
    else if (!(frameUi().measurementsDropValid && equalizer::inside(frameUi().measurementsDropRect, x, y)))
        return result;
    result.handled = true;
    std::vector<std::filesystem::path> paths;
    std::uint64_t total = 0;
    for (const DragItem& item : items) {
        // An item stands for itself and `count` more, of which only its own path can be queued.
        // Three measurement items with counts 0, 0 and 2 make a total of 5: on the measurement
        // list 3 are queued and 2 rejected, on the target list 1 and 4. Queued and rejected always
        // add up to the total.
        total += item.count + 1;
        // The target list takes one file per drop.
        if (item.type == ItemType::Measurement && !(toTargets && !paths.empty())) {
            paths.push_back(std::filesystem::u8path(item.value));
            result.rejected += item.count;
        } else {
            result.rejected += item.count + 1;
        }
    }
    // Taken before the paths are moved into the queue.
    result.queued = paths.size();
    if (paths.empty()) return result;
    // The loader captures nothing, so it shares no tab state with the background work. The other
    // two callbacks use `this`, which holds because the queue is the tab's last member and is
    // destroyed first. The list is fixed at the drop, wherever the pointer goes afterwards.
    fileBatchQueue.submit(
        std::move(paths), [](const std::filesystem::path& path) { return loadMeasurementFileDefaults(path); },
        [this, toTargets](std::shared_ptr<Measurement> measurement) {
            return toTargets ? equalizer::addTargetFromMeasurement(*this, *measurement)
                             : equalizer::addMeasurement(*this, measurement, false);
        },
        [this, total](const equalizer::FileBatchCounters& counters) {
            // Measured against everything dropped, rejected items included: 3 files added from a
            // drop of 5 are reported as 3 of 5.
            if (importSummaryCallback) importSummaryCallback(counters.succeeded, total);
        },
        equalizer::kDroppedFileLimit);
    // `imported` is still 0 here; the outcome arrives through importSummaryCallback.
    return result;
}

}  // namespace zemb
