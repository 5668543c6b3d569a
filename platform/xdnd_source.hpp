#pragma once
// A drag source that speaks the X11 drag-and-drop protocol (XDND, version 5), so that files can
// be dragged out of the program into a file manager. It uses its own connection to the display
// and runs a modal loop on the calling thread until the user drops or cancels; the files are
// offered as "text/uri-list".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace platform {

enum class XdndOutcome : std::uint8_t { Dropped = 0, Cancelled = 1, Failed = 2 };

struct XdndDragRequest {
    std::uint64_t ownWindow = 0;             // the program's top-level window; release over it cancels
    std::string uriList;                     // the offered "text/uri-list" data
    std::function<void()> onPointerGrabbed;  // called once the drag has taken the pointer, button held
    std::function<void()> releaseOtherGrab;  // lets the window's own connection give up its grab
};

class XdndSource {
public:
    // Null without a reachable X display.
    static std::unique_ptr<XdndSource> open();
    ~XdndSource();
    XdndSource(const XdndSource&) = delete;
    XdndSource& operator=(const XdndSource&) = delete;

    // Whether the pointer is over `ownWindow` (its top-level counts as the whole window).
    bool pointerOverWindow(std::uint64_t ownWindow);
    // The modal drag; Failed when the pointer cannot be taken or the button is already up.
    XdndOutcome drag(const XdndDragRequest& request);

private:
    struct State;
    explicit XdndSource(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// "file://" URIs of the paths, percent-encoded, each line ended by CR LF.
std::string fileUriList(std::span<const std::filesystem::path> paths);

}  // namespace platform
