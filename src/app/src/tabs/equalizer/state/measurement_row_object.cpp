/*
 * Turns a measurement row into its state document object and back. The curves either stay in the
 * file that `path` names or are stored in the object itself. Reading tries the file first, then
 * the stored curves, and otherwise keeps the row with a measurement that has no curves. Provenance
 * is applied after the curves, and the row's display settings are filled in last, with defaults
 * for absent members.
 */
#include <exception>
#include <string>

#include "logging/logger.hpp"
#include "measurements/measurement_provenance.hpp"
#include "measurements/measurement_text.hpp"
#include "measurements/source_preparation.hpp"
#include "storage/json_files.hpp"
#include "storage/path_status.hpp"
#include "tabs/equalizer/state/document_values.hpp"
#include "tabs/equalizer/state/row_objects.hpp"

namespace zemb::equalizer {

namespace {

// A path that cannot be checked (broken text, a file-system error) counts as no file.
bool fileBehind(const std::string& id) {
    if (id.empty()) return false;
    try {
        return storage::pathExists(utf8ToPath(id));
    } catch (const std::exception&) {
        return false;
    }
}

nlohmann::json floats(const std::vector<float>& values) { return nlohmann::json(values); }

}  // namespace

// `row.measurement` must not be null; it is dereferenced without a check.
nlohmann::json writeMeasurementRow(const MeasurementRow& row) {
    const Measurement& m = *row.measurement;
    nlohmann::json object = {
        {"path", m.id},
        {"name", m.name},
        {"sourceId", m.sourceId},
        {"visible", row.visible},
        {"selected", row.selected},
        {"generated", row.generated},
        {"protectedGenerated", row.protectedGenerated},
        {"folderExpanded", row.folderExpanded},
        {"channelDirty", row.channelDirty},
        {"folderRole", measurementOriginName(row.folderRole)},
        {"folderId", row.folderId},
        {"offsetDb", row.offsetDb},
        {"tiltDbPerOct", row.tiltDbPerOct},
        {"smoothingIdx", row.smoothingIdx},
        {"ownCoupler", m.ownCoupler},
        {"colorRgba", row.colorRgba},
        {"paletteRgba", row.paletteRgba},
        {"source", writeMeasurementProvenance(m, false)},
    };
    // Besides rows with no file behind them, those that are not calibration-eligible carry their
    // curves too: the reader does not open the file when the source says `calibrationEligible` is
    // false, so such a row would come back without curves.
    const bool inline_ =
        !m.frequencies.empty() && !m.levelsDb.empty() && (m.id.empty() || !m.calibrationEligible || !fileBehind(m.id));
    if (inline_) {
        object["freqsHz"] = floats(m.frequencies);
        object["spl"] = floats(m.levelsDb);
        if (!m.rightLevelsDb.empty()) object["splRight"] = floats(m.rightLevelsDb);
    }
    return object;
}

// `row` is assigned only once the entry is accepted, so a false result leaves it untouched.
// `markDirty` is raised but not cleared here, which lets a caller pass the same flag for many
// entries.
bool readMeasurementRow(const nlohmann::json& element, MeasurementRow& row, bool& markDirty) {
    if (!element.is_object()) {
        logUnreadable("a measurement entry that is not an object");
        return false;
    }
    const std::string path = readMember<std::string>(element, "path", "");
    const std::string name = readMember<std::string>(element, "name", "");
    if (path.empty() && name.empty()) return false;

    const auto source = element.find("source");
    const bool hasSource = source != element.end() && source->is_object();
    // An entry without a source object, or whose source lacks the flag, may use its file.
    const bool fileAllowed = !hasSource || readMember<bool>(*source, "calibrationEligible", true);

    std::shared_ptr<Measurement> measurement;
    const bool fileFound = fileBehind(path);
    if (fileAllowed && fileFound) measurement = loadMeasurementFileUtf8(path);
    // Reached with no measurement when the file is absent, may not be used, or loaded as null; the
    // stored curves are the next attempt.
    if (!measurement) {
        bool freqsOk = false;
        bool splOk = false;
        std::vector<float> freqs = readFloatArray(element, "freqsHz", freqsOk);
        std::vector<float> spl = readFloatArray(element, "spl", splOk);
        // Frequencies and levels pair up by index, so arrays of 3 and 2 values are refused as a
        // whole.
        if (freqsOk && splOk && !freqs.empty() && freqs.size() == spl.size()) {
            measurement = makeMeasurement();
            measurement->id = path;
            measurement->name = name.empty() ? "Generated Measurement" : name;
            measurement->sourceId = readMember<std::string>(element, "sourceId", "Generated");
            bool rightOk = false;
            std::vector<float> right = readFloatArray(element, "splRight", rightOk);
            // The right channel is optional: one of another length is dropped and the rest of the
            // curve stays.
            if (rightOk && right.size() == spl.size()) measurement->rightLevelsDb = std::move(right);
            measurement->frequencies = std::move(freqs);
            measurement->levelsDb = std::move(spl);
        }
    }
    // A row whose file was moved or deleted keeps its place and says where it looked.
    std::string missingFile;
    if (!measurement) {
        measurement = makeMeasurement();
        measurement->id = path;
        measurement->name = name.empty() ? path : name;
        // Only a permitted path with no file behind it counts as missing; a file that exists but
        // did not load leaves `missingFile` empty.
        if (fileAllowed && !path.empty() && !fileFound) {
            missingFile = path;
            logging::write(LogLevel::Warn, "equalizer",
                           "The measurement file of \"" + measurement->name + "\" is missing; looked for " + path);
        }
    }
    measurement->ownCoupler = readMember<bool>(element, "ownCoupler", false);
    if (hasSource) {
        try {
            // A damaged source is logged and the row is still kept, with preparation running on
            // whatever was read.
            readMeasurementProvenance(*source, *measurement, false);
        } catch (const std::exception& e) {
            logUnreadable("the source of \"" + path + "\": " + e.what());
        }
        prepareWithCurrentRegistry(*measurement);
        // The entry was stored as not eligible, so if the measurement is eligible by now, the
        // document is out of date and has to be written again.
        if (!fileAllowed && measurement->calibrationEligible) markDirty = true;
    }
    // Set after loading and provenance so that the name stored with the row wins over the one in
    // the file.
    if (!name.empty()) measurement->name = name;

    // Starts from defaults so that nothing of the caller's previous row survives.
    row = MeasurementRow{};
    row.measurement = std::move(measurement);
    row.visible = readMember<bool>(element, "visible", true);
    row.selected = readMember<bool>(element, "selected", false);
    row.generated = readMember<bool>(element, "generated", false);
    row.protectedGenerated = readMember<bool>(element, "protectedGenerated", false);
    row.folderExpanded = readMember<bool>(element, "folderExpanded", true);
    row.channelDirty = readMember<bool>(element, "channelDirty", false);
    row.folderRole = parseMeasurementOrigin(readMember<std::string>(element, "folderRole", "none"));
    row.folderId = readMember<std::string>(element, "folderId", "");
    row.offsetDb = readMember<float>(element, "offsetDb", 0.0f);
    // Out-of-range settings are pulled to the nearest limit: a tilt of 20 becomes 12, and in the
    // next line a smoothing index of 9 becomes 6.
    row.tiltDbPerOct = std::clamp(readFiniteFloat(element, "tiltDbPerOct", 0.0f), -12.0f, 12.0f);
    row.smoothingIdx = std::clamp(readMember<std::int32_t>(element, "smoothingIdx", -1), -1, 6);
    row.colorRgba = readMember<std::uint32_t>(element, "colorRgba", 0);
    row.paletteRgba = readMember<std::uint32_t>(element, "paletteRgba", 0);
    row.missingFile = std::move(missingFile);
    return true;
}

}  // namespace zemb::equalizer
