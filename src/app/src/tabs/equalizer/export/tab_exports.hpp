#pragma once
// The tab's exports: a row's measurement file and the active preset. Each opens the save chooser
// and returns; the file is written on the frame that collects the chooser's answer (pumpExport,
// every frame; waited for with `wait`). UI thread only.
#include <cstdint>
#include <optional>

#include "platform/shell_dialogs.hpp"
#include "tabs/equalizer/export/export_chooser.hpp"
#include "tabs/equalizer/export/export_files.hpp"

namespace zemb {
class EqualizerTab;
}  // namespace zemb

namespace zemb::equalizer {

std::optional<ExportedText> exportMeasurementFile(const EqualizerTab& tab, std::int32_t row);
bool exportMeasurement(EqualizerTab& tab, std::int32_t row);  // false when no chooser was opened
void exportPreset(EqualizerTab& tab);                         // the active preset
bool pumpExport(EqualizerTab& tab, bool wait);                // true when a file was written
// Opens the chooser for a file made already; false while another export's chooser is open.
bool startExport(EqualizerTab& tab, PendingExport file, const platform::FileDialogRequest& request);

}  // namespace zemb::equalizer
