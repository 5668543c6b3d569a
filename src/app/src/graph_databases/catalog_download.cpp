#include "graph_databases/catalog_download.hpp"

#include "measurements/measurement_mean.hpp"
#include "measurements/measurement_text.hpp"
#include "measurements/source_preparation.hpp"
#include "sources/source_identity.hpp"

#include <nlohmann/json.hpp>
#include <vector>

namespace zemb {

std::shared_ptr<Measurement> downloadCatalogMeasurement(const SourceRecord& source, const CatalogEntry& entry,
                                                        std::string& error, TextFetcher fetcher) {
    if (source.measurementsProtected) {
        error = (source.name.empty() ? source.url : source.name) +
                " protects its measurements, so Zembroline does not download them. Its targets are still available.";
        return nullptr;
    }
    const std::string folder = source.dataUrl.empty() ? canonicalSourceUrl(source.url) + "data/" : source.dataUrl;
    std::string lastError;
    const auto readFile = [&](const std::string& fileName) -> std::shared_ptr<Measurement> {
        const TextFetchResult fetched = fetchDataFile(fetcher, folder + encodePathSegment(fileName));
        lastError = fetched.error;
        if (!fetched.error.empty()) return nullptr;
        return parseMeasurementText(fetched.text, entry.name, dataFileReadOptions(false));
    };

    std::shared_ptr<Measurement> measurement = readFile(entry.fileStem + ".txt");
    if (!measurement) {
        std::vector<std::shared_ptr<Measurement>> readings;
        for (std::int32_t sample = 1; sample <= source.samples; ++sample) {
            const std::string number = source.samples < 2 ? std::string() : std::to_string(sample);
            for (const std::string& channel : source.channels) {
                if (auto reading = readFile(entry.fileStem + " " + channel + number + ".txt"))
                    readings.push_back(reading);
            }
        }
        if (readings.empty() && source.samples == 1) {
            for (const std::string& channel : source.channels) {
                if (auto reading = readFile(entry.fileStem + " " + channel + "1.txt")) readings.push_back(reading);
            }
        }
        measurement = averageMeasurements(readings);
    }
    if (!measurement) {
        error = lastError.empty() ? "No public response data for " + entry.name : lastError;
        return nullptr;
    }
    const std::string sourceId = sourceIdForUrl(source.url);
    measurement->id = sourceId + ":" + entry.fileStem;
    measurement->name = entry.name;
    measurement->sourceId = sourceId;
    measurement->sourceUrl = source.url;
    measurement->sourceFileStem = entry.fileStem;
    measurement->variantLabel = entry.variantLabel;
    measurement->rig = rigName(source.rig);
    measurement->category = deviceKindName(source.category);
    measurement->driverType = driverTypeName(entry.driverType);
    measurement->rawSpl = measurement->levelsDb;
    measurement->rawSplRight = measurement->rightLevelsDb;
    applyNativeCalibration(*measurement, source);
    error.clear();
    return measurement;
}

}  // namespace zemb
