#pragma once
// The sources panel of the Measurements tab: the library's list of measurement sources with what
// the registry knows of each, and the user's commands on it: add by typed or dropped link, open in
// the tab or the browser, index, reset to the published calibration, delete, reorder by dragging,
// and universal compensation on or off. The list itself is the library document's; the panel
// changes it through its host and saves at once. UI thread only.

#include "logging/logged_status.hpp"
#include "native_ui/drag_drop/drag_items.hpp"
#include "native_ui/popup_menu.hpp"
#include "tabs/measurements/library/library_entry.hpp"
#include "tabs/measurements/sources_panel/source_drop_target.hpp"
#include "tabs/measurements/sources_panel/source_row_info.hpp"
#include "ui/theme.hpp"

#include <array>
#include <span>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zemb {

class SourceRegistryStore;

// What the panel asks of the tab.
class SourcesPanelHost {
public:
    virtual ~SourcesPanelHost() = default;
    virtual std::vector<MeasurementSourceEntry>& sources() = 0;
    virtual std::vector<MeasurementLibraryEntry>& entries() = 0;
    // Writes library.json now (and rebuilds the search index).
    virtual void saveLibrary() = 0;
    // Library rows were removed; `newIndexOf` gives each former row's new index, -1 when it went.
    // The rows the tab points at follow their entries (the detail entry is dropped when it went),
    // the selections lose the removed ids, and the hovered row and measurement are forgotten.
    virtual void libraryRowsRemoved(const std::vector<int>& newIndexOf) = 0;
    // Shows an address in the tab's web view as a source page (no entry row).
    virtual void showSourcePage(const std::string& title, const std::string& address) = 0;
    virtual void notifyInstallFeedback(int kind, const std::string& message, float progress) = 0;
    virtual void wake() = 0;
    // The indexing jobs: a job running or requests queued; queue one; all; cancel.
    virtual bool indexingBusy() const = 0;
    virtual void queueSourceIndex(int index) = 0;
    virtual void indexAllSources() = 0;
    virtual void cancelIndexing() = 0;
};

// The commands of a source row's context menu.
enum SourceMenuCommand : std::uint32_t {
    kSourceOpen = 1,
    kSourceIndex = 2,
    kSourceDelete = 3,
    kSourceOpenExternal = 4,
    kSourceResetCalibration = 5,
};

// The typed text as a source address: trimmed, "/" at the end, "https://" in front when it names no
// scheme; empty for blank text.
std::string typedSourceAddress(std::string_view text);
// Moves the entry at `from` to just before the row at `onto` (one less when it came from above).
// False when nothing moved.
bool moveSourceOnto(std::vector<MeasurementSourceEntry>& sources, int from, int onto);
// Moves the entry at `from` to the end; false when it is already last or out of range.
bool moveSourceToEnd(std::vector<MeasurementSourceEntry>& sources, int from);
// The row menu of a source.
std::vector<native_ui::NativeMenuItem> sourceRowMenu(const MeasurementSourceEntry& source, bool hasImportedCalibration);

class SourcesPanel {
public:
    struct Services {
        SourceRegistryStore* store = nullptr;  // null: the process-wide store
        // Addresses of the imported calibrations; empty: read from the store.
        std::function<std::vector<std::string>()> importedSources;
        // Drops the imported calibration of a canonical address; empty: the store's calibration sets.
        std::function<bool(const std::string& canonicalUrl, std::string& error)> resetCalibration;
        // The desktop's browser; empty: the platform's opener.
        // `failed` is what the status line says when the browser refuses the address.
        std::function<bool(const std::string& address, const std::string& failed)> openExternal;
        // Shows a menu and answers with the chosen id (0 dismissed), possibly on a later frame;
        // empty: the shell's native context menu.
        std::function<void(std::vector<native_ui::NativeMenuItem>, native_ui::MenuContinuation)> showMenu;
    };

    SourcesPanel(SourcesPanelHost& host, LoggedStatus& status, Services services);

    // --- Drawing (inside the tab's frame) ---
    void draw(const Theme& theme, float width, float height);
    // Start of every frame: the row rectangles belong to the frame that drew them.
    void beginFrame() { dropTargets_.clear(); }
    std::span<const SourceDropTarget> dropTargets() const { return dropTargets_; }

    // --- Commands ---
    // True when the text was used (added or already present); false for blank text.
    bool addSourceUrl(std::string text);
    // A dropped item at a screen point; true when the point lies in the panel.
    bool addSourceLinkAt(float x, float y, const DragDrop::DragItem& item);
    void deleteSource(int index);
    bool openSource(int index);
    void openSourceExternal(int index);
    void resetToPublishedCalibration(int index);
    void setUniversalCompensation(bool on);
    // Shows the row menu of source `index`; its answer runs runMenuCommand.
    void openRowMenu(int index);
    // The chosen command of a source's row menu; the source is found by its id, since the menu may
    // answer after the list changed.
    void runMenuCommand(const std::string& sourceId, std::uint32_t command);

    // The row information of a source, from the cache or computed now.
    const SourceRowInfo& rowInfo(const MeasurementSourceEntry& source);
    // The panel's drop rectangle once it has been drawn.
    void setPanelRect(float minX, float minY, float maxX, float maxY);

private:
    // False when the list changed, so the caller stops drawing rows this frame.
    bool drawRow(const Theme& theme, int index, float width);
    int indexOfSource(const std::string& id) const;
    SourceRegistryStore& store() const;

    SourcesPanelHost& host_;
    LoggedStatus& status_;
    Services services_;
    SourceRowCache rowCache_;
    std::array<char, 512> addressText_{};
    float rectMinX_ = 0, rectMinY_ = 0, rectMaxX_ = 0, rectMaxY_ = 0;
    bool rectValid_ = false;
    std::vector<SourceDropTarget> dropTargets_;
    // The menu service may answer after the panel is gone; answers hold this weakly.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace zemb
