// The presets list's operations behind "+ New", the preset editor, Save As and the drag to
// other tabs: each works on the selected profile and writes it at once.
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "storage/timestamped_id.hpp"
#include "system_eq_presets/preset_text_format.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/model/text_exports.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "ui/theme_state.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"
#include "tabs/system_eq/model/profile_measurements.hpp"
#include "tabs/system_eq/model/preset_list.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"
#include "widgets/list_rows.hpp"

namespace zemb {

void system_eq::PresetList::createPreset() {
    const Profile* profile = tab.library().activeProfile();
    if (!profile) return;
    // The number comes from the count, so a profile with three presets proposes "Preset 4".
    const std::int32_t index = addPreset("Preset " + std::to_string(profile->presets.size() + 1));
    // Nothing was added, so there is nothing to rename, mark or save.
    if (index < 0) return;
    startPresetRename(index);
    // The save does not wait for the rename just started: the new preset is written under its
    // generated name first.
    tab.editMarks().markProfileEdited(true);
    tab.editMarks().saveActiveProfile(false);
}

void system_eq::PresetList::savePresetAs(std::int32_t index, const std::string& name) {
    Profile* profile = tab.library().activeProfile();
    if (!profile || index < 0 || index >= static_cast<std::int32_t>(profile->presets.size())) return;
    // This reference points into the presets vector. The push_back below may move the vector's
    // elements, so the source must not be used after it.
    Preset& source = profile->presets[static_cast<std::size_t>(index)];
    // The copy has to be taken before the source is put back, or the unsaved edits would be lost.
    // With a gain saved as 3 dB and edited to 5 dB, the copy gets 5 and the source returns to 3.
    Preset copy = source;
    // The edits go only into the copy: the source is left as it was last saved.
    if (index == profile->activePresetIndex && tab.editMarks().isPresetUnsaved(source)) {
        // Without a baseline there is nothing to go back to: the source keeps its edits and the
        // copy has them too.
        if (const Preset* baseline = tab.editMarks().savedBaseline(tab.presetKeyOf(source))) source = *baseline;
    }
    // Presets are looked up by id, as in resolvePresetDrag, where a shared id would find only the
    // first of the two.
    copy.id = makeTimestampedId("preset");
    copy.name = name.empty() ? copy.name + " Copy" : name;
    profile->presets.push_back(std::move(copy));
    // The appended copy is the last element: three presets become four and index 3 is active. This
    // must be set before the store is told below, as it is handed the whole profile.
    profile->activePresetIndex = static_cast<std::int32_t>(profile->presets.size()) - 1;
    if (tab.library().profileStore()) tab.library().profileStore()->setActivePresetFile(*profile);
    // The band index belonged to the preset edited before, so no band stays selected.
    tab.library().selectedBand() = -1;
    tab.curves().setCurvesDirty(true);
    tab.publisher().setPublishPending(true);
    tab.editMarks().saveActiveProfile(true);
}

// Goes through savePresetAs, so duplicating the active preset also moves its unsaved edits into
// the copy and puts the source back.
void system_eq::PresetList::duplicatePreset(std::int32_t index) {
    const Profile* profile = tab.library().activeProfile();
    if (!profile || index < 0 || index >= static_cast<std::int32_t>(profile->presets.size())) return;
    savePresetAs(index, profile->presets[static_cast<std::size_t>(index)].name + " Copy");
}

void system_eq::PresetList::openPresetEditor(std::int32_t index, float anchorX, float anchorY) {
    const Profile* profile = tab.library().activeProfile();
    if (!profile || index < 0 || index >= static_cast<std::int32_t>(profile->presets.size())) return;
    const Preset& preset = profile->presets[static_cast<std::size_t>(index)];
    // The whole state is reset first, so that nothing from a preset edited earlier stays in a
    // field not set below.
    tab.pageViews().presetEditor = {};
    tab.pageViews().presetEditor.open = true;
    tab.pageViews().presetEditor.justOpened = true;
    // The editor keeps ids, not the index or a pointer, because both of those can change meaning
    // when the lists change while it is open.
    tab.pageViews().presetEditor.profileId = profile->id;
    tab.pageViews().presetEditor.presetId = preset.id;
    tab.pageViews().presetEditor.anchorX = anchorX;
    tab.pageViews().presetEditor.anchorY = anchorY;
    widgets::fillRenameBuffer(tab.pageViews().presetEditor.name, preset.name);
    // The wheel starts at the row's first colour, the accent for a preset without one.
    const std::uint32_t accent = currentTheme().theme().accent;  // drawing order: red in the low byte
    // A colour of 0 counts as none. The accent has its bytes reversed to get RRGGBBAA: 0xFF3366CC
    // (red CC, green 66, blue 33, alpha FF) becomes 0xCC6633FF.
    const std::uint32_t rgba = preset.indicatorColorA != 0 ? preset.indicatorColorA
                                                  : ((accent & 0xFFu) << 24) | ((accent & 0xFF00u) << 8) |
                                                        ((accent >> 8) & 0xFF00u) | (accent >> 24);
    // The shifts 24, 16 and 8 pick red, green and blue; alpha is left out. A red of 0xCC is 204 /
    // 255 = 0.8.
    for (int c = 0; c < 3; ++c) tab.pageViews().presetEditor.colour[c] = static_cast<float>((rgba >> (24 - 8 * c)) & 0xFFu) / 255.0f;
}

void system_eq::PresetList::sendPresetToEqualizer(std::int32_t index) {
    const Profile* profile = tab.library().activeProfile();
    if (!profile || index < 0 || index >= static_cast<std::int32_t>(profile->presets.size())) return;
    // Tested before the measurement is built, which can mean reading a file and converting it.
    if (!tab.hooks().presetToEqualizer) return;
    std::shared_ptr<Measurement> measurement =
        tab.profileMeasurements().compensatedProfileMeasurement(tab.library().selectedProfile());
    if (!measurement) {
        tab.statusText.set("No profile measurement to send");
        return;
    }
    // The preset goes out as it stands in the list, with any edits not yet saved.
    tab.hooks().presetToEqualizer(std::move(measurement), profile->presets[static_cast<std::size_t>(index)]);
}

void system_eq::PresetList::sendWhiteLineToEqualizer(std::int32_t index) {
    if (!tab.hooks().curveToEqualizer) return;
    const ResponseCurve curve = tab.curves().whiteLineCurve(tab.library().selectedProfile(), index);
    // An empty curve is how a missing one shows here; nothing is sent and no message appears.
    if (!curve.freqsHz.empty() && !curve.spl.empty()) tab.hooks().curveToEqualizer(curve);
}

// Finds the profile and then the preset by the two ids packed into the item. On false,
// measurementOut is null and presetOut is untouched, because the preset is written only after
// everything else succeeded.
bool SystemEQTab::resolvePresetDrag(const DragDrop::DragItem& item, std::shared_ptr<Measurement>& measurementOut,
                                    Preset& presetOut) const {
    measurementOut.reset();
    if (item.type != DragDrop::ItemType::SystemPreset) return false;
    std::string profileId, presetId;
    if (!DragDrop::parseSystemPresetId(item.value, profileId, presetId)) return false;
    const auto profile = std::find_if(library().profiles().begin(), library().profiles().end(),
                                      [&](const Profile& candidate) { return candidate.id == profileId; });
    if (profile == library().profiles().end()) return false;
    const auto preset = std::find_if(profile->presets.begin(), profile->presets.end(),
                                     [&](const Preset& candidate) { return candidate.id == presetId; });
    if (preset == profile->presets.end()) return false;
    measurementOut = profileMeasurementsRole->compensatedProfileMeasurement(
        static_cast<std::int32_t>(profile - library().profiles().begin()));
    // A preset without a measurement for its profile does not count as resolved.
    if (!measurementOut) return false;
    presetOut = *preset;
    return true;
}

bool system_eq::PresetList::startPresetExport(const Preset& preset) {
    // The text is made now, before the user has chosen a file, so edits made while the dialog is
    // open do not reach the export.
    return tab.textExports().startTextExport(
        formatPresetText(preset, presetStorageOptions()), tab.safeExportFileName(preset.name) + ".txt", "Export Preset",
        "Equalizer APO (*.txt)", system_eq::TextExports::PendingExport::Kind::Preset);
}

}  // namespace zemb
