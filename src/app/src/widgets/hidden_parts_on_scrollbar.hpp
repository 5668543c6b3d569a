#pragma once
// The names of what a sideways scroll hides, written on its own scroll bar: the bar says that
// something lies beside the view, not what.
#include <string>
#include <vector>

namespace zemb::widgets {

// One part of the current window's content, by its span on the scrolled axis (content
// coordinates, from the content's left edge; on the vertical axis `left` is its top and `right`
// its bottom).
struct ScrolledPart {
    std::string name;
    float left = 0.0f;
    float right = 0.0f;
};

// Writes the name of every part that lies wholly outside the current window's view on the window's
// horizontal scroll bar, in `colour`, at the place of the track that would bring it into view,
// beside the grab; a name the place cannot hold is left out. Nothing without the bar. Called
// inside the window, after its content.
void nameHiddenPartsOnScrollbar(const std::vector<ScrolledPart>& parts, unsigned colour);

// The same on the window's vertical scroll bar, each name turned to read downwards. A part the view
// shows only in part is named too: rows of tiles are taller than a column is wide, and a row cut at
// the view's edge hides its lower controls while its title shows.
void nameHiddenPartsOnVerticalScrollbar(const std::vector<ScrolledPart>& parts, unsigned colour);

}  // namespace zemb::widgets
