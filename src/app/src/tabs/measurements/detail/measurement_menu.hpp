#pragma once
// The context menu of a measurement row and the commands it runs: open, open in the browser,
// install (one entry or the indexed selection), index the entry's source, delete, consensus of
// the entry's device, the measurement-source commands of an installed file, and a System EQ
// profile's temporary target. The menu answers on a later frame, so the command finds its entry
// again by id and does nothing when the entry is gone. UI thread only.

#include "logging/logged_status.hpp"
#include "measurements/measurement.hpp"
#include "native_ui/drag_drop/drag_items.hpp"
#include "native_ui/popup_menu.hpp"
#include "tabs/measurements/detail/menu_commands.hpp"
#include "widgets/curve_editor.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zemb {

// The "Add temporary target" submenu (ids 30000 and up), shared with the Equalizer's curve editor.
using widgets::TemporaryTargetMenu;

// The measurement-source submenu of a measurement (ids 690 and up) and its commands. Empty
// members: the ones the Equalizer tab offers (`widgets::appendMeasurementSourceMenu` with the
// source coupler, `widgets::applySourceMeasurementCommand`).
struct MeasurementSourceCommands {
    std::function<void(std::vector<native_ui::NativeMenuItem>& items, const Measurement& measurement)> append;
    // True when the command changed the measurement.
    std::function<bool(std::uint32_t id, Measurement& measurement)> apply;
};

// The rows of the tab that point into the library: the detail entry, the hovered row and the
// row of the open web page (-1: none).
struct LibraryRowIndices {
    int detailRow = -1;
    int hoveredRow = -1;
    int webPageRow = -1;
};

// What the menu asks of the tab.
class MeasurementMenuHost {
public:
    using Completion = std::function<void(std::shared_ptr<Measurement>)>;
    virtual ~MeasurementMenuHost() = default;

    // --- What the menu reads ---
    virtual std::vector<MeasurementLibraryEntry>& entries() = 0;
    virtual const std::vector<MeasurementSourceEntry>& sources() = 0;
    virtual bool inIndexedSelection(const std::string& entryId) = 0;
    virtual std::size_t indexedSelectionSize() = 0;
    virtual bool isOutlier(int index) = 0;  // an outlier record covers the entry
    virtual std::shared_ptr<const SourceRegistryState> registry() = 0;

    // --- What its commands do through the tab's other parts ---
    virtual void openEntry(int index) = 0;
    virtual void installSelected() = 0;
    virtual void queueInstall(int index) = 0;
    virtual void queueSourceIndex(int sourceIndex) = 0;
    virtual void buildConsensus(const std::vector<int>& indices, const ConsensusPlan& plan, std::string deviceKey,
                                std::string deviceName, std::vector<CalibrationFlag> flags) = 0;
    // The download queue's load of an entry's measurement without installing it; false when refused.
    virtual bool loadTemporary(const DragDrop::DragItem& item, Completion done) = 0;
    // The desktop's browser; `failed` is shown when it refuses the address.
    virtual bool openExternal(const std::string& address, const std::string& failed) = 0;
    virtual void rememberMeasurementSource(const std::filesystem::path& path, const Measurement& measurement) = 0;
    virtual void invalidatePreviews() = 0;
    virtual void forgetDetailFilePath() = 0;

    // --- Deletion ---
    virtual LibraryRowIndices rowIndices() = 0;
    virtual void setRowIndices(const LibraryRowIndices& rows) = 0;
    virtual void forgetLocalSelection(const std::string& entryId) = 0;
    virtual void clearDetailMeasurement() = 0;  // the detail's measurement and file path
    virtual void closeWebPage() = 0;            // title, address and navigated address; web view hidden
    virtual void saveLibraryInBackground() = 0;
};

// What deleting an entry changed.
struct DeletedEntry {
    std::string name;
    bool detailCleared = false;
    bool webPageClosed = false;
};

// Deletes entry `index` of the library: an installed file is removed from disk (a failure is
// ignored); an entry both indexed and installed stays as an indexed web entry, any other is
// removed; the rows behind it move up. Nothing for an invalid index.
std::optional<DeletedEntry> deleteLibraryEntry(std::vector<MeasurementLibraryEntry>& entries, int index,
                                               LibraryRowIndices& rows);

class MeasurementMenu {
public:
    struct Services {
        // Shows a menu; the continuation gets the chosen id (0: dismissed), possibly later. Empty:
        // the shell's native context menu.
        std::function<void(std::vector<native_ui::NativeMenuItem>, native_ui::MenuContinuation)> showMenu;
        MeasurementSourceCommands sourceCommands;
    };

    MeasurementMenu(MeasurementMenuHost& host, LoggedStatus& status, TemporaryTargetMenu& targets, Services services);

    // Builds and shows the menu of entry `index`; nothing for an invalid index.
    void show(int index);
    // Deletes the entry with status and save; false for an invalid index.
    bool deleteMeasurement(int index);

private:
    struct Context;
    void run(const Context& context, std::uint32_t command);
    void sendTemporaryTarget(const Context& context, const std::string& profileId);
    void applySourceCommand(const Context& context, std::uint32_t command);
    int indexOf(const std::string& entryId);

    MeasurementMenuHost& host_;
    LoggedStatus& status_;
    TemporaryTargetMenu& targets_;
    Services services_;
    // The menu service may answer after the menu's owner is gone; answers hold this weakly.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace zemb
