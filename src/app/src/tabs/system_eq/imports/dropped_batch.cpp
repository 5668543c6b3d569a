// Drops on the page: a desktop drop's files are read on the intake's worker, then the whole drop
// goes to the target under the drop point (the graph, a profile row, the presets list, the
// corrections list); the presets section also takes in-app drags of measurements, which AutoEQ fits.
#include <algorithm>

#include <imgui.h>

#include "native_ui/drag_drop/file_intake_queue.hpp"
#include "storage/json_files.hpp"
#include "system_eq_presets/preset_text_import.hpp"
#include "tabs/system_eq/autoeq/autoeq_runs.hpp"
#include "tabs/system_eq/imports/file_imports.hpp"
#include "tabs/system_eq/model/correction_pairs.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/tiles/convolution_files.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"
#include "tabs/system_eq/model/profile_measurements.hpp"

namespace zemb::system_eq {

namespace {

using DragDrop::DragItem;
using DragDrop::ItemType;

// An item's count is the number of files it stands for beyond itself, so two plain items with
// count 0 and one with count 4 make 1 + 1 + 5 = 7. The refusal tallies below add the same count +
// 1, which keeps them comparable with this total.
std::uint64_t fileCount(const std::vector<DragItem>& items) {
    std::uint64_t total = 0;
    for (const DragItem& item : items) total += item.count + 1;
    return total;
}

// These are the kinds the graph hands to importFile; the others are refused there by kindRefusal
// without being opened.
bool isFileImportType(ItemType type) {
    return type == ItemType::Measurement || type == ItemType::PresetFile || type == ItemType::ProfileFile ||
           type == ItemType::SystemPreset;
}

std::string itemFileName(const DragItem& item) {
    // The value of these items is not a path, so it is shown whole instead of being cut down to a
    // file name.
    if (item.isText || item.type == ItemType::None) return item.value;
    const std::string name = pathToUtf8(utf8ToPath(item.value).filename());
    // A path ending in a separator has no file name part; the whole value then stands in, so the
    // rejection still names something.
    return name.empty() ? item.value : name;
}

// Why a target refused an item by its kind alone.
std::string kindRefusal(const DragItem& item, const char* target) {
    // Tested first because such an item is a notice about surplus files, and none of the reasons
    // about a file's kind would fit it.
    if (item.type == ItemType::None) return "more files than one drop takes";
    if (item.isText) return "text, not a file";
    if (item.type == ItemType::AudioFile) return std::string("a sound file; drop it on the Convolution tile, not ") + target;
    return std::string("not a file ") + target + " takes";
}

}  // namespace

// This covers the same areas importDroppedBatch handles. A target added there must be added here
// too, or desktop drops on it are turned away before any file is read.
bool FileImports::isOverDropTarget(float x, float y) const {
    if (tab.pageViews().dropTargets.corrections.holds(x, y) || tab.pageViews().dropTargets.convolution.holds(x, y) ||
        tab.pageViews().dropTargets.graph.holds(x, y) || tab.pageViews().dropTargets.presets.holds(x, y))
        return true;
    for (const auto& row : tab.pageViews().dropTargets.profileRows)
        if (row.second.holds(x, y)) return true;
    return false;
}

// True means the drop was accepted for reading, not that anything was imported; the outcome
// appears later through the import feedback.
bool FileImports::importOsFilesAt(const std::vector<DragItem>& items, float x, float y) {
    if (items.empty() || !isOverDropTarget(x, y)) return false;
    std::vector<std::filesystem::path> paths;
    // Text and overflow items have no file to read, but they stay in the items captured below, so
    // the batch still counts and refuses them.
    for (const DragItem& item : items)
        if (!item.isText && item.type != ItemType::None) paths.push_back(utf8ToPath(item.value));
    // A dropped link is followed: the user chose the file it names.
    if (!dropIntake) dropIntake = std::make_unique<system_eq::FileIntakeQueue>(wake, DragDrop::DroppedLinks::Follow);
    // The callbacks prepare each file, store the result under its path, and import the whole drop
    // once the reading is over. The items and the point are captured by value because this call
    // has returned by then. The target is therefore picked from the areas as they are at that
    // later time. The prepared files are cleared only after the import, so that they are there
    // while it runs.
    dropIntake->submit(
        std::move(paths),
        [](DragDrop::DroppedFile& file, std::string&) { return std::optional(prepareDropFile(file)); },
        [this](const std::filesystem::path& path, PreparedDropFile&& prepared) {
            preparedDropFiles.insert_or_assign(path, std::move(prepared));
            return true;
        },
        [this, items, x, y](const DragDrop::IntakeProgress&) {
            importDroppedBatch(items, x, y);
            preparedDropFiles.clear();
        },
        0);
    return true;
}

void FileImports::pumpDropIntake() {
    if (!dropIntake) return;
    dropIntake->drain();
    // The batch's import reports what it could not use; the queue's own list is not shown here.
    dropIntake->takeRejections();
}

// Areas are tried in a fixed order and the first one holding the point takes the whole drop, so an
// overlap goes to the earlier test. True generally means the drop was handled, even if each file
// was refused; the corrections list returns its own result instead.
bool FileImports::importDroppedBatch(const std::vector<DragItem>& items, float x, float y) {
    if (items.empty()) return false;
    const std::uint64_t total = fileCount(items);

    if (tab.pageViews().dropTargets.convolution.holds(x, y)) {
        // One shared batch ties together the queued checks and the immediate refusals of this
        // drop. Its total is set before the first item is reported against it.
        auto batch = std::make_shared<ConvolutionFiles::ConvolutionImportBatch>();
        batch->total = total;
        tab.reportImportFeedback(0, "Checking convolution files 0/" + std::to_string(total));
        for (const DragItem& item : items) {
            const std::filesystem::path path = utf8ToPath(item.value);
            if (item.type == ItemType::AudioFile || item.type == ItemType::OtherFile)
                tab.convolutionFiles().queueConvolutionImport(path, batch);
            else  // the overflow notice stands for all the files it counts
                tab.convolutionFiles().updateConvolutionImportStatus(batch, false, path, item.count + 1);
        }
        return true;
    }

    if (tab.pageViews().dropTargets.corrections.holds(x, y))
        return tab.correctionPairs().createCorrectionFromPair(tab.library().selectedProfile(), items, false);

    // Files are taken one by one here, so a refused file doesn't hold back the others.
    if (tab.pageViews().dropTargets.graph.holds(x, y)) {
        std::uint64_t imported = 0, rejected = 0;
        std::vector<FileRejection> rejections;
        for (const DragItem& item : items) {
            const bool importable = isFileImportType(item.type);
            if (importable && importFile(utf8ToPath(item.value))) {
                ++imported;
                continue;
            }
            rejected += item.count + 1;
            // importRefusal is read straight after the failed importFile call, while it still
            // concerns this file. An item refused by kind never reached importFile and gets its
            // reason from kindRefusal.
            rejections.push_back({itemFileName(item), importable ? importRefusal : kindRefusal(item, "the graph")});
        }
        logRejections("system-eq", rejections);
        // Three files of which one is a sound file read "System EQ graph imported 2/3 file(s);
        // rejected 1." A single refusal is enough to report state 2 instead of 1.
        std::string text = "System EQ graph imported " + std::to_string(imported) + "/" + std::to_string(total) +
                           " file(s)" +
                           (rejected ? "; rejected " + std::to_string(rejected) + "." : ".");
        tab.reportImportFeedback(rejected ? 2 : 1, std::move(text), 1.0f);
        return true;
    }

    for (const auto& [index, rect] : tab.pageViews().dropTargets.profileRows) {
        if (!rect.holds(x, y)) continue;
        // A profile row takes all or nothing: one item of another kind refuses the whole drop, and
        // no measurement in it is assigned.
        const bool allMeasurements = std::all_of(items.begin(), items.end(),
                                                 [](const DragItem& item) { return item.type == ItemType::Measurement; });
        if (allMeasurements) {
            tab.profileMeasurements().assignMeasurementDropsToProfile(index, items);
        } else {
            tab.reportImportFeedback(2,
                                     "Profile assignment rejected the batch: every file must be a measurement, and L/R "
                                     "pairs must match (" +
                                         std::to_string(total) + " file(s) rejected).");
        }
        return true;
    }

    if (tab.pageViews().dropTargets.presets.holds(x, y)) {
        // Presets are imported here; the rest goes to an AutoEQ batch, which fits the
        // measurements among it and reports the whole drop, the files refused here included.
        std::uint64_t rejected = 0;
        std::vector<DragItem> targets;
        std::vector<FileRejection> rejections;
        // The number grows by the files an item stands for, the list by one entry per item, so an
        // item with count 4 adds 5 to the first and a single line to the second.
        const auto refuse = [&](const DragItem& item, std::string reason) {
            rejected += item.count + 1;
            rejections.push_back({itemFileName(item), std::move(reason)});
        };
        for (const DragItem& item : items) {
            if (item.type == ItemType::Measurement) {
                const std::filesystem::path path = utf8ToPath(item.value);
                // Too large or binary: said before any reader, and no reader takes it on this thread.
                if (std::string refusal = preparedRefusal(path); !refusal.empty()) {
                    refuse(item, std::move(refusal));
                    continue;
                }
                const PresetImportResult read = presetReadForPath(path, PresetTextFormat::Auto);
                // A preset file can arrive typed as a measurement. It is treated as a preset only
                // if it is a .txt that reads without errors and has at least one band; a .csv goes
                // to the fit whatever the reader found in it.
                const bool isPreset = lowercaseExtension(path) == ".txt" && read.hasNoErrors() && !read.preset.bands.empty();
                if (!isPreset)
                    targets.push_back(item);  // a target AutoEQ fits the profile to, if it reads as one
                else if (!importFile(path))
                    refuse(item, importRefusal);
            } else if (item.type == ItemType::PresetFile || item.type == ItemType::ProfileFile ||
                       item.type == ItemType::SystemPreset) {
                if (!importFile(utf8ToPath(item.value))) refuse(item, importRefusal);
            } else {
                refuse(item, kindRefusal(item, "the presets list"));
            }
        }
        // A drop of presets that all import queues nothing. If one of three is refused, a batch
        // with no targets is still queued, because that is what carries the refusal to the user.
        if (!targets.empty() || rejected != 0)
            tab.autoEQRuns().queueAutoEQBatchFromDrop(targets, rejected, std::move(rejections));
        return true;
    }
    return false;
}

void FileImports::acceptPresetSectionDrop() {
    static const ItemType kAllowed[] = {ItemType::Measurement, ItemType::TargetCurve, ItemType::PresetFile,
                                        ItemType::AudioFile, ItemType::OtherFile};
    if (const std::vector<DragItem>* items = DragDrop::acceptDrop(ItemType::None, kAllowed)) {
        // Copied first, so the handling below works on its own list and not on the one the
        // drag-and-drop code holds.
        const std::vector<DragItem> dropped = *items;
        takePresetSectionDrop(dropped);
    }
}

// Several items go to an AutoEQ batch as a whole. A single item is tried in turn as a measurement
// at hand, as one the installer can fetch, and as a plain file.
void FileImports::takePresetSectionDrop(const std::vector<DragItem>& items) {
    if (items.empty()) return;
    if (items.size() > 1) {
        tab.autoEQRuns().queueAutoEQBatchFromDrop(items, 0);
        return;
    }
    const DragItem& item = items.front();
    if (item.type == ItemType::Measurement || item.type == ItemType::TargetCurve || item.type == ItemType::OtherFile) {
        if (std::shared_ptr<Measurement> measurement = tab.profileMeasurements().measurementForDragItem(item)) {
            // If the fit can't start, the item is tried as a file import. Either way the handling
            // ends here, so the installer is not asked for a measurement already at hand.
            if (!tab.autoEQRuns().startAutoEQRun(measurement)) importFile(utf8ToPath(item.value));
            return;
        }
    }
    // A library entry may have to be fetched first; it is fitted when it arrives for the same profile.
    const std::string profileId = tab.library().activeProfile() ? tab.library().activeProfile()->id : std::string();
    // The profile is remembered by id, not by pointer, since the active profile may be another
    // one, or none, when the measurement arrives. The fit then starts only if the ids match;
    // otherwise the user is asked to drop it again.
    const bool pending =
        tab.hooks().measurementInstaller &&
        tab.hooks().measurementInstaller(item, [this, profileId](std::shared_ptr<Measurement> measurement) {
            if (tab.library().activeProfile() && tab.library().activeProfile()->id == profileId) {
                tab.autoEQRuns().startAutoEQRun(std::move(measurement));
                return;
            }
            tab.statusText.set("Downloaded measurement arrived after the profile changed - drop it again to fit.");
        });
    // Reached with no installer set, or when it declined the item. While a fetch is pending the
    // file import must not run as well, or one drop would be handled twice.
    if (!pending) importFile(utf8ToPath(item.value));
}

}  // namespace zemb::system_eq

namespace zemb {

bool SystemEQTab::importOsFilesAt(const std::vector<DragDrop::DragItem>& items, float x, float y) {
    return fileImportsRole->importOsFilesAt(items, x, y);
}

}  // namespace zemb
