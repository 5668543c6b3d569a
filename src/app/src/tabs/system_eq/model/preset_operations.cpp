// The presets list's operations behind "+ New", the preset editor, Save As and the drag to
// other tabs: each works on the selected profile and writes it at once.
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "storage/timestamped_id.hpp"
#include "system_eq_presets/preset_text_format.hpp"
#include "tabs/system_eq/model/text_exports.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "ui/theme_state.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"
#include "tabs/system_eq/model/profile_measurements.hpp"

namespace zemb {

void SystemEQTab::createPreset() {
    const Profile* profile = activeProfile();
    if (!profile) return;
    const std::int32_t index = addPreset("Preset " + std::to_string(profile->presets.size() + 1));
    if (index < 0) return;
    startPresetRename(index);
    markProfileEdited(true);
    saveActiveProfile(false);
}

void SystemEQTab::savePresetAs(std::int32_t index, const std::string& name) {
    Profile* profile = activeProfile();
    if (!profile || index < 0 || index >= static_cast<std::int32_t>(profile->presets.size())) return;
    Preset& source = profile->presets[static_cast<std::size_t>(index)];
    Preset copy = source;
    // The edits go only into the copy: the source is left as it was last saved.
    if (index == profile->activePresetIndex && isPresetUnsaved(source)) {
        const auto baseline = savedPresetBaselines.find(presetKeyOf(source));
        if (baseline != savedPresetBaselines.end()) source = baseline->second;
    }
    copy.id = makeTimestampedId("preset");
    copy.name = name.empty() ? copy.name + " Copy" : name;
    profile->presets.push_back(std::move(copy));
    profile->activePresetIndex = static_cast<std::int32_t>(profile->presets.size()) - 1;
    if (profileStore) profileStore->setActivePresetFile(*profile);
    selectedBand = -1;
    curvesDirty = true;
    publisherRole->setPublishPending(true);
    saveActiveProfile(true);
}

void SystemEQTab::duplicatePreset(std::int32_t index) {
    const Profile* profile = activeProfile();
    if (!profile || index < 0 || index >= static_cast<std::int32_t>(profile->presets.size())) return;
    savePresetAs(index, profile->presets[static_cast<std::size_t>(index)].name + " Copy");
}

void SystemEQTab::openPresetEditor(std::int32_t index, float anchorX, float anchorY) {
    const Profile* profile = activeProfile();
    if (!profile || index < 0 || index >= static_cast<std::int32_t>(profile->presets.size())) return;
    const Preset& preset = profile->presets[static_cast<std::size_t>(index)];
    pageViewsRole->presetEditor = {};
    pageViewsRole->presetEditor.open = true;
    pageViewsRole->presetEditor.justOpened = true;
    pageViewsRole->presetEditor.profileId = profile->id;
    pageViewsRole->presetEditor.presetId = preset.id;
    pageViewsRole->presetEditor.anchorX = anchorX;
    pageViewsRole->presetEditor.anchorY = anchorY;
    std::snprintf(pageViewsRole->presetEditor.name, sizeof pageViewsRole->presetEditor.name, "%s", preset.name.c_str());
    // The wheel starts at the row's first colour, the accent for a preset without one.
    const std::uint32_t accent = currentTheme().theme().accent;  // drawing order: red in the low byte
    const std::uint32_t rgba = preset.indicatorColorA != 0 ? preset.indicatorColorA
                                                  : ((accent & 0xFFu) << 24) | ((accent & 0xFF00u) << 8) |
                                                        ((accent >> 8) & 0xFF00u) | (accent >> 24);
    for (int c = 0; c < 3; ++c) pageViewsRole->presetEditor.colour[c] = static_cast<float>((rgba >> (24 - 8 * c)) & 0xFFu) / 255.0f;
}

void SystemEQTab::sendPresetToEqualizer(std::int32_t index) {
    const Profile* profile = activeProfile();
    if (!profile || index < 0 || index >= static_cast<std::int32_t>(profile->presets.size())) return;
    if (!hooksRole->presetToEqualizer) return;
    std::shared_ptr<Measurement> measurement = profileMeasurementsRole->compensatedProfileMeasurement(selectedProfile);
    if (!measurement) {
        statusText.set("No profile measurement to send");
        return;
    }
    hooksRole->presetToEqualizer(std::move(measurement), profile->presets[static_cast<std::size_t>(index)]);
}

void SystemEQTab::sendWhiteLineToEqualizer(std::int32_t index) {
    if (!hooksRole->curveToEqualizer) return;
    const ResponseCurve curve = whiteLineCurve(selectedProfile, index);
    if (!curve.freqsHz.empty() && !curve.spl.empty()) hooksRole->curveToEqualizer(curve);
}

bool SystemEQTab::resolvePresetDrag(const DragDrop::DragItem& item, std::shared_ptr<Measurement>& measurementOut,
                                    Preset& presetOut) const {
    measurementOut.reset();
    if (item.type != DragDrop::ItemType::SystemPreset) return false;
    std::string profileId, presetId;
    if (!DragDrop::parseSystemPresetId(item.value, profileId, presetId)) return false;
    const auto profile = std::find_if(profiles.begin(), profiles.end(),
                                      [&](const Profile& candidate) { return candidate.id == profileId; });
    if (profile == profiles.end()) return false;
    const auto preset = std::find_if(profile->presets.begin(), profile->presets.end(),
                                     [&](const Preset& candidate) { return candidate.id == presetId; });
    if (preset == profile->presets.end()) return false;
    measurementOut = profileMeasurementsRole->compensatedProfileMeasurement(static_cast<std::int32_t>(profile - profiles.begin()));
    if (!measurementOut) return false;
    presetOut = *preset;
    return true;
}

bool SystemEQTab::startPresetExport(const Preset& preset) {
    return textExportsRole->startTextExport(
        formatPresetText(preset, presetStorageOptions()), safeExportFileName(preset.name) + ".txt", "Export Preset",
        "Equalizer APO (*.txt)", system_eq::TextExports::PendingExport::Kind::Preset);
}

}  // namespace zemb
