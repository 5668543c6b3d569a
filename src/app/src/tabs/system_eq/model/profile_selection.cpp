/*
 * Keeps the chosen profile and preset in step with the views, curves, publisher and files on disk.
 * Selecting sets an index and then runs selectionChanged, which passes the change on and leaves a
 * publish request for later. PresetList edits the active profile through the tab, so adding a
 * preset ends in selectPreset, while a switch away from unsaved edits waits in pendingSwitch for
 * answerPresetSwitch. Renames come in start and commit pairs around one shared text buffer.
 * Profiles and presets sit in vectors, so pointers into them hold only until the list grows or
 * shrinks.
 */
#include <cstdio>
#include <algorithm>

#include "logging/logger.hpp"
#include "storage/timestamped_id.hpp"
#include "system_eq_presets/profile_folders.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/model/preset_list.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"
#include "tabs/system_eq/state/preset_content.hpp"
#include "tabs/system_eq/state/selection_change.hpp"
#include "widgets/list_rows.hpp"

namespace zemb {

void SystemEQTab::selectProfile(std::int32_t index, bool saveFirst) {
    if (index < 0 || index >= static_cast<std::int32_t>(library().profiles().size())) return;
    // Edits are settled before the index moves, because saveActiveProfile and activeProfile both
    // work on whichever profile is selected now. Without saveFirst, the old profile is written
    // only if it is marked dirty.
    if (saveFirst) {
        editMarksRole->saveActiveProfile(false);
    } else if (const Profile* old = library().activeProfile(); old && editMarksRole->profileDirty()) {
        editMarksRole->savePreset(old->id, {});
        editMarksRole->markProfileWritten();
    }
    library().selectedProfile() = index;
    selectionChanged(system_eq::SelectionChange::Profile);
    // Written last, so that layout.json records the selection after every role has taken it in.
    saveLayout();
}

void SystemEQTab::selectionChanged(system_eq::SelectionChange change) {
    // The library goes first: the next line reads selectedCorrection, which must be the value that
    // holds after the library has handled the change.
    library().selectionChanged(change);
    pageViewsRole->selectionChanged(change, library().selectedCorrection());
    curvesRole->selectionChanged(change);
    publisherRole->setPublishPending(true);
}

void SystemEQTab::selectPreset(std::int32_t index) {
    Profile* profile = library().activeProfile();
    if (!profile || index < 0 || index >= static_cast<std::int32_t>(profile->presets.size())) return;
    // Compared before the assignment below. Choosing the active preset again still refreshes views
    // and curves, but does not touch the store.
    const bool changed = profile->activePresetIndex != index;
    profile->activePresetIndex = index;
    selectionChanged(system_eq::SelectionChange::Preset);
    if (changed && library().profileStore()) library().profileStore()->setActivePresetFile(*profile);
}

// Drops a ".txt" ending in any letter case, falls back to a fixed name when nothing is left, then
// counts up from 2 until no preset in the profile has the name. "Bass.TXT" becomes "Bass", or
// "Bass (2)" if "Bass" is taken, or "Bass (3)" if both are. The comparison with existing names is
// case-sensitive. A name of just ".txt" has four characters and is kept whole.
std::string system_eq::PresetList::uniquePresetName(const Profile& profile, std::string base) const {
    if (base.size() > 4) {
        std::string tail = base.substr(base.size() - 4);
        // The unsigned char parameter matters: std::tolower is undefined for negative values,
        // which bytes of a UTF-8 name can be where char is signed.
        std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (tail == ".txt") base.resize(base.size() - 4);
    }
    if (base.empty()) base = "AutoEQ";
    const auto taken = [&](const std::string& name) {
        return std::any_of(profile.presets.begin(), profile.presets.end(),
                           [&](const Preset& preset) { return preset.name == name; });
    };
    if (!taken(base)) return base;
    for (int n = 2;; ++n) {
        std::string candidate = base + " (" + std::to_string(n) + ")";
        if (!taken(candidate)) return candidate;
    }
}

// Returns the index of the new profile, or -1 without a store or when the write fails. On success
// the new profile is selected and its name is open for editing.
std::int32_t SystemEQTab::createProfile(const std::string& name) {
    if (!library().profileStore()) return -1;
    // Ten colour pairs (RRGGBBAA), taken in turn by the number of profiles already there.
    static constexpr std::uint32_t kColourPairs[10][2] = {
        {0x6E286EFFu, 0x321037FFu}, {0x966E1EFFu, 0x46320CFFu}, {0x286E6EFFu, 0x0F3232FFu},
        {0x783C28FFu, 0x371910FFu}, {0x96461EFFu, 0x46200CFFu}, {0x503282FFu, 0x23143CFFu},
        {0x28643CFFu, 0x102D1AFFu}, {0x6E283CFFu, 0x32101AFFu}, {0x284682FFu, 0x101E3CFFu},
        {0x5A5A28FFu, 0x282810FFu}};
    Profile profile;
    profile.id = makeTimestampedId("profile");
    // The number names a new profile even when another one already has that name.
    profile.name = name.empty() ? "Profile " + std::to_string(library().profiles().size() + 1) : name;
    // With 12 profiles present, 12 % 10 = 2 picks the third pair, and an unnamed profile is called
    // "Profile 13".
    profile.thumbnailColorA = kColourPairs[library().profiles().size() % 10][0];
    profile.thumbnailColorB = kColourPairs[library().profiles().size() % 10][1];
    Preset preset;
    preset.id = makeTimestampedId("preset");
    preset.name = "Default";
    profile.presets.push_back(std::move(preset));
    profile.activePresetIndex = 0;
    // The profile reaches the disk before it joins the list, so a failed write leaves the list and
    // the selection as they were.
    if (!library().profileStore()->saveProfile(profile)) {
        statusText.set("Could not create the profile " + profile.name);
        return -1;
    }
    // The previous profile is still the active one here. It has to be saved before push_back,
    // which may move every profile in memory.
    editMarksRole->saveActiveProfile(false);
    library().profiles().push_back(std::move(profile));
    // The local profile has been moved from, so the saved state is taken from the list element.
    editMarksRole->rememberSavedPresets(library().profiles().back());
    const auto index = static_cast<std::int32_t>(library().profiles().size() - 1);
    // No save first: the profile being left was saved a few lines above.
    selectProfile(index, false);
    startProfileRename(index);
    return index;
}

void SystemEQTab::startProfileRename(std::int32_t index) {
    if (!library().isProfileIndex(index)) return;
    // Only one renaming index may be set at a time, since a second editor would show and commit
    // text typed for the first.
    pageViewsRole->renamingCorrection = -1;  // the sidebar's inline editors share one buffer
    pageViewsRole->renamingPreset = -1;
    pageViewsRole->renamingProfile = index;
    pageViewsRole->renameFocusPending = true;
    widgets::fillRenameBuffer(pageViewsRole->renameBuffer, library().profiles()[static_cast<std::size_t>(index)].name);
}

void SystemEQTab::commitProfileRename() {
    const std::int32_t index = pageViewsRole->renamingProfile;
    // Cleared before anything else, so the editor closes even when the name is rejected. An empty
    // buffer or an index no longer in the list keeps the old name.
    pageViewsRole->renamingProfile = -1;
    if (library().isProfileIndex(index) && pageViewsRole->renameBuffer[0] != '\0') {
        Profile& profile = library().profiles()[static_cast<std::size_t>(index)];
        profile.name = pageViewsRole->renameBuffer;
        // A rename that ends because another row was chosen is written with its own profile.
        if (index != library().selectedProfile() && library().profileStore())
            library().profileStore()->saveProfile(profile);
    }
    editMarksRole->markProfileEdited(true);
}

// Appends a copy of the given preset, or a default one, to the active profile and selects it. This
// method does not save the preset's content; addPresetToProfile does that itself. Returns -1 when
// no profile is active.
std::int32_t system_eq::PresetList::addPreset(const std::string& name, const Preset* from) {
    Profile* profile = tab.library().activeProfile();
    if (!profile) return -1;
    // Copied before push_back, because the source may be an element of the same vector and would
    // dangle if the vector reallocates. The copy gets its own id, as presets are looked up by it.
    Preset preset = from ? *from : Preset{};
    preset.id = makeTimestampedId("preset");
    preset.name = uniquePresetName(*profile, name);
    profile->presets.push_back(std::move(preset));
    const auto index = static_cast<std::int32_t>(profile->presets.size() - 1);
    tab.selectPreset(index);
    return index;
}

bool system_eq::PresetList::addPresetToProfile(const std::string& profileId, const Preset& preset, const std::string& name) {
    std::int32_t found = -1;
    for (std::size_t i = 0; i < tab.library().profiles().size(); ++i)
        if (tab.library().profiles()[i].id == profileId) found = static_cast<std::int32_t>(i);
    if (found < 0) return false;
    // addPreset works on the active profile only, so the target must be selected first. When it
    // already is, the selection is left alone.
    if (found != tab.library().selectedProfile()) tab.selectProfile(found, false);
    const std::int32_t index = addPreset(name.empty() ? "Sent Preset" : name, &preset);
    if (index < 0) return false;
    tab.editMarks().savePreset(profileId, tab.library().activeProfile()->presets[static_cast<std::size_t>(index)].id);
    return true;
}

// Stores a preset, and optionally its measurement, in the given profile or in a new one when the
// id is empty. The steps are not undone on failure: false from the measurement steps still leaves
// the preset in the profile.
bool SystemEQTab::storeIncomingPreset(const std::string& profileId, const Preset& preset, const std::string& name,
                                      const std::shared_ptr<Measurement>& measurement) {
    std::string id = profileId;
    if (id.empty()) {
        const std::string profileName = measurement ? measurement->name : std::string();
        if (createProfile(profileName) < 0) return false;
        id = library().activeProfile()->id;
    }
    if (!presetListRole->addPresetToProfile(id, preset, name)) return false;
    if (!measurement || !library().profileStore()) return true;
    Profile* profile = library().activeProfile();
    // The measurement must go to the profile that took the preset, so the active one is checked by
    // id again.
    if (!profile || profile->id != id) return false;
    if (!library().profileStore()->assignProfileMeasurement(*profile, *measurement)) return false;
    // The graph shows the measurement as a restart reads it back, so its Result is the
    // measurement plus the preset however the profile was reached.
    curvesRole->reloadProfileMeasurement();
    curvesRole->rebuildResponseCurves();
    return true;
}

bool system_eq::PresetList::deletePreset(std::int32_t index) {
    Profile* profile = tab.library().activeProfile();
    if (!profile || index < 0 || index >= static_cast<std::int32_t>(profile->presets.size())) return false;
    // The key is built while the preset still exists, since erase destroys the id it is made from.
    const std::string key = presetKey(profile->id, profile->presets[static_cast<std::size_t>(index)].id);
    profile->presets.erase(profile->presets.begin() + index);
    tab.editMarks().forgetPreset(key);
    // Keeps the same preset active where possible. With four presets and the third active (index
    // 2), deleting index 0 leaves three and moves the index to 1. Deleting the active one keeps
    // the index, which now means the next preset, or steps back if it was the last. An emptied
    // list gives -1.
    if (profile->activePresetIndex >= static_cast<std::int32_t>(profile->presets.size()))
        profile->activePresetIndex = static_cast<std::int32_t>(profile->presets.size()) - 1;
    else if (profile->activePresetIndex > index)
        --profile->activePresetIndex;
    tab.library().selectedBand() = -1;
    tab.curves().setCurvesDirty(true);
    tab.editMarks().markProfileEdited(true);
    tab.editMarks().saveActiveProfile(true);
    return true;
}

std::vector<std::pair<std::string, std::string>> system_eq::PresetList::targetProfileChoices() const {
    std::vector<std::pair<std::string, std::string>> choices;
    for (const Profile& profile : tab.library().profiles()) choices.emplace_back(profile.id, profile.name);
    return choices;
}

// Returns true only when the switch has to wait for an answer about unsaved edits. False covers a
// bad index, the preset already active and a switch made at once. The four coordinates are kept
// with the pending switch.
bool system_eq::PresetList::requestPresetSwitch(std::int32_t index, float x0, float y0, float x1, float y1) {
    const Preset* current = tab.library().activePreset();
    const Profile* profile = tab.library().activeProfile();
    if (!profile || index < 0 || index >= static_cast<std::int32_t>(profile->presets.size())) return false;
    // The active preset again: the band and the correction side being edited stay.
    if (index == profile->activePresetIndex) return false;
    if (current && tab.editMarks().isPresetUnsaved(*current)) {
        pendingSwitch = {index, true, x0, y0, x1, y1};
        return true;
    }
    switchPresetNow(index);
    return false;
}

void system_eq::PresetList::switchPresetNow(std::int32_t index) { tab.selectPreset(index); }

void system_eq::PresetList::answerPresetSwitch(SwitchAnswer answer) {
    // The request is copied and cleared before any return, so every answer, Cancel included, ends
    // the pending state.
    const std::int32_t index = pendingSwitch.index;
    pendingSwitch = {};
    const Profile* profile = tab.library().activeProfile();
    const Preset* current = tab.library().activePreset();
    if (!profile || !current || answer == SwitchAnswer::Cancel) return;
    if (answer == SwitchAnswer::Save) {
        // A failed write loses nothing: the edits stay in memory, marked unsaved, and the switch goes on.
        if (!tab.editMarks().savePreset(profile->id, current->id))
            logging::write(LogLevel::Error, "system-eq", "Could not save preset '" + current->name + "'");
    } else {
        discardPresetChanges(profile->id, current->id);
    }
    switchPresetNow(index);
}

// Puts the last saved content back into the preset, in whichever profile holds it, and clears its
// unsaved mark. Without a saved baseline it returns false and changes nothing.
bool system_eq::PresetList::discardPresetChanges(const std::string& profileId, const std::string& presetId) {
    const std::string key = presetKey(profileId, presetId);
    const Preset* baseline = tab.editMarks().savedBaseline(key);
    if (!baseline) return false;
    for (Profile& profile : tab.library().profiles()) {
        if (profile.id != profileId) continue;
        for (Preset& preset : profile.presets)
            if (preset.id == presetId) preset = *baseline;
    }
    // The mark is cleared by the key made at the start: answerPresetSwitch passes a reference to
    // the id inside the very preset overwritten above.
    tab.editMarks().clearUnsavedMark(key);
    tab.curves().setCurvesDirty(true);
    tab.publisher().setPublishPending(true);
    return true;
}

}  // namespace zemb

namespace zemb {

void system_eq::PresetList::startPresetRename(std::int32_t index) {
    const Profile* profile = tab.library().activeProfile();
    if (!profile || index < 0 || index >= static_cast<std::int32_t>(profile->presets.size())) return;
    tab.pageViews().renamingCorrection = -1;  // the sidebar's inline editors share one buffer
    tab.pageViews().renamingProfile = -1;
    tab.pageViews().renamingPreset = index;
    tab.pageViews().renameFocusPending = true;
    // The current name is the starting text, so committing without typing leaves it as it was,
    // provided it fits the buffer.
    widgets::fillRenameBuffer(tab.pageViews().renameBuffer, profile->presets[static_cast<std::size_t>(index)].name);
}

void system_eq::PresetList::commitPresetRename() {
    Profile* profile = tab.library().activeProfile();
    const std::int32_t index = tab.pageViews().renamingPreset;
    // Reset first, as in commitProfileRename, so the editor closes whether or not the name is
    // taken over.
    tab.pageViews().renamingPreset = -1;
    if (profile && index >= 0 && index < static_cast<std::int32_t>(profile->presets.size()) && tab.pageViews().renameBuffer[0] != '\0')
        profile->presets[static_cast<std::size_t>(index)].name = tab.pageViews().renameBuffer;
    tab.editMarks().markProfileEdited(true);
}

}  // namespace zemb
