#pragma once
// The program's interpreter of immediate-UI commands from extension modules: each command
// performs one immediate-mode UI call at once and writes its results back into the record.
//
// Thread: the UI thread, inside an extension panel's draw call.
#include "extensions/v1/extension_interface.hpp"

namespace zemb {

// 0 done; 3 for a kind this program does not perform or an option bit it does not know.
ZEMBResult executeImmediateUiCommand(ZEMBImmediateUiCommandV1& command);
// Pops what the panel just drawn left pushed; called after every panel draw.
void closeImmediateUiScopes();

}  // namespace zemb
