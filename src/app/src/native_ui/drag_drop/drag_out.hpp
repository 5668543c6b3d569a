#pragma once
// Drag-out: an in-app drag whose source set an offer becomes a desktop drag of files once the
// pointer leaves the program's windows with the button held. Existing files are checked and
// produced files are written on a background task; the desktop drag itself goes through the
// installed OsDragOut service. UI thread only, except the preparation tasks.
#include "native_ui/drag_drop/output_batches.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zemb::DragDrop {

enum class DragOutOutcome : std::uint8_t { Dropped = 0, Cancelled = 1, Failed = 2 };

// The desktop side of a drag-out.
class OsDragOut {
public:
    virtual ~OsDragOut() = default;
    // The pointer is outside every window of this program.
    virtual bool cursorLeftOurWindows() = 0;
    // Runs the desktop's drag of `files` until the user drops or cancels.
    virtual DragOutOutcome dragFiles(std::span<const std::filesystem::path> files) = 0;
};

// What the current in-app drag can become when it leaves the window.
struct DragOutOffer {
    std::vector<std::filesystem::path> files;                   // existing files
    std::function<std::vector<OutputTextFile>()> produceFiles;  // used when `files` is empty
    std::function<void(const std::string&)> onStatus;           // every message of this drag-out
};

struct DragOutResult {
    bool started = false;  // a desktop drag took place on this frame
    DragOutOutcome outcome = DragOutOutcome::Cancelled;
    bool preparing = false;  // a preparation task is still running
};

inline constexpr const char* kDragOutLogTag = "DragOut";
inline constexpr const char* kDragOutGone = "The file to drag out is gone.";
inline constexpr const char* kDragOutNothing = "Nothing to drag out.";
inline constexpr const char* kDragOutFailed = "Could not drag the file out of Zembroline.";

// Installs the desktop service (replacing any earlier one); empty uninstalls.
void setOsDragOut(std::shared_ptr<OsDragOut> service);
void setDragOutOffer(DragOutOffer offer);
bool hasDragOutOffer();
// Drops the pending offer only (a new drag source begins).
void dropDragOutOffer();
// The per-frame step that the shell calls once a frame.
DragOutResult dragOutCurrent();
// Ends this drag's drag-out state; running tasks are retired, never waited for.
void resetDragOut();

}  // namespace zemb::DragDrop
