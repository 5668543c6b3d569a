// A profile's channel corrections: choosing the active one, creating, duplicating, deleting,
// swapping its channels, fitting its preamp below 0 dB, renaming and exporting it as an Equalizer
// APO channel configuration. UI thread.
#include <algorithm>
#include <cstdio>

#include "autoeq/curve_math.hpp"
#include "graph/headroom.hpp"
#include "system_eq_presets/preset_text_format.hpp"
#include "tabs/system_eq/model/text_exports.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/views/page_views.hpp"

namespace zemb {

ChannelCorrection* SystemEQTab::correctionAt(std::int32_t index) {
    Profile* profile = activeProfile();
    if (!profile || index < 0 || index >= static_cast<std::int32_t>(profile->channelCorrections.size())) return nullptr;
    return &profile->channelCorrections[static_cast<std::size_t>(index)];
}

void SystemEQTab::correctionChanged() {
    selectedBand = -1;
    pageViewsRole->graphDragging = false;
    curvesDirty = true;
    publisherRole->setPublishPending(true);
    markProfileEdited(true);
    saveActiveProfile(true);
}

void SystemEQTab::selectCorrection(std::int32_t index) {
    if (!correctionAt(index)) return;
    activeProfile()->activeCorrectionIndex = index;
    selectedCorrection = index;
    selectedBand = -1;
    correctionSide = -1;
    pageViewsRole->hoveredBand = -1;
    auditionBand = -1;
    pageViewsRole->graphDragging = false;
    curvesDirty = true;
    publisherRole->setPublishPending(true);
    markProfileEdited(true);
}

void SystemEQTab::editCorrectionSide(std::int32_t index, std::int32_t side) {
    if (!correctionAt(index)) return;
    if (selectedCorrection != index || activeProfile()->activeCorrectionIndex != index) selectCorrection(index);
    correctionSide = correctionSide == side ? -1 : side;  // a second click goes back to the preset
    selectedBand = -1;
    pageViewsRole->graphDragging = false;
    curvesDirty = true;
}

void SystemEQTab::createCorrection() {
    Profile* profile = activeProfile();
    if (!profile) return;
    ChannelCorrection correction;
    correction.name = "Correction " + std::to_string(profile->channelCorrections.size() + 1);
    profile->channelCorrections.push_back(std::move(correction));
    const auto index = static_cast<std::int32_t>(profile->channelCorrections.size()) - 1;
    selectCorrection(index);
    pageViewsRole->expandedCorrection = index;
}

void SystemEQTab::duplicateCorrection(std::int32_t index, bool rename) {
    const ChannelCorrection* source = correctionAt(index);
    if (!source) return;
    ChannelCorrection copy = *source;
    copy.name += " Copy";
    Profile* profile = activeProfile();
    profile->channelCorrections.push_back(std::move(copy));
    const auto added = static_cast<std::int32_t>(profile->channelCorrections.size()) - 1;
    selectCorrection(added);
    pageViewsRole->expandedCorrection = added;
    if (rename) startCorrectionRename(added);
    saveActiveProfile(true);
}

void SystemEQTab::deleteCorrection(std::int32_t index) {
    if (!correctionAt(index)) return;
    Profile& profile = *activeProfile();
    profile.channelCorrections.erase(profile.channelCorrections.begin() + index);
    const auto count = static_cast<std::int32_t>(profile.channelCorrections.size());
    if (count == 0) {
        profile.activeCorrectionIndex = selectedCorrection = correctionSide = pageViewsRole->expandedCorrection = -1;
    } else {
        if (profile.activeCorrectionIndex == index) {
            profile.activeCorrectionIndex = std::min(index, count - 1);
            correctionSide = -1;
        } else if (profile.activeCorrectionIndex > index) {
            --profile.activeCorrectionIndex;
        }
        selectedCorrection = profile.activeCorrectionIndex;
        if (pageViewsRole->expandedCorrection == index)
            pageViewsRole->expandedCorrection = profile.activeCorrectionIndex;
        else if (pageViewsRole->expandedCorrection > index)
            --pageViewsRole->expandedCorrection;
    }
    if (pageViewsRole->renamingCorrection == index)
        pageViewsRole->renamingCorrection = -1;
    else if (pageViewsRole->renamingCorrection > index)
        --pageViewsRole->renamingCorrection;
    correctionChanged();
}

void SystemEQTab::swapCorrectionChannels(std::int32_t index) {
    ChannelCorrection* correction = correctionAt(index);
    if (!correction) return;
    std::swap(correction->leftBands, correction->rightBands);
    // The same bands stay under the cursor.
    if (index == activeProfile()->activeCorrectionIndex && (correctionSide == 0 || correctionSide == 1))
        correctionSide = 1 - correctionSide;
    correctionChanged();
}

void SystemEQTab::optimizeCorrectionPreamp(std::int32_t index) {
    ChannelCorrection* correction = correctionAt(index);
    if (!correction) return;
    if (frequencyGrid.empty()) {
        correction->preamp = 0.0f;
    } else {
        std::vector<float> louder = bandsResponseDb(correction->leftBands, frequencyGrid, 48000.0);
        const std::vector<float> right = bandsResponseDb(correction->rightBands, frequencyGrid, 48000.0);
        for (std::size_t i = 0; i < louder.size() && i < right.size(); ++i) louder[i] = std::max(louder[i], right[i]);
        correction->preamp = autoPreampDb(louder, 0.0f);
    }
    correctionChanged();
}

void SystemEQTab::startCorrectionRename(std::int32_t index) {
    const ChannelCorrection* correction = correctionAt(index);
    if (!correction) return;
    pageViewsRole->renamingPreset = -1;  // the sidebar's inline editors share one buffer
    pageViewsRole->renamingProfile = -1;
    pageViewsRole->renamingCorrection = index;
    pageViewsRole->renameFocusPending = true;
    std::snprintf(pageViewsRole->renameBuffer, sizeof pageViewsRole->renameBuffer, "%s", correction->name.c_str());
}

void SystemEQTab::commitCorrectionRename() {
    ChannelCorrection* correction = correctionAt(pageViewsRole->renamingCorrection);
    pageViewsRole->renamingCorrection = -1;
    if (!correction || pageViewsRole->renameBuffer[0] == '\0') return;
    correction->name = pageViewsRole->renameBuffer;
    markProfileEdited(true);
    saveActiveProfile(true);
}

std::string SystemEQTab::correctionExportText(std::int32_t index) {
    const ChannelCorrection* correction = correctionAt(index);
    if (!correction) return {};
    return formatEqualizerApoChannelConfig(*correction, presetStorageOptions());
}

bool SystemEQTab::startCorrectionExport(std::int32_t index) {
    const ChannelCorrection* correction = correctionAt(index);
    if (!correction) return false;
    return textExportsRole->startTextExport(correctionExportText(index), safeExportFileName(correction->name) + ".txt",
                                            "Export Channel Correction", "Equalizer APO (*.txt)",
                                            system_eq::TextExports::PendingExport::Kind::Correction);
}

}  // namespace zemb

namespace zemb {

bool SystemEQTab::addChannelCorrectionToProfile(const std::string& profileId, const ChannelCorrection& correction) {
    const auto found = std::find_if(profiles.begin(), profiles.end(),
                                    [&](const Profile& profile) { return profile.id == profileId; });
    if (found == profiles.end()) return false;
    const std::int32_t previousActive = found->activeCorrectionIndex;
    found->channelCorrections.push_back(correction);
    found->activeCorrectionIndex = static_cast<std::int32_t>(found->channelCorrections.size()) - 1;
    if (!savePreset(profileId, {})) {
        // savePreset may have found the profile again; look it up by id before undoing.
        for (Profile& profile : profiles) {
            if (profile.id != profileId) continue;
            profile.channelCorrections.pop_back();
            profile.activeCorrectionIndex = previousActive;
        }
        reportImportFeedback(2, "Could not save the channel correction.");
        return false;
    }
    if (profileId == selectedProfileId && activeProfile()) {
        selectCorrection(activeProfile()->activeCorrectionIndex);
        profileDirty = false;  // just written
        saveNow = false;
        publisherRole->setPublishPending(true);
        curvesDirty = true;
    }
    return true;
}

}  // namespace zemb
