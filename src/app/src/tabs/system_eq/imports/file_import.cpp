// One file brought to the page, by its extension: a ZIP archive is extracted on a task of its
// own (and its files imported later, one a frame), a JSON document becomes a new profile, a
// preset text a preset of the selected profile and a measurement text the profile's measurement.
#include <algorithm>
#include <cctype>

#include "logging/file_rejections.hpp"
#include "measurements/measurement_text.hpp"
#include "sources/zip_extract.hpp"
#include "storage/json_files.hpp"
#include "storage/timestamped_id.hpp"
#include "system_eq_presets/preset_text_import.hpp"
#include "tabs/system_eq/imports/file_imports.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/tiles/convolution_files.hpp"
#include "tabs/system_eq/model/profile_measurements.hpp"
#include "tabs/system_eq/model/preset_list.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"

namespace zemb::system_eq {

namespace {

// Maps a slope in dB per octave to the position used for slopeIndex, taking the next step up for
// values in between: 12 gives 1, 18 gives 2, and 48 or anything else above 24 gives 3. Zero and
// negative slopes fall into the first step.
std::int32_t slopeIndexForDbPerOctave(std::int32_t slope) {
    if (slope <= 6) return 0;
    if (slope <= 12) return 1;
    if (slope <= 24) return 2;
    return 3;
}

// A reader's sentence inside another: without its lead-in ("Nothing was read: "), its capital and
// its full stop.
std::string readerVerdict(const std::string& sentence) {
    std::string verdict = rejectionReason(sentence);
    // The lead-in goes only when the sentence starts with it, so a colon inside another message
    // cuts nothing. The 2 covers the colon and the space after it.
    if (const auto colon = verdict.find(": "); verdict.rfind("Nothing was read", 0) == 0 && colon != std::string::npos)
        verdict.erase(0, colon + 2);
    // The first letter is lowered only if the second is not a capital, so "The file" becomes "the
    // file" while a word such as "EQ" keeps its form. The size test comes first because verdict[1]
    // is read, and the casts keep negative char values out of the cctype calls.
    if (verdict.size() > 1 && std::isupper(static_cast<unsigned char>(verdict[0])) &&
        !std::isupper(static_cast<unsigned char>(verdict[1])))
        verdict[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(verdict[0])));
    return verdict;
}

}  // namespace

// The result keeps its dot, so "Setup.TXT" gives ".txt" and callers compare against dotted names.
// A name without an extension gives an empty string, and so does a bare ".zip", which the standard
// library treats as a stem.
std::string FileImports::lowercaseExtension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// Compares spellings only and never touches the disk, so links are not followed. With the folder
// /a/b, the path /a/b/c/d is inside (c/d), /a/b/../x is not (it becomes ../x), and the folder
// itself is not (".").
bool FileImports::isPathInsideFolder(const std::filesystem::path& folder, const std::filesystem::path& path) {
    const std::filesystem::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    if (relative.empty() || relative.is_absolute() || relative == ".") return false;
    // Compares a whole path component, so an entry whose name merely begins with two dots still
    // counts as inside.
    return *relative.begin() != "..";
}

// Expects that importFile has already failed to take the text both ways. It weighs the preset
// reader's objection against the measurement reader's and returns the one closer to what the file
// seems to be, or both when it is neither.
std::string FileImports::textFileRefusal(const std::filesystem::path& path, const PresetImportResult& read) const {
    // Goes first because a file stopped before the readers has an empty preset read, which would
    // otherwise end in the misleading reason that the text holds no filter.
    if (std::string refusal = preparedRefusal(path); !refusal.empty()) return refusal;
    // The first error, unless the reader's verdict on the whole text names the refused line.
    std::string presetObjection;
    for (const PresetImportDiagnostic& diagnostic : read.diagnostics) {
        if (diagnostic.severity != PresetImportSeverity::Error) continue;
        if (presetObjection.empty()) presetObjection = diagnostic.message;
        if (diagnostic.line == 0 && diagnostic.message.rfind("No filter could be read", 0) == 0) {
            presetObjection = diagnostic.message;
            break;
        }
    }
    const std::string extension = lowercaseExtension(path);
    // A text with no preset line at all was meant as a measurement: its reader says why not.
    const bool nothingOfAPreset = presetObjection.rfind("Nothing was read", 0) == 0 || extension == ".csv";
    // The measurement reader is heard only when the preset reader found nothing or had no
    // objection. A text with a recognisable but faulty preset keeps its preset error, and a .peace
    // file is never explained as a measurement.
    if (extension != ".peace" && (nothingOfAPreset || presetObjection.empty())) {
        std::string failure;
        // A dropped file already has its measurement failure stored, so the disk is not read
        // again. For other files the measurement is loaded once more just to obtain the sentence.
        if (const PreparedDropFile* prepared = findPreparedDropFile(path); prepared && prepared->preset)
            failure = prepared->measurementFailure;
        else
            loadMeasurementFile(path, MeasurementReadOptions{}, &failure);
        if (!failure.empty()) {
            // A text is read as both: one that holds nothing of either says why it is neither. A
            // measurement refused for what the file is (too many points, not a regular file) says that.
            if (nothingOfAPreset && extension != ".csv" && failure.rfind("The file holds no measurement points", 0) == 0)
                return "not an EQ preset (" + readerVerdict(presetObjection) + ") nor a measurement (" +
                       readerVerdict(failure) + ")";
            return rejectionReason(failure);
        }
    }
    if (!presetObjection.empty()) return rejectionReason(presetObjection);
    // Neither reader objected if control gets here. Bands without errors would have been imported
    // from a .txt or .peace file, so a read that has them must come from a .csv.
    return read.preset.bands.empty() ? "the text holds no EQ filter and no measurement"
                                     : "a .csv file is read only as a measurement";
}

// Dispatches on the extension and falls back to the sound file check. True does not always mean
// finished: for an archive it means that extraction has started, for a sound file that its check
// is queued. Each path that returns false leaves a reason in importRefusal.
bool FileImports::importFile(const std::filesystem::path& path) {
    const std::string extension = lowercaseExtension(path);
    const std::string fileName = pathToUtf8(path.filename());
    // Cleared before any branch, so a reason left by an earlier file is not quoted for this one.
    importRefusal.clear();

    if (extension == ".zip") {
        // There is a single archiveImport slot, and filling it again would replace the extraction
        // still using it.
        if (archiveImport) {
            importRefusal = "another archive is still being extracted";
            tab.reportImportFeedback(2, "An archive import is already in progress.");
            return false;
        }
        const std::filesystem::path folder = tab.sectionFolder() / "Imports" / makeTimestampedId("archive");
        std::error_code error;
        // Only the parent "Imports" folder is made here; the archive's own timestamped folder is
        // passed to the extraction as a path.
        std::filesystem::create_directories(folder.parent_path(), error);
        if (error) {
            importRefusal = "the archive import folder could not be made: " + error.message();
            tab.reportImportFeedback(2, "Could not prepare the archive import directory: " + error.message());
            return false;
        }
        tab.reportImportFeedback(0, "Extracting archive: " + fileName);
        // Assigned rather than emplaced: clang cannot default-construct a nested type with member
        // initializers through a trait while its enclosing class is being defined.
        ArchiveImport started;
        started.folder = folder;
        // The task works on copies and wakes the page however it ends, once its outcome is in
        // place, so the frame that wake brings takes it.
        started.extraction.start([archive = path, folder] {
            ArchiveExtractionResult result = extractZipArchive(archive, folder);
            std::pair<std::string, std::vector<std::filesystem::path>> outcome;
            // The first half of the pair is the error and the second the extracted files. An error
            // is returned without any paths, so an empty first half is what marks success.
            if (!result.error.empty()) {
                outcome.first = std::move(result.error);
                return outcome;
            }
            for (const std::string& name : result.files) outcome.second.push_back(folder / utf8ToPath(name));
            return outcome;
        }, wake);
        archiveImport = std::move(started);
        return true;
    }

    if (extension == ".json") {
        std::optional<ProfileJsonImport> document;
        std::string error;
        const PreparedDropFile* prepared = findPreparedDropFile(path);
        // A dropped document was parsed on the worker, and its result or error is copied from
        // there. One over the size limit has isJson unset, so it needs its own branch to avoid
        // being read here after all.
        if (prepared && prepared->isJson) {
            document = prepared->profileDocument;
            error = prepared->jsonError;
        } else if (prepared && prepared->tooLarge) {
            error = "This file is too large to be a profile.";
        } else {
            document = readProfileJson(path, &error);
        }
        if (!document) {
            // An empty error still yields a reason for the caller's summary, but no feedback is
            // shown on the page.
            importRefusal = error.empty() ? std::string("no profile could be read from it") : rejectionReason(error);
            if (!error.empty()) tab.reportImportFeedback(2, error);
            return false;
        }
        // Replaces whatever id the document carried, so importing the same document twice does not
        // give two profiles that share it.
        document->profile.id = makeTimestampedId("profile");
        tab.library().profiles().push_back(document->profile);
        // The new profile is last in the list, so with 4 profiles index 3 is selected. Selection
        // precedes the lines below because they write the switches and convolution settings to the
        // library's current state, not to document->profile.
        tab.selectProfile(static_cast<std::int32_t>(tab.library().profiles().size()) - 1, true);
        tab.library().eqEnabled() = document->eqEnabled;
        tab.library().correctionEnabled() = document->correctionEnabled;
        if (tab.library().activeProfile()) {
            ConvolutionSettings& convolution = tab.library().config().convolution;
            convolution.enabled = document->convolutionEnabled;
            convolution.sourcePath = document->convolutionPath;
            convolution.wet = document->convolutionWet;
            convolution.normalize = document->convolutionNormalize;
            convolution.volumeDb = document->convolutionVolumeDb;
            convolution.highPassHz = document->convolutionHighpassHz;
            convolution.lowPassHz = document->convolutionLowpassHz;
            convolution.crossover = document->convolutionCrossover;
            convolution.slopeIndex = slopeIndexForDbPerOctave(document->convolutionFilterSlopeDb);
            // The latencies are not taken from the document: the total and the engine's share both
            // start at 16/3, about 5.33 ms, and the response's share at zero.
            convolution.latencyMs = 16.0f / 3.0f;
            convolution.engineLatencyMs = 16.0f / 3.0f;
            convolution.irLatencyMs = 0.0f;
            tab.library().config().selectConvolutionFile(utf8ToPath(convolution.sourcePath));
        }
        // Marking and saving come after all the settings above, so that the save finds them in
        // place.
        tab.editMarks().markProfileEdited(true);
        tab.editMarks().saveActiveProfile(false);
        tab.reportImportFeedback(1, "Imported profile: " + fileName);
        return true;
    }

    if (extension == ".peace" || extension == ".txt" || extension == ".csv") {
        // Must precede presetReadForPath, which returns an empty result for a dropped file that
        // was too large, binary or unreadable and so hides why.
        if (std::string refusal = preparedRefusal(path); !refusal.empty()) {
            importRefusal = std::move(refusal);
            tab.reportImportFeedback(2, "Unsupported file type: " + fileName + " (" + importRefusal + ").");
            logRejections("system-eq", {{fileName, importRefusal}});
            return false;
        }
        const PresetImportResult read =
            presetReadForPath(path, extension == ".peace" ? PresetTextFormat::Peace : PresetTextFormat::Auto);
        // A preset is taken whole or not at all: one error rejects it even if some bands were
        // read. A text without bands goes on to the measurement attempt, as does every .csv.
        if (extension != ".csv" && read.hasNoErrors() && !read.preset.bands.empty()) {
            if (!tab.library().activeProfile()) tab.createProfile();
            // Fetched again after createProfile, since there may have been no active profile
            // before it.
            Profile* profile = tab.library().activeProfile();
            if (!profile) {
                importRefusal = "no profile could be made to hold the preset";
                return false;
            }
            Preset preset = read.preset;
            preset.id = makeTimestampedId("preset");
            // Named after the file without its extension, so "Bass.txt" becomes "Bass", adjusted
            // to be unique within this profile.
            preset.name = tab.presetList().uniquePresetName(*profile, pathToUtf8(path.stem()));
            profile->presets.push_back(std::move(preset));
            tab.selectPreset(static_cast<std::int32_t>(profile->presets.size()) - 1);
            tab.editMarks().markProfileEdited(true);
            // The id is read from the stored preset because the local one was moved from.
            tab.editMarks().savePreset(profile->id, profile->presets.back().id);
            tab.reportImportFeedback(1, "Imported EQ preset: " + fileName);
            return true;
        }
        // Second attempt for the same text; a dropped file's measurement comes from what the
        // worker read.
        if (std::shared_ptr<Measurement> measurement = loadMeasurementCached(path)) {
            if (!tab.library().activeProfile()) tab.createProfile();
            tab.profileMeasurements().assignMeasurementToProfile(tab.library().selectedProfile(), measurement);
            tab.reportImportFeedback(1, "Imported measurement: " + fileName);
            return true;
        }
        // The preset read is handed over so that its errors can be quoted without parsing again.
        importRefusal = textFileRefusal(path, read);
        tab.reportImportFeedback(2, "Unsupported file type: " + fileName + " (" + importRefusal + ").");
        logRejections("system-eq", {{fileName, importRefusal}});
        return false;
    }

    // An audio file is a convolution response: checked off the UI thread like a dropped one.
    if (DragDrop::classifyPath(path) == DragDrop::ItemType::AudioFile) {
        const bool queued = tab.convolutionFiles().queueConvolutionImport(path, nullptr);
        if (!queued) importRefusal = "the sound file could not be checked as a convolution response";
        return queued;
    }
    importRefusal = "not a preset, measurement, profile, archive or sound file";
    tab.reportImportFeedback(2, "Unsupported file type: " + fileName);
    logRejections("system-eq", {{fileName, importRefusal}});
    return false;
}

bool FileImports::importMeasurement(std::shared_ptr<Measurement> measurement) {
    // Tested before createProfile, so that a missing measurement does not leave a new empty
    // profile behind.
    if (!measurement) return false;
    if (!tab.library().activeProfile()) tab.createProfile();
    return tab.profileMeasurements().assignMeasurementToProfile(tab.library().selectedProfile(), measurement);
}

}  // namespace zemb::system_eq
