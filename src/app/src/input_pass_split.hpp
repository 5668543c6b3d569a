#pragma once
// The UI library reads a button's or key's held state once a frame. A press and its release that
// reach the program in one pass of the frame loop (a quick tap, a synthetic click, a machine too
// loaded to wake between them) would share one frame: a key pressed and released between two
// frames is never seen down, and a click whose release came in with its press ends only in a
// later frame, which an idle program may never draw. The split ends a pass's events before the
// second change of one button or key; the loop keeps that event for the next pass and asks for
// that pass at once, so every press is drawn held in one frame and released in the next.
// The library also reads the modifiers once a frame: a Ctrl let go just after the S of a quick
// Ctrl+S, in the same pass, would make the frame see a plain S. So a modifier's change after a key
// press of the pass waits too, and each press is read with the modifiers held when it came.
// UI thread only.
#include <SDL.h>

#include <vector>

namespace zemb {

class InputPassSplit {
public:
    // A frame took in the events handed over since the last one.
    void frameDrawn();
    // Whether `event` must wait for the next frame: it changes a button or key that an event of
    // this frame changed already. Otherwise the event is counted for this frame.
    bool holdsBack(const SDL_Event& event);

private:
    std::vector<Uint32> changed_;  // buttons and keys changed for this frame
    bool keyPressed_ = false;      // a key other than a modifier went down for this frame
};

}  // namespace zemb
