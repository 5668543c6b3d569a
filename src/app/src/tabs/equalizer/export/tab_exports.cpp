/*
 * Exports a measurement row or the active preset in two steps. The first makes the text and an
 * offered name at once and gives them to the tab's ExportChooser along with the dialog request.
 * The second, pumpExport, takes the answer on a later frame, writes the file and sets a status
 * line. One dialog can be open at a time, so both entry points ask chooserOpen before they spend
 * work on the text.
 */
#include <exception>

#include "measurements/measurement_text.hpp"
#include "measurements/registry_rig_services.hpp"
#include "sources/source_registry_store.hpp"
#include "storage/json_files.hpp"
#include "system_eq_presets/preset_text_format.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/export/export_chooser.hpp"
#include "tabs/equalizer/export/export_files.hpp"
#include "tabs/equalizer/rows/row_curves.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/export/tab_exports.hpp"

namespace zemb {

std::optional<equalizer::ExportedText> equalizer::exportMeasurementFile(const EqualizerTab& tab, std::int32_t row) {
    if (row < 0 || static_cast<std::size_t>(row) >= tab.rowList().measurements().size() ||
        !tab.rowList().measurements()[row].measurement)
        return std::nullopt;
    const Measurement& measurement = *tab.rowList().measurements()[row].measurement;
    std::vector<float> levels = equalizer::smoothedRowLevels(tab, row);
    // The copy keeps the row's frequencies, so the smoothed levels must match them one to one; no
    // levels at all means nothing to export.
    if (levels.empty() || levels.size() != measurement.frequencies.size()) return std::nullopt;
    // Only the copy is changed: it takes the smoothed levels in place of its own, loses the right
    // levels and gets a new id, while the row's measurement stays as it is.
    Measurement copy = measurement;
    copy.levelsDb = std::move(levels);
    copy.rightLevelsDb.clear();
    copy.id = equalizer::makeGeneratedId("export", measurement.name);
    // A copy whose conversion cannot be frozen is written as an authored result.
    const auto registry = SourceRegistryStore::instance().current();
    // A missing registry is handled like a failed freeze, and testing it first keeps the null
    // pointer from being dereferenced.
    if (!registry || !copy.freezeSourceAdjustment(*registry)) markAuthored(copy);
    return equalizer::ExportedText{equalizer::exportFileName(measurement.name), writeMeasurementText(copy, false)};
}

bool equalizer::exportMeasurement(EqualizerTab& tab, std::int32_t row) {
    if (row < 0 || static_cast<std::size_t>(row) >= tab.rowList().measurements().size() ||
        !tab.rowList().measurements()[row].measurement)
        return false;
    if (tab.exports().chooserOpen()) return false;
    // The text is made now: the file gets the row as it was when the export was asked for.
    std::optional<equalizer::ExportedText> file;
    try {
        file = equalizer::exportMeasurementFile(tab, row);
    } catch (const std::exception& e) {
        // The reason appears on the channel line, where pumpExport also reports measurement
        // exports.
        tab.channelCorrectionStatus.set(e.what());
        return false;
    }
    if (!file) return false;
    // The name is copied out first because the call below moves the file and uses the name in its
    // arguments, whose order of evaluation is not fixed.
    const std::string offered = file->fileName;
    return equalizer::startExport(
        tab, {PendingExport::Kind::Measurement, std::move(*file)},
        equalizer::saveFileRequest(offered, "Export Measurement", equalizer::ExportFilter::Measurement));
}

void equalizer::exportPreset(EqualizerTab& tab) {
    const Preset* preset = tab.profile.activePreset();
    if (!preset) {
        tab.status.set("Nothing to export: no active preset.");
        return;
    }
    if (tab.exports().chooserOpen()) return;
    equalizer::ExportedText file{equalizer::presetExportFileName(preset->name),
                                 formatPresetText(*preset, presetStorageOptions())};
    const std::string offered = file.fileName;
    equalizer::startExport(tab, {PendingExport::Kind::Preset, std::move(file)},
                           equalizer::saveFileRequest(offered, "Export EQ", equalizer::ExportFilter::Preset));
}

bool equalizer::startExport(EqualizerTab& tab, PendingExport file, const platform::FileDialogRequest& request) {
    return tab.exports().start(std::move(file), request);
}

// False covers no answer yet, a cancelled dialog and a failed write alike; the status line is what
// tells them apart.
bool equalizer::pumpExport(EqualizerTab& tab, bool wait) {
    std::optional<equalizer::ExportChooser::Answer> taken = tab.exports().take(wait);
    if (!taken) return false;
    // take has already emptied the chooser, so this export is over whatever happens below: a
    // failed write is not tried again, and a new export can start.
    const PendingExport done = std::move(taken->first);
    const std::optional<platform::FileDialogResult> answer = std::move(taken->second);
    using Kind = PendingExport::Kind;
    // A measurement's export reports on the channel line, the others on the tab's.
    LoggedStatus& line = done.kind == Kind::Measurement ? tab.channelCorrectionStatus : tab.status;
    std::string unavailable;
    const auto path = equalizer::chosenSaveFile(*answer, &unavailable);
    if (!path) {
        // An empty text means the dialog was cancelled or gave no message. A preset export then
        // clears the tab's line, while the other kinds leave their line as it stands.
        if (!unavailable.empty())
            line.set("Export failed: " + unavailable);
        else if (done.kind == Kind::Preset)
            tab.status.set("");
        return false;
    }
    bool opened = false;
    if (!equalizer::writeExportFile(*path, done.file.text, opened)) {
        // A failed export never looks like nothing happened.
        if (done.kind == Kind::Target)
            line.set("Could not write target.");
        else
            line.set(opened ? "Export failed while writing the file."
                            : "Export failed: could not open the file for writing.");
        return false;
    }
    if (done.kind == Kind::Target)
        line.set("Exported target.");
    else
        line.set((done.kind == Kind::Preset ? "Exported to " : "Exported ") + pathToUtf8(*path));
    return true;
}

}  // namespace zemb
