// A profile's channel corrections: choosing the active one, creating, duplicating, deleting,
// swapping its channels, fitting its preamp below 0 dB, renaming and exporting it as an Equalizer
// APO channel configuration. UI thread.
#include <algorithm>
#include <cstdio>

#include "autoeq/curve_math.hpp"
#include "graph/headroom.hpp"
#include "system_eq_presets/preset_text_format.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/model/text_exports.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/model/correction_list.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"
#include "tabs/system_eq/state/selection_change.hpp"
#include "widgets/list_rows.hpp"

namespace zemb {

// Gives null for any index outside the list, including the -1 that stands for none, so callers
// need no range check. The pointer leads into the vector and must not be used after a correction
// is added or erased.
ChannelCorrection* system_eq::CorrectionList::correctionAt(std::int32_t index) {
    Profile* profile = tab.library().activeProfile();
    if (!profile || index < 0 || index >= static_cast<std::int32_t>(profile->channelCorrections.size())) return nullptr;
    return &profile->channelCorrections[static_cast<std::size_t>(index)];
}

// Shared end of the operations that change bands, preamp or the list. The band selection is
// dropped because its index may no longer fit the bands shown. The edit is marked before the save
// that is meant to write it.
void system_eq::CorrectionList::correctionChanged() {
    tab.library().selectedBand() = -1;
    tab.pageViews().graphDragging = false;
    tab.curves().setCurvesDirty(true);
    tab.publisher().setPublishPending(true);
    tab.editMarks().markProfileEdited(true);
    tab.editMarks().saveActiveProfile(true);
}

// Keeps the profile's stored index and the page's selection equal. It marks the edit but does not
// save, so callers that want the write at once call saveActiveProfile themselves.
void system_eq::CorrectionList::selectCorrection(std::int32_t index) {
    if (!correctionAt(index)) return;
    tab.library().activeProfile()->activeCorrectionIndex = index;
    tab.library().selectedCorrection() = index;
    tab.selectionChanged(SelectionChange::Correction);
    tab.editMarks().markProfileEdited(true);
}

void system_eq::CorrectionList::editCorrectionSide(std::int32_t index, std::int32_t side) {
    if (!correctionAt(index)) return;
    // Both indices are compared, so a selection that differs from the active correction is brought
    // back in line before a side is edited.
    if (tab.library().selectedCorrection() != index || tab.library().activeProfile()->activeCorrectionIndex != index)
        selectCorrection(index);
    // With side 0 being edited, a click on 0 gives -1 and a click on 1 gives 1.
    tab.library().correctionSide() =
        tab.library().correctionSide() == side ? -1 : side;  // a second click goes back to the preset
    // The selected band was an index into the list edited before, and a drag begun there must not
    // carry on in the new one.
    tab.library().selectedBand() = -1;
    tab.pageViews().graphDragging = false;
    tab.curves().setCurvesDirty(true);
}

void system_eq::CorrectionList::createCorrection() {
    Profile* profile = tab.library().activeProfile();
    if (!profile) return;
    ChannelCorrection correction;
    // The number is the count before the push plus one, so an empty list starts with "Correction
    // 1". It is only a label; corrections are addressed by index.
    correction.name = "Correction " + std::to_string(profile->channelCorrections.size() + 1);
    profile->channelCorrections.push_back(std::move(correction));
    const auto index = static_cast<std::int32_t>(profile->channelCorrections.size()) - 1;
    selectCorrection(index);
    tab.pageViews().expandedCorrection = index;
}

void system_eq::CorrectionList::duplicateCorrection(std::int32_t index, bool rename) {
    const ChannelCorrection* source = correctionAt(index);
    if (!source) return;
    // A full copy is taken before push_back, which may move the vector's elements and leave source
    // dangling.
    ChannelCorrection copy = *source;
    copy.name += " Copy";
    Profile* profile = tab.library().activeProfile();
    profile->channelCorrections.push_back(std::move(copy));
    const auto added = static_cast<std::int32_t>(profile->channelCorrections.size()) - 1;
    selectCorrection(added);
    tab.pageViews().expandedCorrection = added;
    // The save below stores the " Copy" name even while the editor is open; commitCorrectionRename
    // saves again with the typed one.
    if (rename) startCorrectionRename(added);
    tab.editMarks().saveActiveProfile(true);
}

// The active, expanded and renaming indices all refer to positions in the list. After the erase,
// each one above the deleted position moves down by one, so that it stays on the same correction.
void system_eq::CorrectionList::deleteCorrection(std::int32_t index) {
    if (!correctionAt(index)) return;
    Profile& profile = *tab.library().activeProfile();
    profile.channelCorrections.erase(profile.channelCorrections.begin() + index);
    const auto count = static_cast<std::int32_t>(profile.channelCorrections.size());
    if (count == 0) {
        // -1 means none in all four places, and for the side it means that the preset is edited.
        profile.activeCorrectionIndex = tab.library().selectedCorrection() = tab.library().correctionSide() =
            tab.pageViews().expandedCorrection = -1;
    } else {
        if (profile.activeCorrectionIndex == index) {
            // The next correction takes the deleted one's place, or the new last one if there is
            // no next. Deleting active index 3 of four leaves a count of 3 and gives min(3, 2) =
            // 2.
            profile.activeCorrectionIndex = std::min(index, count - 1);
            tab.library().correctionSide() = -1;
        } else if (profile.activeCorrectionIndex > index) {
            // With index 3 active, deleting 1 makes the same correction number 2. The side being
            // edited is kept, since its bands are still there.
            --profile.activeCorrectionIndex;
        }
        tab.library().selectedCorrection() = profile.activeCorrectionIndex;
        // If the deleted row was the expanded one, the active correction is expanded in its place.
        if (tab.pageViews().expandedCorrection == index)
            tab.pageViews().expandedCorrection = profile.activeCorrectionIndex;
        else if (tab.pageViews().expandedCorrection > index)
            --tab.pageViews().expandedCorrection;
    }
    // A rename of the deleted correction ends without a commit. Any other rename follows its
    // correction, or the typed name would go to a neighbour.
    if (tab.pageViews().renamingCorrection == index)
        tab.pageViews().renamingCorrection = -1;
    else if (tab.pageViews().renamingCorrection > index)
        --tab.pageViews().renamingCorrection;
    correctionChanged();
}

void system_eq::CorrectionList::swapCorrectionChannels(std::int32_t index) {
    ChannelCorrection* correction = correctionAt(index);
    if (!correction) return;
    // Only the bands change places; the name and the preamp belong to the correction as a whole.
    std::swap(correction->leftBands, correction->rightBands);
    // The same bands stay under the cursor.
    if (index == tab.library().activeProfile()->activeCorrectionIndex &&
        (tab.library().correctionSide() == 0 || tab.library().correctionSide() == 1))
        tab.library().correctionSide() = 1 - tab.library().correctionSide();
    correctionChanged();
}

// One preamp serves both sides, so it is taken from the higher response at each frequency. If left
// peaks at 3 dB and right at 5 dB elsewhere, the combined curve peaks at 5 and the preamp has to
// make room for that.
void system_eq::CorrectionList::optimizeCorrectionPreamp(std::int32_t index) {
    ChannelCorrection* correction = correctionAt(index);
    if (!correction) return;
    // Without grid points there is no response to measure, so no preamp is applied.
    if (tab.curves().frequencyGrid().empty()) {
        correction->preamp = 0.0f;
    } else {
        std::vector<float> louder = bandsResponseDb(correction->leftBands, tab.curves().frequencyGrid(), 48000.0);
        const std::vector<float> right = bandsResponseDb(correction->rightBands, tab.curves().frequencyGrid(), 48000.0);
        for (std::size_t i = 0; i < louder.size() && i < right.size(); ++i) louder[i] = std::max(louder[i], right[i]);
        correction->preamp = autoPreampDb(louder, 0.0f);
    }
    correctionChanged();
}

void system_eq::CorrectionList::startCorrectionRename(std::int32_t index) {
    const ChannelCorrection* correction = correctionAt(index);
    if (!correction) return;
    tab.pageViews().renamingPreset = -1;  // the sidebar's inline editors share one buffer
    tab.pageViews().renamingProfile = -1;
    // The position is kept, not a pointer, so the rename can outlast changes to the list;
    // deleteCorrection adjusts it.
    tab.pageViews().renamingCorrection = index;
    tab.pageViews().renameFocusPending = true;
    widgets::fillRenameBuffer(tab.pageViews().renameBuffer, correction->name);
}

void system_eq::CorrectionList::commitCorrectionRename() {
    ChannelCorrection* correction = correctionAt(tab.pageViews().renamingCorrection);
    // Cleared after the lookup that needs it and before the null test, so the editor closes even
    // when its correction is gone.
    tab.pageViews().renamingCorrection = -1;
    if (!correction) return;
    // An emptied name keeps the old one; the profile is written either way.
    if (tab.pageViews().renameBuffer[0] != '\0') correction->name = tab.pageViews().renameBuffer;
    // A new name alters neither curves nor sound, so correctionChanged is not called and the band
    // selection stays.
    tab.editMarks().markProfileEdited(true);
    tab.editMarks().saveActiveProfile(true);
}

std::string system_eq::CorrectionList::correctionExportText(std::int32_t index) {
    const ChannelCorrection* correction = correctionAt(index);
    if (!correction) return {};
    return formatEqualizerApoChannelConfig(*correction, presetStorageOptions());
}

bool system_eq::CorrectionList::startCorrectionExport(std::int32_t index) {
    const ChannelCorrection* correction = correctionAt(index);
    if (!correction) return false;
    // The text is built now, so edits made after this call are not in the export.
    return tab.textExports().startTextExport(correctionExportText(index), tab.safeExportFileName(correction->name) + ".txt",
                                            "Export Channel Correction", "Equalizer APO (*.txt)",
                                            system_eq::TextExports::PendingExport::Kind::Correction);
}

}  // namespace zemb

namespace zemb {

// Takes an id, so it also reaches profiles that are not selected. Like generateChannelCorrection
// it appends, activates and saves, and takes both changes back if the save fails.
bool SystemEQTab::addChannelCorrectionToProfile(const std::string& profileId, const ChannelCorrection& correction) {
    const auto found = std::find_if(library().profiles().begin(), library().profiles().end(),
                                    [&](const Profile& profile) { return profile.id == profileId; });
    if (found == library().profiles().end()) return false;
    const std::int32_t previousActive = found->activeCorrectionIndex;
    found->channelCorrections.push_back(correction);
    found->activeCorrectionIndex = static_cast<std::int32_t>(found->channelCorrections.size()) - 1;
    if (!editMarksRole->savePreset(profileId, {})) {
        // savePreset may have found the profile again; look it up by id before undoing.
        for (Profile& profile : library().profiles()) {
            if (profile.id != profileId) continue;
            profile.channelCorrections.pop_back();
            profile.activeCorrectionIndex = previousActive;
        }
        reportImportFeedback(2, "Could not save the channel correction.");
        return false;
    }
    // Other profiles need no refresh. selectCorrection marks an edit, so the written mark follows
    // it.
    if (profileId == library().selectedProfileId() && library().activeProfile()) {
        correctionListRole->selectCorrection(library().activeProfile()->activeCorrectionIndex);
        editMarksRole->markProfileWritten();  // just written
        publisherRole->setPublishPending(true);
        curvesRole->setCurvesDirty(true);
    }
    return true;
}

}  // namespace zemb
