#pragma once
// Files brought to the System EQ page: one file by its extension (archive, profile document,
// preset or measurement text, sound file), a desktop drop read ahead on the intake's worker and
// then routed by the point it landed on, the presets section's in-app drops, and an extracted
// archive imported one file a frame. What was read ahead, the archive under way and why the last
// file was refused are private to it; it asks the tab for the profile, preset, correction and
// convolution operations and says how it went through the tab's import feedback. UI thread,
// except where noted.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "measurements/measurement.hpp"
#include "native_ui/drag_drop/drag_items.hpp"
#include "system_eq_presets/preset_text_import.hpp"
#include "system_eq_presets/profile_json_import.hpp"
#include "ui/background_result.hpp"

namespace zemb {
class SystemEQTab;
namespace DragDrop {
class DroppedFile;
template <typename Prepared>
class FileIntakeQueue;
}  // namespace DragDrop
}  // namespace zemb

namespace zemb::system_eq {

class FileImports {
public:
    // One dropped file read ahead of its import, off the UI thread. Its text is read there by the
    // preset and measurement readers and not kept: a refused file holds no memory after its worker.
    struct PreparedDropFile {
        bool tooLarge = false;
        std::optional<PresetImportResult> preset;  // the preset reader's read of a text file, its errors only
        bool binary = false;                       // the text file holds bytes no text has
        std::string unreadable;                    // why the opened file could not be read whole
        std::shared_ptr<Measurement> measurement;
        std::string measurementFailure;  // the measurement reader's sentence when it read nothing
        bool isJson = false;
        std::optional<ProfileJsonImport> profileDocument;
        std::string jsonError;
    };
    // An archive being extracted, then imported one file a frame.
    struct ArchiveImport {
        std::filesystem::path folder;
        BackgroundResult<std::pair<std::string, std::vector<std::filesystem::path>>> extraction;
        std::vector<std::filesystem::path> files;
        std::uint64_t nextFile = 0;
        std::uint64_t importedCount = 0;
        // Removes the folder with its content; the entries removed, or -1 on an error.
        std::int64_t removeFolder() const;
    };

    FileImports(SystemEQTab& tab, std::function<void()> wake);
    ~FileImports();
    FileImports(const FileImports&) = delete;
    FileImports& operator=(const FileImports&) = delete;

    // Worker thread: reads only the dropped file the intake opened.
    static PreparedDropFile prepareDropFile(DragDrop::DroppedFile& file);
    // What the preset reader makes of a text file: read ahead for a dropped one, else now.
    PresetImportResult presetReadForPath(const std::filesystem::path& path, PresetTextFormat format) const;
    std::shared_ptr<Measurement> loadMeasurementCached(const std::filesystem::path& path) const;
    // One file by its extension: archive, profile document, preset or measurement text.
    bool importFile(const std::filesystem::path& path);
    // Why the last importFile returned false, as a reason a summary quotes; empty after a success.
    const std::string& refusal() const { return importRefusal; }
    // A desktop drop at (x, y): its files are read on the intake's worker, then routed by the point.
    bool importOsFilesAt(const std::vector<DragDrop::DragItem>& items, float x, float y);
    bool importDroppedBatch(const std::vector<DragDrop::DragItem>& items, float x, float y);
    // The presets section's in-app drop target (inside its ImGui drop target).
    void acceptPresetSectionDrop();
    void takePresetSectionDrop(const std::vector<DragDrop::DragItem>& items);
    bool importMeasurement(std::shared_ptr<Measurement> measurement);
    // Takes the intake's prepared files and completes finished drops; once a frame.
    void pumpDropIntake();
    void pollArchiveImport();
    // True while an archive is extracted or imported; waitForArchiveExtraction blocks until its files are out.
    bool archiveUnderWay() const { return archiveImport.has_value(); }  // read by tests
    void waitForArchiveExtraction();
    // True while a drop's prepared files are held for its import.
    bool holdsPreparedFiles() const { return !preparedDropFiles.empty(); }  // read by tests
    // True when the file is one of the drop being imported, read ahead on the intake's worker.
    bool holdsPreparedFile(const std::filesystem::path& path) const { return findPreparedDropFile(path) != nullptr; }
    static std::string lowercaseExtension(const std::filesystem::path& path);
    static bool isPathInsideFolder(const std::filesystem::path& folder, const std::filesystem::path& path);

private:
    const PreparedDropFile* findPreparedDropFile(const std::filesystem::path& path) const;
    // Why a text file is neither an EQ preset nor a measurement: the preset reader's objection,
    // or the measurement reader's when the text holds nothing of a preset.
    std::string textFileRefusal(const std::filesystem::path& path, const PresetImportResult& read) const;
    // The reason a dropped file read ahead was refused before any reader saw it; empty otherwise.
    std::string preparedRefusal(const std::filesystem::path& path) const;
    bool isOverDropTarget(float x, float y) const;

    SystemEQTab& tab;
    std::function<void()> wake;
    std::string importRefusal;
    std::map<std::filesystem::path, PreparedDropFile> preparedDropFiles;
    std::optional<ArchiveImport> archiveImport;
    std::unique_ptr<DragDrop::FileIntakeQueue<PreparedDropFile>> dropIntake;
};

// The page's queue of files dropped from the desktop, read ahead of their import.
using FileIntakeQueue = DragDrop::FileIntakeQueue<FileImports::PreparedDropFile>;

}  // namespace zemb::system_eq
