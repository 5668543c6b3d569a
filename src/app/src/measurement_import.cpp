#include "measurement_import.hpp"

namespace zemb {

namespace {

std::string fileName(const std::filesystem::path& path) {
    const std::u8string name = path.filename().u8string();
    return std::string(name.begin(), name.end());
}

FileRejection rejectionOf(const IntakeRejection& entry) { return {fileName(entry.file), rejectionReason(entry.reason)}; }

}  // namespace

MeasurementImport startMeasurementImport(const std::vector<DragDrop::DragItem>& items,
                                         std::vector<std::filesystem::path>& paths) {
    MeasurementImport record;
    for (const DragDrop::DragItem& item : items) {
        record.total += 1 + item.count;
        if (item.type == DragDrop::ItemType::Measurement && !item.value.empty()) {
            paths.emplace_back(std::u8string(item.value.begin(), item.value.end()));
            record.rejected += item.count;
        } else {
            record.rejected += 1 + item.count;
            if (item.value.empty())
                record.rejections.push_back({"files beyond what one drop takes", ""});
            else
                record.rejections.push_back(
                    {fileName(std::filesystem::path(std::u8string(item.value.begin(), item.value.end()))),
                     "not a measurement file"});
        }
    }
    record.inProgress = true;
    return record;
}

void completeMeasurementImport(MeasurementImport& record, const DragDrop::IntakeProgress& progress,
                               const std::vector<IntakeRejection>& rejections) {
    if (!record.inProgress) return;
    record.imported = progress.accepted;
    record.rejected += progress.rejected;
    record.done = record.total;
    for (const IntakeRejection& entry : rejections) record.rejections.push_back(rejectionOf(entry));
    logRejections("measurements", record.rejections);
}

std::string measurementImportProgressText(const MeasurementImport& record, const DragDrop::IntakeProgress& progress) {
    std::string text = "Importing measurements " + std::to_string(progress.processed + record.rejected) + "/" +
                       std::to_string(record.total);
    if (!progress.currentFile.empty()) {
        const std::u8string name = progress.currentFile.filename().u8string();
        text += ": ";
        text.append(name.begin(), name.end());
    }
    return text;
}

float measurementImportFraction(const MeasurementImport& record, const DragDrop::IntakeProgress& progress) {
    if (record.total == 0) return 1.0f;
    return static_cast<float>(progress.processed + record.rejected) / static_cast<float>(record.total);
}

std::string measurementImportSummary(const MeasurementImport& record) {
    std::string text =
        "Imported " + std::to_string(record.imported) + "/" + std::to_string(record.total) + " measurements";
    if (record.rejected > 0) text += "; rejected " + std::to_string(record.rejected);
    return text + ".";
}

}  // namespace zemb
