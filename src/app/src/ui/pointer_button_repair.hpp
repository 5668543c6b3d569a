#pragma once
// While another program's window (a file chooser) holds the pointer, the windowing library can miss
// the release of a button it saw pressed and go on reporting that button as held. The UI library
// reads the held state every frame, so the user's next press changes nothing and their first
// click after the chooser closes is lost. Once armed, the repair takes the device's own button
// state as the truth for every button the library still calls held, until a real button event
// shows the library's state is live again. UI thread only.
#include <cstdint>

namespace zemb {

class PointerButtonRepair {
public:
    // Left, right and middle, in the UI library's button order.
    static constexpr int kButtons = 3;

    // Another window had the pointer (a chooser answered): the held state may be stale.
    void arm() { armed_ = true; }
    // A button went down or up in the window: the library's state follows the device again.
    void noteButtonEvent() { armed_ = false; }
    bool armed() const { return armed_; }

    // `held` is the UI library's held state of left, right and middle; `deviceMask` the device's
    // buttons as the windowing library's bit mask (left 1, middle 2, right 4). A held button the
    // device reports released is released.
    void apply(bool (&held)[kButtons], std::uint32_t deviceMask) const;

private:
    bool armed_ = false;
};

// The one repair of the program's main window.
PointerButtonRepair& pointerButtonRepair();

}  // namespace zemb
