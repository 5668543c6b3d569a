#include "native_ui/xdnd_drag_out.hpp"

#include "diagnostics/hang_watchdog.hpp"
#include "platform/xdnd_source.hpp"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace native_ui {

namespace {

using zemb::DragDrop::DragOutOutcome;

class DesktopDragOut final : public zemb::DragDrop::OsDragOut {
public:
    explicit DesktopDragOut(SDL_Window* window) : window_(window) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (window != nullptr && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
            ownDisplay_ = info.info.x11.display;
            ownWindow_ = static_cast<std::uint64_t>(info.info.x11.window);
            source_ = platform::XdndSource::open();
        }
    }

    bool cursorLeftOurWindows() override {
        if (source_) {
            return !source_->pointerOverWindow(ownWindow_);
        }
        return window_ != nullptr && SDL_GetMouseFocus() != window_;
    }

    DragOutOutcome dragFiles(std::span<const std::filesystem::path> files) override {
        if (files.empty() || !source_) {
            return DragOutOutcome::Failed;
        }
        platform::XdndDragRequest request;
        request.ownWindow = ownWindow_;
        request.uriList = platform::fileUriList(files);
        Display* own = ownDisplay_;
        request.releaseOtherGrab = [own] {
            // The window's connection holds the pointer while the button is down.
            SDL_CaptureMouse(SDL_FALSE);
            XUngrabPointer(own, CurrentTime);
            XSync(own, False);
        };
        zemb::HangWatchdog::beginExpectedStall();
        const platform::XdndOutcome outcome = source_->drag(request);
        zemb::HangWatchdog::endExpectedStall();
        switch (outcome) {
            case platform::XdndOutcome::Dropped: return DragOutOutcome::Dropped;
            case platform::XdndOutcome::Cancelled: return DragOutOutcome::Cancelled;
            default: return DragOutOutcome::Failed;
        }
    }

private:
    SDL_Window* window_ = nullptr;
    Display* ownDisplay_ = nullptr;
    std::uint64_t ownWindow_ = 0;
    std::unique_ptr<platform::XdndSource> source_;
};

}  // namespace

std::shared_ptr<zemb::DragDrop::OsDragOut> makeDesktopDragOut(SDL_Window* window) {
    return std::make_shared<DesktopDragOut>(window);
}

}  // namespace native_ui
