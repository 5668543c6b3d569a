/*
 * Keeps the tab's target rows in step with the published targets and the source registry, and
 * switches the target used as compensation. Both merges go the same way: find the row by id,
 * append a hidden one if there is none, copy the entry in if it differs, then erase rows whose id
 * is gone. Revisions remembered in the side tiles let an unchanged store skip its merge. Where the
 * compensation may be affected, compensationSource is reset to null, and refreshTargetCurves also
 * renews outdated measurements and target conversions.
 */
#include "tabs/equalizer/reviewer/reviewer_list.hpp"

#include <algorithm>
#include <span>
#include <unordered_set>

#include "calibration/published_targets.hpp"
#include "sources/source_registry_store.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/tiles/side_tiles_state.hpp"
#include "tabs/equalizer/graph/graph_panel.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/reviewer/target_conversion.hpp"

namespace zemb::equalizer {

namespace {

// Same length and every element equal (a NaN equals nothing).
bool sameValues(std::span<const float> a, std::span<const float> b) {
    // The lengths are compared too, so spans of different size are simply unequal. A curve that
    // holds a NaN never matches, and its row is copied afresh at each merge.
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// `keep` returns true for rows that stay, and these hold their order: dropping B from A, B, C
// leaves A, C and returns true. Rows behind a dropped one move up, so indexes and iterators taken
// earlier no longer fit.
template <typename Keep>
bool eraseRows(std::vector<TargetEntry>& targets, Keep keep) {
    const auto end = std::stable_partition(targets.begin(), targets.end(), keep);
    const bool removed = end != targets.end();
    targets.erase(end, targets.end());
    return removed;
}

// A new row mirroring a published or registry entry: built in, and hidden until asked for.
std::vector<TargetEntry>::iterator appendMirror(std::vector<TargetEntry>& targets, std::string TargetEntry::*idField,
                                                const std::string& id) {
    TargetEntry row;
    row.*idField = id;
    row.stock = true;
    row.visible = false;
    targets.push_back(std::move(row));
    return targets.end() - 1;
}

}  // namespace

void syncReviewerTargets(EqualizerTab& tab) { syncReviewerTargets(tab, PublishedTargetsStore::instance()); }
void refreshTargetCurves(EqualizerTab& tab) { refreshTargetCurves(tab, SourceRegistryStore::instance()); }

void syncReviewerTargets(EqualizerTab& tab, PublishedTargetsStore& store) {
    // The revision is read before the snapshot. Should the store move from 7 to 8 in between, the
    // newer content is recorded as 7 and the next call merges once more; the other order could
    // miss a change.
    const std::uint64_t revision = store.revision();
    if (revision == tab.sideTiles().publishedRevisionSeen) return;
    tab.sideTiles().publishedRevisionSeen = revision;
    const std::shared_ptr<const PublishedTargets> snapshot = store.current();
    const std::vector<PublishedTarget> none;
    // No snapshot counts as an empty list, so the erase below then removes each row that has a
    // publishedId.
    const std::vector<PublishedTarget>& published = snapshot ? snapshot->targets : none;

    std::vector<TargetEntry>& targets = tab.targetList().targets();
    const std::size_t lengthBefore = targets.size();
    bool changed = false;
    for (const PublishedTarget& p : published) {
        auto row =
            std::find_if(targets.begin(), targets.end(), [&](const TargetEntry& t) { return t.publishedId == p.id; });
        if (row == targets.end()) {
            // A local target of the same name becomes the published one.
            row = std::find_if(targets.begin(), targets.end(), [&](const TargetEntry& t) {
                return !t.stock && t.reviewerId.empty() && t.publishedId.empty() && t.name == p.name;
            });
            if (row != targets.end()) {
                row->publishedId = p.id;
                row->stock = true;
                // The emptied name differs from the entry's name, so the comparison below fails
                // and the row is filled from the entry even if its curve already matches.
                row->name.clear();
                changed = true;
            }
        }
        if (row == targets.end()) row = appendMirror(targets, &TargetEntry::publishedId, p.id);
        // Compares the authored levels, since a converted row shows other values and would
        // otherwise look changed at each merge and lose its conversion.
        const bool current = row->name == p.name && row->rig == p.rig && row->category == p.category &&
                             sameValues(row->freqsHz, p.freqsHz) && sameValues(row->authoredLevels(), p.spl);
        if (current) continue;
        row->name = p.name;
        row->rig = p.rig;
        row->category = p.category;
        row->freqsHz = p.freqsHz;
        row->levels = p.spl;
        row->lowerDb.clear();
        row->upperDb.clear();
        // The levels are now the authored ones; left true, authoredLevels() would go on returning
        // the old originalLevels.
        row->converted = false;
        changed = true;
    }
    std::unordered_set<std::string> ids;
    for (const PublishedTarget& p : published) ids.insert(p.id);
    changed |=
        eraseRows(targets, [&](const TargetEntry& t) { return t.publishedId.empty() || ids.count(t.publishedId); });

    // The length also counts because an appended row whose default fields already equal the entry
    // does not set `changed`.
    if (changed || targets.size() != lengthBefore) {
        if (!tab.targetList().reviewerCompensationId().empty()) tab.targetList().compensationSource() = nullptr;
        refreshTargetCurves(tab);
    }
}

void refreshTargetCurves(EqualizerTab& tab, SourceRegistryStore& store) {
    const std::uint64_t revision = store.targetsRevision();
    std::shared_ptr<const SourceRegistryState> registry = store.current();
    if (!registry) registry = std::make_shared<const SourceRegistryState>();

    // Measurement rows prepared under an older registry get a freshly prepared copy.
    bool attachedChanged = false;
    // This check runs on each call, whatever the revision. The measurement is shared with row
    // copies and other tabs, so a copy is prepared and put in the row, and the other holders keep
    // theirs unchanged.
    for (std::size_t i = 0; i < tab.rowList().measurements().size(); ++i) {
        EqualizerTab::MeasurementRow& row = tab.rowList().measurements()[i];
        if (!row.measurement || row.measurement->preparationKey(*registry) == row.measurement->preparationKeyHash)
            continue;
        auto copy = makeMeasurement(*row.measurement);
        copy->prepareForRegistry(*registry);
        tab.rowList().replaceMeasurement(i, std::move(copy));
        if (static_cast<std::int32_t>(i) == tab.rowList().flatMeasurementIdx())
            tab.targetList().compensationSource() = nullptr;
        if (static_cast<std::int32_t>(i) == tab.rowList().attachedMeasIdx()) attachedChanged = true;
    }
    if (attachedChanged) {
        tab.graphView().attachedLevelsValid() = false;
        tab.graphView().curvesDirty() = true;
    }

    SideTilesState& seen = tab.sideTiles();
    // The flag makes the first merge happen even if the store's revision equals the initial value
    // of registryRevisionSeen.
    if (!seen.registryTargetsMerged || revision != seen.registryRevisionSeen) {
        seen.registryTargetsMerged = true;
        seen.registryRevisionSeen = revision;
        std::vector<TargetEntry>& targets = tab.targetList().targets();
        for (const ReviewerTarget& r : registry->targets) {
            auto row = std::find_if(targets.begin(), targets.end(),
                                    [&](const TargetEntry& t) { return t.reviewerId == r.id; });
            if (row == targets.end()) row = appendMirror(targets, &TargetEntry::reviewerId, r.id);
            const bool current = row->sourceUrl == r.sourceUrl && row->rig == r.rig && row->category == r.category &&
                                 sameValues(row->freqsHz, r.freqsHz) && sameValues(row->authoredLevels(), r.spl) &&
                                 sameValues(row->authoredLowerDb(), r.lowerDb) &&
                                 sameValues(row->authoredUpperDb(), r.upperDb);
            // Set ahead of the check so that a mere rename reaches the row without resetting its
            // curves or its conversion.
            row->name = r.name;
            if (current) continue;
            row->sourceUrl = r.sourceUrl;
            row->rig = r.rig;
            row->category = r.category;
            row->freqsHz = r.freqsHz;
            row->lowerDb = r.lowerDb;
            row->upperDb = r.upperDb;
            row->levels = r.spl;
            row->converted = false;
            // A conversion still queued for the old curves would bring them back: it goes stale.
            row->pendingTicket = 0;
        }
        std::unordered_set<std::string> ids;
        for (const ReviewerTarget& r : registry->targets) ids.insert(r.id);
        eraseRows(targets, [&](const TargetEntry& t) { return t.reviewerId.empty() || ids.count(t.reviewerId); });
        if (!tab.targetList().reviewerCompensationId().empty()) tab.targetList().compensationSource() = nullptr;
    }

    // A conversion of the compensation row changes what every curve is drawn against.
    const std::int32_t compensation = equalizer::findCompensationTarget(tab);
    // Worked out before refreshTargetConversions, which may change the very fields read here. It
    // is true when a compensation row exists and is not yet converted under its present key; with
    // no such row, a negative index, it is false.
    const bool compensationConverted =
        compensation >= 0 && !(tab.targetList().targets()[compensation].converted &&
                               tab.targetList().targets()[compensation].preparedKey ==
                                   equalizer::preparationKey(tab.targetList().targets()[compensation], *registry));
    equalizer::refreshTargetConversions(tab, registry);
    if (compensationConverted) tab.targetList().compensationSource() = nullptr;
}

// This follows revision(), while refreshTargetCurves compares targetsRevision(). A registry change
// that leaves the latter alone therefore still rechecks measurements and conversions but skips the
// target merge.
void followTargetSources(EqualizerTab& tab) {
    const std::uint64_t revision = SourceRegistryStore::instance().revision();
    if (revision != tab.sideTiles().registryRevisionFollowed) {
        tab.sideTiles().registryRevisionFollowed = revision;
        refreshTargetCurves(tab);
    }
    syncReviewerTargets(tab);
}

// Choosing the row that already compensates turns compensation off: for the flat row the id
// becomes "target:Flat" on the first call and empty on the second. An index outside the list does
// nothing.
void toggleTargetCompensation(EqualizerTab& tab, std::int32_t row) {
    if (row < 0 || static_cast<std::size_t>(row) >= tab.targetList().targets().size()) return;
    equalizer::prepareTarget(tab, row);
    const std::string key = targetKey(tab.targetList().targets()[row]);
    tab.targetList().reviewerCompensationId() = tab.targetList().reviewerCompensationId() == key ? std::string() : key;
    // A compensation target and a flat reference row exclude each other.
    tab.rowList().flatMeasurementIdx() = -1;
    // Reset before updateCompensationCurve, so that the update does not find the previous source
    // still in place.
    tab.targetList().compensationSource() = nullptr;
    updateCompensationCurve(tab, true);  // every curve glides to the new compensation
    tab.graphView().curvesDirty() = true;
    tab.markDirty();
    tab.frameHooks().requestFrameAfter(0.0);
}

}  // namespace zemb::equalizer
