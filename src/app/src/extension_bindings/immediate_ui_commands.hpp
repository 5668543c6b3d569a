#pragma once
// The program's interpreter of immediate-UI commands from extension modules: each command
// performs one immediate-mode UI call (or one of the program's themed widgets) at once and writes
// its results back into the record.
//
// Thread: the UI thread, inside an extension panel's draw call.
#include "extensions/v1/extension_interface.hpp"
#include "ui/theme.hpp"

#include <cstddef>

namespace zemb {

// Runs one command against the current UI frame, with `theme` for the program's own widgets.
// 0 done; 1 a missing or malformed input or output; 3 an unknown kind, enumeration value or
// option bit; 5 an output buffer too small. A refused command leaves the frame untouched.
// `owner` names the module whose panel is drawn (its context menu's answer is its own).
ZEMBResult runImmediateUiCommand(const Theme& theme, ZEMBImmediateUiCommandV1& command, std::size_t owner = 0);
// Closes what the panel just drawn left pushed or begun; called after every panel draw.
void closeImmediateUiScopes();

}  // namespace zemb
