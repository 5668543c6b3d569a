/*
 * Turns the tab's live state into one JSON document and back. Saving gathers the values, repairs
 * the texts and hands the result to storage; loading reads the document and applies it member by
 * member, with a fallback where a value is missing. Applying has a fixed order, because later
 * steps check themselves against what earlier ones restored: the selected band against the preset,
 * the viewport against the constraints. Panel sizes are stored without the interface scale and get
 * it back on load.
 */
#include <algorithm>
#include <cmath>
#include <exception>

#include <nlohmann/json.hpp>

#include "autoeq/settings_documents.hpp"
#include "graph/graph_display_settings.hpp"
#include "graph/graph_smoothing.hpp"
#include "logging/logger.hpp"
#include "storage/equalizer_snapshot.hpp"
#include "system_eq_presets/band_json.hpp"
#include "system_eq_presets/channel_correction_json.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/reviewer/reviewer_list.hpp"
#include "tabs/equalizer/send/system_eq_send.hpp"
#include "tabs/equalizer/state/document_values.hpp"
#include "tabs/equalizer/state/row_objects.hpp"
#include "tabs/equalizer/state/state_file.hpp"
#include "tabs/equalizer/autoeq/autoeq_state.hpp"
#include "tabs/equalizer/frame/panel_sizes.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/tiles/band_marks.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"

namespace zemb {

using equalizer::readFiniteFloat;
using equalizer::readMember;

namespace {

nlohmann::json limitsObject(float minHz, float maxHz, float minDb, float maxDb) {
    return {{"minHz", minHz}, {"maxHz", maxHz}, {"minDb", minDb}, {"maxDb", maxDb}};
}

// Every text of the document as valid UTF-8, so a damaged name never blocks a save.
void repairTexts(nlohmann::json& value) {
    if (value.is_string()) {
        value = equalizer::validUtf8(value.get_ref<const std::string&>());
    } else if (value.is_structured()) {
        // Visits array elements and object values; the keys of objects are left as they are.
        for (nlohmann::json& child : value) repairTexts(child);
    }
}

// Null means the key is absent. A key stored as JSON null is found and gives a valid pointer, so
// callers still have to check the type.
const nlohmann::json* member(const nlohmann::json& document, const char* key) {
    const auto it = document.find(key);
    return it == document.end() ? nullptr : &*it;
}

// This document passes over what it cannot read, entry by entry: a band of the wrong kind is
// logged and left out, the others stay.
std::vector<EQBand> readPresetBands(const nlohmann::json& value) {
    std::vector<EQBand> bands;
    // Anything but an array, the null for a missing member included, gives a preset without bands.
    if (!value.is_array()) return bands;
    for (const nlohmann::json& element : value) {
        if (!element.is_object()) continue;
        try {
            bands.push_back(readStoredBand(element));
        } catch (const std::exception& e) {
            equalizer::logUnreadable(std::string("a band: ") + e.what());
        }
    }
    return bands;
}

void readPreset(const nlohmann::json& object, Preset& preset) {
    if (!object.is_object()) {
        equalizer::logUnreadable("a preset that is not an object");
        return;
    }
    // A missing name keeps the one the preset has, while a missing preamp becomes 0 and missing
    // bands an empty list, so no old band survives beside a restored preset.
    preset.name = readMember<std::string>(object, "name", preset.name);
    preset.preamp = readFiniteFloat(object, "preamp", 0.0f);
    preset.bands = readPresetBands(object.value("bands", nlohmann::json()));
}

void readCorrections(const nlohmann::json& array, const nlohmann::json& document, Profile& profile) {
    // Cleared before the type check, so a member that is not an array leaves the profile without
    // corrections and the active index at -1.
    profile.channelCorrections.clear();
    if (array.is_array()) {
        for (const nlohmann::json& element : array) {
            if (!element.is_object()) continue;
            try {
                profile.channelCorrections.push_back(readChannelCorrection(element));
            } catch (const std::exception& e) {
                equalizer::logUnreadable(std::string("a channel correction: ") + e.what());
            }
        }
    }
    const std::int32_t active = readMember<std::int32_t>(document, "activeChannelCorrection", -1);
    // The limit is the size of the list as it was read. With two corrections, 0 and 1 are kept,
    // while 2 or -5 becomes -1, which stands for none.
    profile.activeCorrectionIndex =
        active < 0 || static_cast<std::size_t>(active) >= profile.channelCorrections.size() ? -1 : active;
}

}  // namespace

nlohmann::json EqualizerTab::buildStateDocument() const {
    nlohmann::json document = nlohmann::json::object();
    document["version"] = 7;
    nlohmann::json rows = nlohmann::json::array();
    for (const MeasurementRow& row : rowList().measurements())
        if (row.measurement) rows.push_back(equalizer::writeMeasurementRow(row));
    document["measurements"] = std::move(rows);
    document["attachedMeasIdx"] = rowList().attachedMeasIdx();
    // Without an active preset the key is left out, and applyStateDocument then leaves the presets
    // untouched.
    if (const Preset* preset = profile.activePreset())
        document["preset"] = {
            {"name", preset->name}, {"preamp", preset->preamp}, {"bands", writeBandArray(preset->bands)}};
    nlohmann::json corrections = nlohmann::json::array();
    for (const ChannelCorrection& correction : profile.channelCorrections)
        corrections.push_back(writeChannelCorrection(correction));
    document["channelCorrections"] = std::move(corrections);
    document["activeChannelCorrection"] = profile.activeCorrectionIndex;
    document["viewport"] = limitsObject(graphView().viewport().minHz, graphView().viewport().maxHz,
                                        graphView().viewport().minDb, graphView().viewport().maxDb);
    nlohmann::json targetRows = nlohmann::json::array();
    for (const TargetEntry& target : targetList().targets()) targetRows.push_back(equalizer::writeTargetRow(target));
    document["targets"] = std::move(targetRows);
    document["reviewerCompensationId"] = targetList().reviewerCompensationId();
    document["selectedBand"] = bandMarks().selectedBand();
    document["displaySmoothingIdx"] = clampSmoothingIndex(graphView().displaySmoothingIdx());
    document["sendMeasurement"] = systemEqSend->sendMeasurement();
    // The automatic preamp flag lives both in the settings and in autoPreampEnabled. The latter
    // wins; it is set on a copy because this method is const.
    AutoEQSettings settings = autoEQState().autoEQSettings();
    settings.autoPreamp = autoEQState().autoPreampEnabled();
    document["autoEQ"] = nlohmann::json(autoEQSettingsToJson(settings));
    nlohmann::json labels = nlohmann::json::array();
    for (const FrequencyAxisEntry& label : graphDisplaySettings().frequencyAxis.labels)
        labels.push_back({{"hz", label.hz}, {"lineWidth", label.lineWidth}, {"enabled", label.enabled}});
    document["freqAxisLabels"] = std::move(labels);
    // Sizes are divided by the interface scale so that the document fits any scale it is loaded
    // at: a sidebar 510 wide at scale 1.5 is stored as 340, and scalePanels makes it 510 again.
    const float scale = panelSizes().interfaceScale() == 1.0f ? 1.0f : panelSizes().interfaceScale();
    document["sidebar"] = {{"w", panelSizes().sidebarWidth() / scale},
                           {"layoutVersion", 2},
                           {"toolsH", panelSizes().toolsHeight() / scale}};
    // The order in the array is lowest Hz, highest Hz, lowest dB, highest dB; applyStateDocument
    // fills it in the same order.
    document["constraints"] = limitsObject(graphView().constraints()[0], graphView().constraints()[1],
                                           graphView().constraints()[2], graphView().constraints()[3]);
    return document;
}

// Building, repairing and writing share one try block, so an exception from any of them ends as a
// logged error and a false return instead of leaving through the caller.
bool EqualizerTab::saveState() {
    // buildStateDocument corrects only its own copy, so the live settings are brought into line
    // here.
    autoEQState().autoEQSettings().autoPreamp = autoEQState().autoPreampEnabled();
    std::string error;
    bool saved = false;
    try {
        nlohmann::json document = buildStateDocument();
        // Has to come before the write, since nlohmann::json by default throws when it serialises
        // a string that is not valid UTF-8.
        repairTexts(document);
        saved = storage::writeEqualizerSnapshot(stateStore->sectionFolder(), document, error);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!saved) logging::write(LogLevel::Error, "equalizer", "Equalizer save failed: " + error);
    return saved;
}

void EqualizerTab::loadState() {
    nlohmann::json document;
    try {
        document = storage::readEqualizerSnapshot(stateStore->sectionFolder());
    } catch (const std::exception& e) {
        logging::write(LogLevel::Error, "equalizer", std::string("Equalizer state not read: ") + e.what());
        // An empty object still goes through applyStateDocument, so a failed read ends with the
        // fallback values, such as a sidebar width of 340, and scaled panels.
        document = nlohmann::json::object();
    }
    applyStateDocument(document);
}

// Multiplies the sizes in place, so it must run once for each time unscaled sizes are set. A
// second call at scale 1.5 would turn a width of 510 into 765.
void EqualizerTab::scalePanels() {
    if (panelSizes().interfaceScale() == 1.0f) return;
    panelSizes().sidebarWidth() = std::round(panelSizes().sidebarWidth() * panelSizes().interfaceScale());
    panelSizes().toolsHeight() = std::round(panelSizes().toolsHeight() * panelSizes().interfaceScale());
}

// Measurement rows are added to those already in the list, whereas targets and corrections are
// replaced when their member is present. Calling this twice on one tab would therefore double the
// measurements.
void EqualizerTab::applyStateDocument(const nlohmann::json& document) {
    if (!document.is_object()) {
        // There is nothing to read, but the sizes the panels already have still need the interface
        // scale.
        scalePanels();
        return;
    }
    // readMeasurementRow receives this flag by reference for each row; once it is true, the last
    // step marks the document dirty so that the save timer writes it anew.
    bool rewrite = false;
    if (const nlohmann::json* rows = member(document, "measurements"); rows && rows->is_array()) {
        for (const nlohmann::json& element : *rows) {
            MeasurementRow row;
            if (equalizer::readMeasurementRow(element, row, rewrite))
                rowList().measurements().push_back(std::move(row));
        }
    }
    rowList().attachedMeasIdx() = readMember<std::int32_t>(document, "attachedMeasIdx", -1);
    equalizer::ensureAttachedMeasurement(*this);
    // The stored preset overwrites the first entry of the list, so a profile without presets has
    // no place for it and the member is passed over.
    if (const nlohmann::json* preset = member(document, "preset"); preset && !profile.presets.empty())
        readPreset(*preset, profile.presets.front());
    if (const nlohmann::json* corrections = member(document, "channelCorrections"))
        readCorrections(*corrections, document, profile);
    if (const nlohmann::json* view = member(document, "viewport")) {
        graphView().viewport().minHz = readFiniteFloat(*view, "minHz", 20.0f);
        graphView().viewport().maxHz = readFiniteFloat(*view, "maxHz", 20000.0f);
        graphView().viewport().minDb = readFiniteFloat(*view, "minDb", -20.0f);
        graphView().viewport().maxDb = readFiniteFloat(*view, "maxDb", 20.0f);
    }
    if (const nlohmann::json* rows = member(document, "targets"); rows && rows->is_array())
        targetList().targets() = equalizer::readTargetRows(*rows, targetList().targets());
    targetList().reviewerCompensationId() = readMember<std::string>(document, "reviewerCompensationId", "");
    targetList().compensationSource() = nullptr;
    // Restored rows convert for the current registry (hidden reviewer rows in the background).
    if (const nlohmann::json* rows = member(document, "targets"); rows && rows->is_array())
        equalizer::refreshTargetCurves(*this);

    const nlohmann::json* sidebarMember = member(document, "sidebar");
    // A sidebar member of another type counts as an empty object, so the reads below use their
    // fallbacks.
    const nlohmann::json sidebar =
        sidebarMember && sidebarMember->is_object() ? *sidebarMember : nlohmann::json::object();
    panelSizes().sidebarWidth() = readFiniteFloat(sidebar, "w", 340.0f);
    const auto version = sidebar.find("layoutVersion");
    // A tools height counts only if it was stored with layout version 2 and is above zero;
    // otherwise the panel keeps its height. The integer test means that a text or 2.0 does not
    // pass as the version.
    const bool layoutTwo = version != sidebar.end() && version->is_number_integer() && *version == 2;
    const float tools = readFiniteFloat(sidebar, "toolsH", 0.0f);
    if (layoutTwo && tools > 0.0f) panelSizes().toolsHeight() = tools;
    // Must follow both assignments above, since the stored sizes and the 340 fallback are
    // unscaled.
    scalePanels();

    if (const nlohmann::json* settings = member(document, "autoEQ")) {
        if (settings->is_object())
            autoEQState().autoEQSettings() = readAutoEQSettings(*settings, autoEQState().autoEQSettings());
        // Copied even when the member was not an object, so that the flag and the settings agree
        // afterwards.
        autoEQState().autoPreampEnabled() = autoEQState().autoEQSettings().autoPreamp;
    }
    if (const nlohmann::json* limits = member(document, "constraints")) {
        const GraphLimits defaults = graphConstraintDefaults();
        graphView().constraints() = {
            readFiniteFloat(*limits, "minHz", defaults[0]), readFiniteFloat(*limits, "maxHz", defaults[1]),
            readFiniteFloat(*limits, "minDb", defaults[2]), readFiniteFloat(*limits, "maxDb", defaults[3])};
        // Comes after the viewport was restored, so the stored view is fitted to the stored limits
        // and not to the earlier ones.
        clampViewportToConstraints();
    }
    bandMarks().selectedBand() = readMember<std::int32_t>(document, "selectedBand", -1);
    // A missing value keeps the current index, and the clamp covers a stored index outside the
    // range.
    graphView().displaySmoothingIdx() = clampSmoothingIndex(
        readMember<std::int32_t>(document, "displaySmoothingIdx", graphView().displaySmoothingIdx()));
    systemEqSend->setSendMeasurement(readMember<bool>(document, "sendMeasurement", systemEqSend->sendMeasurement()));
    const Preset* active = profile.activePreset();
    // The preset is in place by now. With five bands, 0 to 4 stay selected and 5 becomes -1;
    // without an active preset no selection survives.
    if (bandMarks().selectedBand() >= 0 &&
        (!active || static_cast<std::size_t>(bandMarks().selectedBand()) >= active->bands.size()))
        bandMarks().selectedBand() = -1;
    graphView().curvesDirty() = true;
    if (rewrite) markDirty();
}

}  // namespace zemb
