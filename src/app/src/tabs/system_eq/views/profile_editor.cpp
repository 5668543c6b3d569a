// The "PROFILE" popup of a profile row: name, colour, the measurement's source and coupler,
// Duplicate, Export As, More options (clear the measurement, open its analysis) and Delete, drawn
// with the shared curve editor.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <imgui.h>

#include "measurements/source_assignment.hpp"
#include "sources/source_registry_store.hpp"
#include "native_ui/popup_menu.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/views/views.hpp"
#include "ui/colour_utils.hpp"
#include "ui/theme_state.hpp"
#include "widgets/curve_editor.hpp"
#include "widgets/measurement_analysis_window.hpp"
#include "tabs/system_eq/model/profile_editing.hpp"
#include "tabs/system_eq/model/profile_measurements.hpp"
#include "widgets/list_rows.hpp"

namespace zemb {

namespace {

// Opens and draws the popup that edits one profile, which need not be the selected one. Opening
// stores the profile's id with a copy of its name and colour; each drawn frame then finds the
// profile by that id, fills the shared editor's spec and passes the results on as calls that take
// the profile's index. Duplicate and delete are handled last, since they change the list that this
// index counts into. The options menu answers later and searches by id again.
constexpr std::uint32_t kMenuClearMeasurement = 5;
constexpr std::uint32_t kMenuMeasurementAnalysis = 692;

// Gives the editor's coupler number for a rig: 1 for Iec711, 2 for Bk5128 and 0 for anything else.
// The kRigs table in drawProfileEditor maps the numbers back and must keep the same order.
std::int32_t couplerOfRig(RigFamily rig) {
    return rig == RigFamily::Iec711 ? 1 : rig == RigFamily::Bk5128 ? 2 : 0;
}

// The profile's colour as drawn (the theme's accent while it has none of its own), as an
// RRGGBBAA word at full alpha.
std::uint32_t profileColourWord(const Profile& profile) {
    // The drawn colour has red in its low byte. The three channels are moved one by one and its
    // alpha is replaced with 0xFF: 0x80332211 becomes 0x112233FF.
    const std::uint32_t drawn = system_eq::profileDrawColor(currentTheme().theme(), &profile);
    return (drawn & 0xFFu) << 24 | ((drawn >> 8) & 0xFFu) << 16 | ((drawn >> 16) & 0xFFu) << 8 | 0xFFu;
}

}  // namespace

void system_eq::ProfileEditing::openProfileEditor(std::int32_t index, float anchorX, float anchorY) {
    system_eq::ProfileEditorState& profileEditor = tab.pageViews().profileEditor;
    // An index outside the list leaves the state as it was, including an editor that is already
    // open.
    if (!tab.library().isProfileIndex(index)) return;
    const Profile& profile = tab.library().profiles()[static_cast<std::size_t>(index)];
    // Starts from a cleared state, so nothing typed or picked for the previous profile carries
    // over.
    profileEditor = {};
    profileEditor.open = true;
    profileEditor.justOpened = true;
    profileEditor.profileId = profile.id;
    profileEditor.anchorX = anchorX;
    profileEditor.anchorY = anchorY;
    widgets::fillRenameBuffer(profileEditor.name, profile.name);
    const std::uint32_t rgba = profileColourWord(profile);
    // Each channel byte is scaled to the range 0 to 1 for the colour wheel: 0x80 gives 128 / 255,
    // about 0.502.
    profileEditor.colour[0] = static_cast<float>((rgba >> 24) & 0xFFu) / 255.0f;
    profileEditor.colour[1] = static_cast<float>((rgba >> 16) & 0xFFu) / 255.0f;
    profileEditor.colour[2] = static_cast<float>((rgba >> 8) & 0xFFu) / 255.0f;
}

void system_eq::ProfileEditing::drawProfileEditor() {
    system_eq::ProfileEditorState& profileEditor = tab.pageViews().profileEditor;
    if (!profileEditor.open) return;
    const auto found = std::find_if(tab.library().profiles().begin(), tab.library().profiles().end(),
                                    [&](const Profile& p) { return p.id == profileEditor.profileId; });
    // The profile can be deleted while its popup is open; the popup then closes without applying
    // anything.
    if (found == tab.library().profiles().end()) {
        profileEditor.open = false;
        return;
    }
    const auto index = static_cast<std::int32_t>(found - tab.library().profiles().begin());
    const Profile& profile = *found;
    // A copy, so the comparison after drawing uses the name from before any change made in this
    // frame.
    const std::string currentName = profile.name;
    // The measurement as the profile's rig shows it, read anew each frame the editor is drawn.
    const std::shared_ptr<Measurement> measurement = tab.profileMeasurements().compensatedProfileMeasurement(index);
    // Where the measurement comes from, among the registry's sources.
    std::vector<ComparisonSourceChoice> sources;
    std::vector<const char*> sourceLabels;
    if (measurement) {
        sources = listComparisonSources(*SourceRegistryStore::instance().current(), measurement->sourceUrl);
        // The labels point into the strings held by sources, so that vector must not change until
        // the editor has been drawn. Both lists keep the same order, so one index serves both.
        for (const ComparisonSourceChoice& choice : sources) sourceLabels.push_back(choice.label.c_str());
    }

    const std::span<const std::uint32_t> palette = measurementPalette();
    widgets::CurveEditorSpec editor;
    editor.anchor = ImVec2(profileEditor.anchorX, profileEditor.anchorY);
    editor.openRequest = profileEditor.justOpened;
    editor.nameBuffer = profileEditor.name;
    editor.nameCapacity = sizeof profileEditor.name;
    editor.palette = palette.data();
    editor.paletteCount = palette.size();
    editor.wheelRgb = profileEditor.colour;
    editor.currentColor = profileColourWord(profile);
    editor.showDuplicate = true;
    // Export depends on the profile having a measurement id, while the source, the coupler and the
    // temporary target need the measurement itself.
    editor.showExportAs = !profile.measurementId.empty();
    editor.showAddTemporaryTarget = measurement != nullptr;
    editor.sourceOptions = sourceLabels.data();
    editor.sourceCount = sourceLabels.size();
    editor.sourceIndex = measurement ? comparisonSourceIndex(sources, measurement->sourceUrl) : 0;
    editor.coupler = couplerOfRig(profile.measurementRig);
    editor.couplerEditable = measurement != nullptr;
    editor.showTiltOffset = false;
    editor.showMoreOptions = true;
    editor.showDelete = true;
    editor.title = "PROFILE";
    const bool wasOpen = profileEditor.open;
    const widgets::CurveEditorResult result = widgets::curveEditor(currentTheme().theme(), &profileEditor.open, editor);
    // The editor has seen the request to open; it must not be repeated on the next frame.
    profileEditor.justOpened = false;

    // Leaving the popup with a changed name applies it, as Enter does.
    const std::string typed = profileEditor.name;
    // Pressing Enter or closing the popup applies the text, but an empty or unchanged name is
    // skipped and the profile keeps its own.
    if ((result.nameCommitted || (wasOpen && !profileEditor.open && typed != currentName)) && !typed.empty() &&
        typed != currentName)
        renameProfile(index, typed);
    if (result.colorChanged) setProfileColor(index, result.color);
    // The editor returns a position in the label list, which is turned back into the source's
    // address. Without a measurement the list is empty and the range test rejects any index.
    if (result.sourceChanged && result.sourceIndex >= 0 &&
        static_cast<std::size_t>(result.sourceIndex) < sources.size())
        setProfileMeasurementSource(index, sources[static_cast<std::size_t>(result.sourceIndex)].url);
    if (result.couplerChanged) {
        // The reverse of couplerOfRig. The clamp keeps the lookup inside the table: a negative
        // number gives Unknown, and 5 gives Bk5128.
        static const RigFamily kRigs[] = {RigFamily::Unknown, RigFamily::Iec711, RigFamily::Bk5128};
        setProfileMeasurementRig(index, kRigs[std::clamp(result.coupler, 0, 2)]);
    }
    if (result.exportAs) startProfileMeasurementExport(index);
    if (result.addTemporaryTarget) tab.offerTemporaryTarget(measurement);
    if (result.moreOptions) {
        const bool canClear = measurement != nullptr;
        // canClear is tested first, so a null measurement is not dereferenced.
        const bool canAnalyse = canClear && measurement->hasValidCurve();
        // Copied for the menu's callback, because the reference to the profile may no longer be
        // valid when it runs. The callback also shares ownership of the measurement, so the
        // analysis opens on the one that was shown when the menu was asked for.
        const std::string profileId = profile.id;
        native_ui::showNativeContextMenu(
            {native_ui::makeMenuItem(kMenuClearMeasurement, "Clear Measurement", canClear),
             native_ui::makeMenuItem(kMenuMeasurementAnalysis, "Measurement analysis...", canAnalyse)},
            [this, profileId, measurement](std::uint32_t chosen) {
                // The position is worked out again from the id, as profiles may have been added,
                // removed or moved while the menu was open.
                const auto at = std::find_if(tab.library().profiles().begin(), tab.library().profiles().end(),
                                             [&](const Profile& p) { return p.id == profileId; });
                if (at == tab.library().profiles().end()) return;
                if (chosen == kMenuClearMeasurement)
                    clearProfileMeasurement(static_cast<std::int32_t>(at - tab.library().profiles().begin()));
                else if (chosen == kMenuMeasurementAnalysis && measurement)
                    MeasurementAnalysisWindow::open(*measurement);
            });
    }
    if (result.duplicate) {
        // Closed before the list changes; after either call, index and profile may no longer
        // match, so nothing that uses them should follow.
        profileEditor.open = false;
        duplicateProfile(index);
    } else if (result.deleteRequested) {
        profileEditor.open = false;
        deleteProfile(index);
    }
}

}  // namespace zemb
