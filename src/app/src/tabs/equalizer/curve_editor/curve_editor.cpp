/*
 * Runs the popup that edits one measurement row or one target row, and carries out the commands
 * started from it. While the popup is open, a frame checks the edited row, describes it for the
 * widget, draws the widget and applies its result to the same row. The row marks shared through
 * the tab say what is edited: a target index of zero or more means a target, and -1 means the
 * measurement index counts. A measurement's data is changed by putting a modified copy in the row,
 * since other holders may share the old one, while target entries are changed in place.
 */
#include "tabs/equalizer/curve_editor/curve_editor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>

#include "graph/graph_smoothing.hpp"
#include "measurements/measurement_text.hpp"
#include "measurements/registry_rig_services.hpp"
#include "measurements/source_conversion.hpp"
#include "native_ui/drag_drop/output_batches.hpp"
#include "sources/source_identity.hpp"
#include "sources/source_registry_store.hpp"
#include "storage/timestamped_id.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/graph/graph_ui_state.hpp"
#include "tabs/equalizer/export/export_chooser.hpp"
#include "tabs/equalizer/menus/row_menus.hpp"
#include "tabs/equalizer/reviewer/target_commands.hpp"
#include "tabs/equalizer/rows/row_curves.hpp"
#include "ui/colour_utils.hpp"
#include "ui/theme_state.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/lists/row_marks.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/reviewer/target_conversion.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"
#include "tabs/equalizer/export/tab_exports.hpp"
#include "widgets/list_rows.hpp"

namespace zemb::equalizer {
namespace {

// The range is tested before the element is read, and a row with a null measurement counts as
// invalid, so callers can dereference `measurement` after a true result.
bool validMeasurementRow(const EqualizerTab& tab, std::int32_t row) {
    return row >= 0 && static_cast<std::size_t>(row) < tab.rowList().measurements().size() &&
           tab.rowList().measurements()[row].measurement;
}

// Targets are stored by value, so the range is the whole test. The mark -1, used for no target,
// fails it.
bool validTarget(const EqualizerTab& tab, std::int32_t target) {
    return target >= 0 && static_cast<std::size_t>(target) < tab.targetList().targets().size();
}

// A `colorRgba` of 0 means the row has no colour of its own and shows its palette colour.
std::uint32_t rowColorRgba(const MeasurementRow& row) { return row.colorRgba != 0 ? row.colorRgba : row.paletteRgba; }

// Packs red into the top byte and a full alpha into the lowest, so {1, 0.5, 0} gives 0xFF8000FF.
// Rounding to the nearest step lets a byte that was divided by 255 come back as the same byte,
// which the comparison in buildCurveEditorSpec depends on.
std::uint32_t wheelAsRgba(const std::array<float, 3>& rgb) {
    const auto channel = [](float v) {
        // The clamp has to come before the cast, because converting a negative float to an
        // unsigned integer is undefined.
        return static_cast<std::uint32_t>(std::floor(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f));
    };
    return (channel(rgb[0]) << 24) | (channel(rgb[1]) << 16) | (channel(rgb[2]) << 8) | 0xFFu;
}

// The fields a measurement made from a target takes over from it.
void takeTargetSource(Measurement& m, const TargetEntry& t) {
    m.sourceUrl = t.sourceUrl;
    m.calibrationBypass = t.calibrationBypass;
    // The raw levels are the curve as authored, before any source conversion, so they are read
    // through the reviewer form and not copied from `t.levels`, which may already be converted.
    m.rawSpl = equalizer::toReviewerTarget(t, true).spl;
    m.rawSplRight = t.sourceNativeRightDb;
    m.driverType = t.sourceDriverType;
    // Rig and device kind are enums on a target but text on a measurement.
    // addTargetFromMeasurement makes the opposite step with the matching parsers.
    m.rig = rigName(t.rig);
    m.category = deviceKindName(t.category);
}

// Tries to keep the edit as a frozen adjustment on top of the source; when that is refused, the
// curve is marked as authored instead. Callers fill in the levels and the source fields first,
// because the outcome depends on them.
void freezeOrMarkAuthored(Measurement& m) {
    if (!freezeSourceAdjustment(m)) markAuthored(m);
}

void markChanged(EqualizerTab& tab) {
    tab.markDirty();
    tab.frameHooks().requestFrameAfter(0.0);
}

// A changed copy takes the row's place; other holders keep the old measurement.
void replaceMeasurement(EqualizerTab& tab, std::int32_t row, std::shared_ptr<Measurement> changed,
                        const SourceRegistryState* registry) {
    // The copy is prepared before it enters the list, so the row never shows an unprepared curve.
    // Without a registry this step is left out.
    if (registry) changed->prepareForRegistry(*registry);
    tab.rowList().replaceMeasurement(static_cast<std::size_t>(row), std::move(changed));
    // State worked out from the old curve is dropped here: the cached levels if this is the
    // attached row, and the compensation source if it is the flat measurement. Without this they
    // would go on describing the replaced curve.
    if (row == tab.rowList().attachedMeasIdx()) tab.graphView().attachedLevelsValid() = false;
    if (row == tab.rowList().flatMeasurementIdx()) tab.targetList().compensationSource() = nullptr;
    tab.graphView().curvesDirty() = true;
    tab.markDirty();
    tab.frameHooks().wake();
}

}  // namespace

std::span<const char* const> curveEditorSmoothingLabels() {
    // Built once and never changed afterwards, so the returned span stays valid. "Global" takes
    // slot 0, which puts graph option i at label i + 1. The labels are handed on as plain C
    // strings, so each option's text must be null-terminated.
    static const std::vector<const char*> labels = [] {
        std::vector<const char*> out{"Global"};
        for (const auto& option : graphSmoothingOptions()) out.push_back(option.label.data());
        return out;
    }();
    return labels;
}

void openCurveEditor(EqualizerTab& tab, std::int32_t row, bool isTarget, ImVec2 anchor, bool openRequest) {
    // The checks come before any state is written, so a refused call leaves an editor that is
    // already open as it was.
    if (tab.isAutoEQRunning() || row < 0) return;
    std::string name;
    if (isTarget) {
        if (!validTarget(tab, row)) return;
        name = tab.targetList().targets()[row].name;
    } else {
        if (!validMeasurementRow(tab, row)) return;
        name = tab.rowList().measurements()[row].measurement->name;
    }
    CurveEditorState& editor = tab.graphUi().editor;
    // The flag is only raised here, never lowered: passing false keeps a request that is still
    // pending. drawCurveEditor clears it after the draw.
    if (openRequest) editor.openRequest = true;
    editor.anchor = anchor;
    // One of the two marks gets the index and the other -1. Both must be written together, since
    // later code decides between target and measurement by the sign of the target mark alone.
    tab.rowMarks().curveEditorTarget() = isTarget ? row : -1;
    tab.rowMarks().curveEditorRow() = isTarget ? -1 : row;
    widgets::fillRenameBuffer(editor.name, name);
    tab.rowMarks().curveEditorOpen() = true;
}

// Needs a valid edited row and a non-null `frame.registry`, both of which drawCurveEditor sets up.
// The result borrows pointers to the name buffer, the wheel and the palette, so it is meant for
// the same frame only.
widgets::CurveEditorSpec buildCurveEditorSpec(EqualizerTab& tab, CurveEditorFrame& frame) {
    CurveEditorState& editor = tab.graphUi().editor;
    const bool isTarget = tab.rowMarks().curveEditorTarget() >= 0;
    widgets::CurveEditorSpec desc;
    desc.anchor = editor.anchor;
    desc.openRequest = editor.openRequest;
    desc.isTarget = isTarget;
    desc.nameBuffer = editor.name.data();
    desc.nameCapacity = editor.name.size();
    // The entry is offered only when a handler is installed to receive the chosen profile.
    desc.showAddTemporaryTarget = static_cast<bool>(editor.temporaryTargets.addTarget);
    desc.showExportAs = true;
    const SourceRegistryState& registry = *frame.registry;
    std::string currentUrl;
    RigFamily rig = RigFamily::Unknown;
    bool withSource = true;
    if (isTarget) {
        const TargetEntry& t = tab.targetList().targets()[tab.rowMarks().curveEditorTarget()];
        desc.readOnly = t.stock;
        desc.tiltDbPerOct = t.tiltDbPerOct;
        desc.offsetDb = t.offsetDb;
        desc.showBake = true;
        desc.showDelete = !t.stock;
        currentUrl = t.sourceUrl;
        rig = t.rig;
        // A target that came from a reviewer gets no source choice, so its source list stays empty
        // and the index checks on applying reject any source change.
        withSource = t.reviewerId.empty();
    } else {
        MeasurementRow& row = tab.rowList().measurements()[tab.rowMarks().curveEditorRow()];
        desc.tiltDbPerOct = row.tiltDbPerOct;
        desc.offsetDb = row.offsetDb;
        // A row with a role in a folder can be neither duplicated nor baked from the popup;
        // deleting stays possible.
        const bool plain = row.folderRole == MeasurementOrigin::None;
        desc.showDuplicate = plain;
        desc.showBake = plain;
        desc.showDelete = true;
        currentUrl = row.measurement->sourceUrl;
        rig = measurementRigFamily(*row.measurement, registry);
        const auto smoothing = curveEditorSmoothingLabels();
        desc.smoothingOptions = smoothing.data();
        desc.smoothingCount = smoothing.size();
        // The row stores -1 for the global smoothing, which becomes label 0; a stored 2 becomes
        // label 3. applyCurveEditorResult undoes the shift.
        desc.smoothingIndex = row.smoothingIdx + 1;
        const auto palette = measurementPalette();
        desc.palette = palette.data();
        desc.paletteCount = palette.size();
        // The wheel has no alpha, so the comparison below forces that byte to FF. Comparing bytes
        // and not floats leaves the wheel's finer values alone: a wheel at 0.5 and a stored byte
        // of 0x80 agree, although 128 / 255 is about 0.502, so the wheel does not jump while it is
        // dragged.
        desc.currentColor = rowColorRgba(row);
        // The wheel follows the row's colour unless it already shows it.
        if (wheelAsRgba(editor.wheelRgb) != (desc.currentColor | 0xFFu))
            for (int c = 0; c < 3; ++c)
                editor.wheelRgb[c] = static_cast<float>((desc.currentColor >> (24 - 8 * c)) & 0xFFu) / 255.0f;
        desc.wheelRgb = editor.wheelRgb.data();
    }
    frame.sources.clear();
    if (withSource) {
        frame.sources = listComparisonSources(registry, currentUrl);
        desc.sourceIndex = comparisonSourceIndex(frame.sources, currentUrl);
        desc.sourceCount = frame.sources.size();
    }
    const RigFamily coupler = baseRigFamily(rig);
    // The popup numbers its couplers 0 for none or another, 1 for Iec711 and 2 for Bk5128. The
    // same numbers come back in the result and are used there as rig values.
    desc.coupler = coupler == RigFamily::Iec711 ? 1 : coupler == RigFamily::Bk5128 ? 2 : 0;
    if (desc.coupler != 0) {
        // The hint appears only if the registry knows the source's rig and it differs from the
        // row's. An unregistered source yields Unknown and shows nothing.
        const RigFamily registered = sourceRigFor(registry, currentUrl, RigFamily::Unknown);
        if (registered != RigFamily::Unknown && registered != coupler) {
            static std::string tooltip;  // lives until the next frame's description replaces it
            tooltip = "Its source's coupler is " + rigName(registered);
            desc.couplerTooltip = tooltip.c_str();
        }
    }
    return desc;
}

void drawCurveEditor(EqualizerTab& tab) {
    if (!tab.rowMarks().curveEditorOpen()) return;
    CurveEditorState& editor = tab.graphUi().editor;
    CurveEditorFrame frame;
    if (tab.rowMarks().curveEditorTarget() >= 0) {
        // A row that vanished since the last frame closes the editor, so a stale index is not
        // drawn or edited.
        if (!validTarget(tab, tab.rowMarks().curveEditorTarget())) {
            tab.rowMarks().curveEditorOpen() = false;
            return;
        }
        frame.nameBefore = tab.targetList().targets()[tab.rowMarks().curveEditorTarget()].name;
    } else {
        if (!validMeasurementRow(tab, tab.rowMarks().curveEditorRow())) {
            tab.rowMarks().curveEditorOpen() = false;
            return;
        }
        frame.nameBefore = tab.rowList().measurements()[tab.rowMarks().curveEditorRow()].measurement->name;
    }
    frame.registry = SourceRegistryStore::instance().current();
    // An empty registry stands in when none is loaded, because buildCurveEditorSpec dereferences
    // the pointer without a test.
    if (!frame.registry) frame.registry = std::make_shared<const SourceRegistryState>();
    // Declared outside the loop that fills it because the widget reads the array through a raw
    // pointer. The entries point into the strings of `frame.sources`, which must therefore stay
    // unchanged until the widget has been drawn.
    std::vector<const char*> sourceLabels;
    widgets::CurveEditorSpec desc = buildCurveEditorSpec(tab, frame);
    for (const auto& choice : frame.sources) sourceLabels.push_back(choice.label.c_str());
    desc.sourceOptions = sourceLabels.data();

    // Read once, so that the disabled block is closed exactly when it was opened, even if the
    // fit's state changes while the widget draws.
    const bool fitting = tab.isAutoEQRunning();
    if (fitting) ImGui::BeginDisabled();
    const widgets::CurveEditorResult result =
        widgets::curveEditor(currentTheme().theme(), &tab.rowMarks().curveEditorOpen(), desc);
    if (fitting) ImGui::EndDisabled();
    // Cleared after one draw, so a request opens the popup once and not again in every frame.
    editor.openRequest = false;
    // The widget writes the open flag itself, so closing can only be seen after the call. It lets
    // a name typed but not confirmed still be taken over.
    frame.closedNow = !tab.rowMarks().curveEditorOpen();
    applyCurveEditorResult(tab, result, frame);
}

// One result may carry several changes, which are applied in order to the same row. Branches that
// hand over to another row, or may move or remove this one, return early so that nothing later
// uses an index with a changed meaning.
void applyCurveEditorResult(EqualizerTab& tab, const widgets::CurveEditorResult& r, const CurveEditorFrame& frame) {
    CurveEditorState& editor = tab.graphUi().editor;
    const bool isTarget = tab.rowMarks().curveEditorTarget() >= 0;
    if (isTarget ? !validTarget(tab, tab.rowMarks().curveEditorTarget())
                 : !validMeasurementRow(tab, tab.rowMarks().curveEditorRow()))
        return;
    const SourceRegistryState* registry = frame.registry.get();

    if (isTarget && tab.targetList().targets()[tab.rowMarks().curveEditorTarget()].stock &&
        (r.tiltChanged || r.offsetChanged)) {
        // The stock curve stays; the edit goes to an editable copy, which the open popup now edits.
        const std::int32_t copy =
            makeCustomTarget(tab, tab.rowMarks().curveEditorTarget(), r.tiltDbPerOct, r.offsetDb, false);
        // The copy is a measurement row, hence false for the target flag. The popup is already
        // open, so no new request is made. The rest of the result described the stock target and
        // is dropped by the return.
        openCurveEditor(tab, copy, false, editor.anchor, false);
        markChanged(tab);
        return;
    }
    const std::string name(editor.name.data());
    const bool readOnly = isTarget && tab.targetList().targets()[tab.rowMarks().curveEditorTarget()].stock;
    // A name is taken when it is confirmed, or when the popup closes with a text that differs from
    // the one at the start of the frame. Empty names and stock targets are left alone.
    if ((r.nameCommitted || (frame.closedNow && name != frame.nameBefore)) && !name.empty() && !readOnly) {
        if (isTarget) {
            TargetEntry& t = tab.targetList().targets()[tab.rowMarks().curveEditorTarget()];
            const bool taken =
                std::any_of(tab.targetList().targets().begin(), tab.targetList().targets().end(),
                            [&](const TargetEntry& other) { return &other != &t && other.name == name; });
            // Target names must stay unique here because they are also used to find a target. A
            // clash puts the old name back into the buffer.
            if (taken) {
                widgets::fillRenameBuffer(editor.name, t.name);
            } else if (name != t.name) {
                // The key can change with the name, so the question whether this target is the
                // compensation is settled before the rename and the stored key is written again
                // after it. Otherwise the selection would point to a key that no longer exists.
                const bool wasCompensation = tab.targetList().reviewerCompensationId() == targetKey(t);
                t.name = name;
                if (wasCompensation) tab.targetList().reviewerCompensationId() = targetKey(t);
                tab.markDirty();
            }
        } else {
            const std::int32_t edited = tab.rowMarks().curveEditorRow();
            const MeasurementRow& row = tab.rowList().measurements()[edited];
            if (row.measurement->name != name) {
                // Renaming works on a copy like other measurement edits, but skips the
                // replaceMeasurement helper of this file: the curve is the same, so its cached
                // levels stay valid.
                auto renamed = makeMeasurement(*row.measurement);
                renamed->name = name;
                tab.rowList().replaceMeasurement(static_cast<std::size_t>(edited), std::move(renamed));
                tab.markDirty();
            }
        }
    }
    if (r.tiltChanged || r.offsetChanged) {
        if (isTarget) {
            TargetEntry& t = tab.targetList().targets()[tab.rowMarks().curveEditorTarget()];
            t.tiltDbPerOct = r.tiltDbPerOct;
            t.offsetDb = r.offsetDb;
        } else {
            // Tilt and offset belong to the row and not to the measurement, so no copy is needed.
            // Levels cached for the attached row and the flat row's compensation source include
            // them and are dropped.
            MeasurementRow& row = tab.rowList().measurements()[tab.rowMarks().curveEditorRow()];
            row.tiltDbPerOct = r.tiltDbPerOct;
            row.offsetDb = r.offsetDb;
            if (tab.rowMarks().curveEditorRow() == tab.rowList().attachedMeasIdx()) {
                tab.graphView().attachedLevelsValid() = false;
                tab.graphView().curvesDirty() = true;
            }
            if (tab.rowMarks().curveEditorRow() == tab.rowList().flatMeasurementIdx())
                tab.targetList().compensationSource() = nullptr;
        }
        markChanged(tab);
    }
    if (r.colorChanged && !isTarget) {
        tab.rowList().measurements()[tab.rowMarks().curveEditorRow()].colorRgba = r.color;
        markChanged(tab);
    }
    // Undoes the shift by one made for the labels: choice 0 is stored as -1 for global, choice 3
    // as option 2.
    if (r.smoothingChanged && !isTarget) {
        tab.rowList().measurements()[tab.rowMarks().curveEditorRow()].smoothingIdx =
            r.smoothingIndex == 0 ? -1 : clampSmoothingIndex(r.smoothingIndex - 1);
        markChanged(tab);
    }
    if (r.sourceChanged && r.sourceIndex >= 0 && static_cast<std::size_t>(r.sourceIndex) < frame.sources.size() &&
        !isTarget && registry) {
        const MeasurementRow& row = tab.rowList().measurements()[tab.rowMarks().curveEditorRow()];
        auto changed = makeMeasurement(*row.measurement);
        // The fallback rig is read from the old measurement, so a source whose rig the registry
        // does not give can keep the coupler the row had.
        const RigFamily fallback = baseRigFamily(measurementRigFamily(*row.measurement, *registry));
        changed->assignSource(*registry, frame.sources[r.sourceIndex].url, fallback);
        replaceMeasurement(tab, tab.rowMarks().curveEditorRow(), std::move(changed), registry);
    }
    if (r.sourceChanged && r.sourceIndex >= 0 && static_cast<std::size_t>(r.sourceIndex) < frame.sources.size() &&
        isTarget)
        assignTargetSource(tab, tab.rowMarks().curveEditorTarget(), frame.sources[r.sourceIndex].url);
    // The choice is added to the first rig command, so choice 2 sends `kTargetRigCommand` + 2. The
    // clamp keeps the sum within the three rig commands.
    if (r.couplerChanged && isTarget)
        applyReviewerTargetMetadataCommand(tab, tab.rowMarks().curveEditorTarget(),
                                           kTargetRigCommand + static_cast<std::uint32_t>(std::clamp(r.coupler, 0, 2)));
    if (r.couplerChanged && !isTarget) {
        // The cast relies on the first three RigFamily values having the popup's order. Choosing 0
        // empties the rig text and clears `ownCoupler`, so the measurement no longer states a
        // coupler itself.
        const auto rig = static_cast<RigFamily>(std::clamp(r.coupler, 0, 2));
        auto changed = makeMeasurement(*tab.rowList().measurements()[tab.rowMarks().curveEditorRow()].measurement);
        changed->rig = rig == RigFamily::Unknown ? std::string() : rigName(rig);
        changed->ownCoupler = rig != RigFamily::Unknown;
        replaceMeasurement(tab, tab.rowMarks().curveEditorRow(), std::move(changed), registry);
    }
    if (r.duplicate && !isTarget) {
        tab.rowMarks().curveEditorOpen() = false;
        equalizer::duplicateMeasurements(tab, {tab.rowMarks().curveEditorRow()});
        return;
    }
    if (r.addTemporaryTarget) {
        EqualizerTab* owner = &tab;
        // The menu answers on a later frame, when rows may have moved: the row is found again by
        // its identity, and nothing is sent when it is gone.
        const std::string key =
            isTarget ? targetKey(tab.targetList().targets()[tab.rowMarks().curveEditorTarget()]) : std::string();
        // Holding the pointer keeps the measurement alive, so its address cannot be reused and
        // matched by mistake. An edit that replaces the measurement meanwhile also ends the match,
        // and then nothing is sent.
        const std::shared_ptr<Measurement> held =
            isTarget ? nullptr : tab.rowList().measurements()[tab.rowMarks().curveEditorRow()].measurement;
        editor.temporaryTargets.chooseProfile([owner, key, held, isTarget](const std::string& profileId) {
            if (profileId.empty()) return;
            auto& menu = owner->graphUi().editor.temporaryTargets;
            std::int32_t row = -1;
            if (isTarget) {
                for (std::size_t i = 0; i < owner->targetList().targets().size() && row < 0; ++i)
                    if (targetKey(owner->targetList().targets()[i]) == key) row = static_cast<std::int32_t>(i);
            } else {
                for (std::size_t i = 0; i < owner->rowList().measurements().size() && row < 0; ++i)
                    if (owner->rowList().measurements()[i].measurement == held) row = static_cast<std::int32_t>(i);
            }
            // The curve is built only now, so it includes tilt and offset changes made while the
            // menu was open.
            if (row >= 0 && menu.addTarget) menu.addTarget(profileId, comparisonTargetFor(*owner, row, isTarget));
        });
    }
    if (r.exportAs) {
        if (isTarget)
            exportTargetAs(tab, tab.rowMarks().curveEditorTarget());
        else
            equalizer::exportMeasurement(tab, tab.rowMarks().curveEditorRow());
    }
    if (r.bake) {
        if (isTarget)
            bakeTarget(tab, tab.rowMarks().curveEditorTarget());
        else
            equalizer::bakeMeasurement(tab, tab.rowMarks().curveEditorRow());
        return;
    }
    if (r.deleteRequested) {
        if (isTarget) {
            if (!tab.targetList().targets()[tab.rowMarks().curveEditorTarget()].stock) {
                tab.targetList().targets().erase(tab.targetList().targets().begin() +
                                                 tab.rowMarks().curveEditorTarget());
                tab.rowMarks().curveEditorOpen() = false;
                tab.rowMarks().curveEditorTarget() = -1;
                tab.graphView().curvesDirty() = true;
                tab.markDirty();
            }
        } else {
            // The index is saved before the mark is reset, and the editor is closed before the
            // deletion, so no later frame edits the row that moves into this place.
            const std::int32_t row = tab.rowMarks().curveEditorRow();
            tab.rowMarks().curveEditorOpen() = false;
            tab.rowMarks().curveEditorRow() = -1;
            equalizer::deleteMeasurements(tab, {row}, true);
            return;
        }
    }
    if (r.moreOptions) {
        tab.rowMarks().curveEditorOpen() = false;
        if (isTarget)
            showTargetMenu(tab, tab.rowMarks().curveEditorTarget());
        else
            openRowMenu(tab, tab.rowMarks().curveEditorRow());
    }
}

std::int32_t makeCustomTarget(EqualizerTab& tab, std::int32_t target, float tilt, float offset, bool baked) {
    // This reference stays valid to the end because only the measurement list grows, not the
    // target list.
    const TargetEntry& t = tab.targetList().targets()[target];
    const std::string base = t.name + (baked ? " Baked" : " Custom");
    const auto taken = [&](const std::string& name) {
        return std::any_of(tab.rowList().measurements().begin(), tab.rowList().measurements().end(),
                           [&](const MeasurementRow& row) { return row.measurement && row.measurement->name == name; });
    };
    std::string name = base;
    // The first free number is used: with "Studio Custom" and "Studio Custom 2" taken, the copy
    // becomes "Studio Custom 3". Only measurement names are compared, as the copy goes into that
    // list.
    for (int n = 2; taken(name); ++n) name = base + " " + std::to_string(n);

    auto m = makeMeasurement();
    m->name = name;
    m->id = makeTimestampedId("custom-target");
    m->sourceId = "Custom target";
    m->frequencies = t.freqsHz;
    // The adjustment goes either into the levels or onto the row, never both. Baked copies
    // therefore get a row tilt and offset of 0 below; keeping them would apply the adjustment
    // twice.
    m->levelsDb = baked ? applyTiltOffset(t.freqsHz, t.levels, tilt, offset) : t.levels;
    takeTargetSource(*m, t);
    freezeOrMarkAuthored(*m);

    MeasurementRow row;
    row.measurement = std::move(m);
    row.generated = true;
    row.protectedGenerated = true;
    row.tiltDbPerOct = baked ? 0.0f : tilt;
    row.offsetDb = baked ? 0.0f : offset;
    tab.rowList().measurements().push_back(std::move(row));
    tab.markDirty();
    return static_cast<std::int32_t>(tab.rowList().measurements().size()) - 1;
}

void bakeTarget(EqualizerTab& tab, std::int32_t target) {
    if (!validTarget(tab, target)) return;
    if (tab.targetList().targets()[target].stock) {
        const TargetEntry& t = tab.targetList().targets()[target];
        makeCustomTarget(tab, target, t.tiltDbPerOct, t.offsetDb, true);
        return;
    }
    TargetEntry& t = tab.targetList().targets()[target];
    // Worked out before any field of the target changes, because both branches below need the
    // curve as it was with its tilt and offset.
    const std::vector<float> adjusted = applyTiltOffset(t.freqsHz, t.levels, t.tiltDbPerOct, t.offsetDb);
    Measurement m;
    m.frequencies = t.freqsHz;
    m.levelsDb = adjusted;
    takeTargetSource(m, t);
    // The temporary measurement serves to find out whether the adjustment can be frozen. Only then
    // does the target remain eligible for source conversion.
    if (t.calibrationEligible && freezeSourceAdjustment(m)) {
        // The adjustment is kept as a frozen source adjustment and the conversion is redone on top of it.
        const ReviewerTarget authored = equalizer::toReviewerTarget(t, true);
        t.levels = authored.spl;
        t.lowerDb = authored.lowerDb;
        t.upperDb = authored.upperDb;
        t.sourceAdjustmentDb = m.sourceAdjustmentDb;
    } else {
        // Here the adjusted curve becomes the target's own and follows no source any more, so
        // leftovers of the source are cleared. Bounds are shifted along only if they have one
        // value per frequency; missing ones stay missing.
        t.levels = adjusted;
        t.sourceAdjustmentDb.clear();
        t.sourceNativeRightDb.clear();
        if (t.lowerDb.size() == t.freqsHz.size())
            t.lowerDb = applyTiltOffset(t.freqsHz, t.lowerDb, t.tiltDbPerOct, t.offsetDb);
        if (t.upperDb.size() == t.freqsHz.size())
            t.upperDb = applyTiltOffset(t.freqsHz, t.upperDb, t.tiltDbPerOct, t.offsetDb);
        t.calibrationEligible = false;
    }
    // The saved originals and the prepared key belong to the curve before baking. They are reset
    // so that the refresh below starts from the new levels and does not bring the old ones back.
    t.converted = false;
    t.originalLevels.clear();
    t.originalLowerDb.clear();
    t.originalUpperDb.clear();
    t.preparedKey = 0;
    // Zeroed only after the bounds have used them. A 3 dB offset left here would be added again to
    // levels that already contain it.
    t.tiltDbPerOct = 0.0f;
    t.offsetDb = 0.0f;
    if (auto registry = SourceRegistryStore::instance().current())
        equalizer::refreshTargetConversions(tab, std::move(registry));
    tab.graphView().curvesDirty() = true;
    tab.markDirty();
}

std::optional<ExportedText> exportTargetFile(const EqualizerTab& tab, std::int32_t target) {
    if (!validTarget(tab, target)) return std::nullopt;
    const TargetEntry& t = tab.targetList().targets()[target];
    // The file is written from a temporary measurement with tilt and offset in its levels, so the
    // target itself stays unchanged.
    Measurement m;
    m.name = t.name;
    m.id = makeTimestampedId("export-target");
    m.sourceId = "Target";
    m.frequencies = t.freqsHz;
    m.levelsDb = applyTiltOffset(t.freqsHz, t.levels, t.tiltDbPerOct, t.offsetDb);
    takeTargetSource(m, t);
    freezeOrMarkAuthored(m);
    std::string fileName = DragDrop::sanitizeFileName(t.name, ".txt", "Target");
    return ExportedText{std::move(fileName), writeMeasurementText(m, false)};
}

void exportTargetAs(EqualizerTab& tab, std::int32_t target) {
    // Only one export chooser may be open at a time; a further request is ignored. Exceptions from
    // writing the text end up in the status line.
    if (!validTarget(tab, target) || tab.exports().chooserOpen()) return;
    try {
        auto file = exportTargetFile(tab, target);
        if (!file) return;
        equalizer::startExport(tab, {EqualizerTab::PendingExport::Kind::Target, std::move(*file)},
                               saveFileRequest("Target.txt", "Export Target", ExportFilter::Measurement));
    } catch (const std::exception& e) {
        tab.status.set(e.what());
    }
}

// A stale row gives an empty default result, not an error, so callers should check the row when
// that matters.
ComparisonTarget comparisonTargetFor(const EqualizerTab& tab, std::int32_t row, bool isTarget) {
    ComparisonTarget out;
    if (isTarget) {
        if (!validTarget(tab, row)) return out;
        const TargetEntry& t = tab.targetList().targets()[row];
        // This curve already contains the tilt and offset, so they must not be applied to its
        // levels again. The bounds come straight from the entry and still need them.
        const ResponseCurve curve = equalizer::adjustedTargetCurve(tab, row);
        Measurement& m = out.measurement;
        m.id = makeGeneratedId("target", curve.name);
        m.sourceId = "Equalizer Target";
        m.name = curve.name.empty() ? "Target" : curve.name;
        m.frequencies = curve.freqsHz;
        m.levelsDb = curve.spl;
        m.sourceUrl = t.sourceUrl;
        m.calibrationBypass = t.calibrationBypass;
        m.rig = rigName(t.rig);
        m.ownCoupler = true;
        m.category = deviceKindName(t.category);
        if (t.calibrationEligible) m.rawSpl = equalizer::toReviewerTarget(t, true).spl;
        m.calibrationEligible = t.calibrationEligible;
        m.rawSplRight = t.sourceNativeRightDb;
        m.driverType = t.sourceDriverType;
        freezeOrMarkAuthored(m);
        // Bounds are passed on only as a pair that fits the frequency grid; if either is missing,
        // both stay empty.
        if (t.lowerDb.size() == t.freqsHz.size() && t.upperDb.size() == t.freqsHz.size()) {
            out.lowerDb = applyTiltOffset(t.freqsHz, t.lowerDb, t.tiltDbPerOct, t.offsetDb);
            out.upperDb = applyTiltOffset(t.freqsHz, t.upperDb, t.tiltDbPerOct, t.offsetDb);
        }
        return out;
    }
    if (!validMeasurementRow(tab, row)) return out;
    const MeasurementRow& r = tab.rowList().measurements()[row];
    out.measurement = *r.measurement;
    out.measurement.levelsDb =
        applyTiltOffset(r.measurement->frequencies, r.measurement->levelsDb, r.tiltDbPerOct, r.offsetDb);
    if (!r.measurement->rightLevelsDb.empty())
        out.measurement.rightLevelsDb =
            applyTiltOffset(r.measurement->frequencies, r.measurement->rightLevelsDb, r.tiltDbPerOct, r.offsetDb);
    // An unadjusted row keeps its id and calibration. With a tilt or offset the curve is a
    // different one, so it gets an id derived from the old one and its adjustment is frozen or
    // marked as authored.
    if (r.offsetDb != 0.0f || r.tiltDbPerOct != 0.0f) {
        out.measurement.id = makeGeneratedId("adjusted", r.measurement->id);
        freezeOrMarkAuthored(out.measurement);
    }
    return out;
}

}  // namespace zemb::equalizer
