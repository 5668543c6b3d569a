#pragma once
// A module's context menu answered on the choosing click. The program's menu is drawn on later
// frames (a frame is never run inside a module's draw), so the module's call returns 0 while the
// menu opens. When the user picks an item, the choice is kept for that module and that menu, and
// on the next frames the module's panel is drawn with the input of the gesture that opened the
// menu (a click's press and then its release, at the same spot): its own call site asks again and
// takes the kept choice at once. Nothing else in the program sees that input; no menu opens while
// it is replayed, and a choice not asked for by its end is dropped. What the user does during those
// frames waits for them and then reaches the whole program, the module included, in its order.
//
// What the replay costs the module: it sees the opening gesture twice (a module that counts its
// clicks or toggles on them sees one more); the user's input of the replay's one or two frames
// arrives that much later; and a menu whose items changed while it was open no longer matches, so
// its choice is dropped rather than given to another item.
//
// Thread: the UI thread, inside the UI frame.
#include "extensions/v1/extension_host.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zemb {

// Draws one module's panel, replaying its answered menu's gesture when this frame is one of the
// replay's, and closes what the draw left open.
void drawModulePanel(extensions::v1::ExtensionHostV1& host, std::uint64_t panel,
                     const extensions::v1::PanelFrameInfo& frame);
// True while a kept choice still has replay frames to come, or input held through them waits: the
// program draws those frames at once.
bool contextMenuReplayPending();

}  // namespace zemb

namespace zemb::immediate_ui {

// While alive, the draw of `owner`'s panel sees the replayed input of this frame, if any.
class ContextMenuReplayScope {
public:
    explicit ContextMenuReplayScope(std::size_t owner);
    ~ContextMenuReplayScope();
    ContextMenuReplayScope(const ContextMenuReplayScope&) = delete;
    ContextMenuReplayScope& operator=(const ContextMenuReplayScope&) = delete;

private:
    struct Saved;  // the real input, put back when the draw ends
    std::size_t owner_;
    std::unique_ptr<Saved> saved_;
};

}  // namespace zemb::immediate_ui
