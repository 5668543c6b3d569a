#include <exception>

#include "measurements/measurement_text.hpp"
#include "measurements/registry_rig_services.hpp"
#include "sources/source_registry_store.hpp"
#include "storage/json_files.hpp"
#include "system_eq_presets/preset_text_format.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/export/export_files.hpp"
#include "tabs/equalizer/rows/row_curves.hpp"

namespace zemb {

std::optional<equalizer::ExportedText> EqualizerTab::exportMeasurementFile(std::int32_t row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= measurements.size() || !measurements[row].measurement)
        return std::nullopt;
    const Measurement& measurement = *measurements[row].measurement;
    std::vector<float> levels = smoothedRowLevels(row);
    if (levels.empty() || levels.size() != measurement.frequencies.size()) return std::nullopt;
    Measurement copy = measurement;
    copy.levelsDb = std::move(levels);
    copy.rightLevelsDb.clear();
    copy.id = equalizer::makeGeneratedId("export", measurement.name);
    // A copy whose conversion cannot be frozen is written as an authored result.
    const auto registry = SourceRegistryStore::instance().current();
    if (!registry || !copy.freezeSourceAdjustment(*registry)) markAuthored(copy);
    return equalizer::ExportedText{equalizer::exportFileName(measurement.name), writeMeasurementText(copy, false)};
}

bool EqualizerTab::exportMeasurement(std::int32_t row) {
    if (row < 0 || static_cast<std::size_t>(row) >= measurements.size() || !measurements[row].measurement) return false;
    std::string unavailable;
    const auto path =
        equalizer::showSaveFileDialog(equalizer::exportFileName(measurements[row].measurement->name),
                                      "Export Measurement", equalizer::ExportFilter::Measurement, &unavailable);
    if (!path) {
        if (!unavailable.empty()) channelCorrectionStatus.set("Export failed: " + unavailable);
        return false;
    }
    std::optional<equalizer::ExportedText> file;
    try {
        file = exportMeasurementFile(row);
    } catch (const std::exception& e) {
        channelCorrectionStatus.set(e.what());
        return false;
    }
    if (!file) return false;
    bool opened = false;
    if (!equalizer::writeExportFile(*path, file->text, opened)) {
        // Reported like the preset's export, so a failed export never looks like nothing happened.
        channelCorrectionStatus.set(opened ? "Export failed while writing the file."
                                           : "Export failed: could not open the file for writing.");
        return false;
    }
    channelCorrectionStatus.set("Exported " + pathToUtf8(*path));
    return true;
}

void EqualizerTab::exportPreset() {
    const Preset* preset = profile.activePreset();
    if (!preset) {
        status.set("Nothing to export: no active preset.");
        return;
    }
    std::string unavailable;
    const auto path = equalizer::showSaveFileDialog(equalizer::presetExportFileName(preset->name), "Export EQ",
                                                    equalizer::ExportFilter::Preset, &unavailable);
    if (!path) {
        status.set(unavailable.empty() ? "" : "Export failed: " + unavailable);
        return;
    }
    bool opened = false;
    if (!equalizer::writeExportFile(*path, formatPresetText(*preset, presetStorageOptions()), opened)) {
        status.set(opened ? "Export failed while writing the file."
                          : "Export failed: could not open the file for writing.");
        return;
    }
    status.set("Exported to " + pathToUtf8(*path));
}

}  // namespace zemb
