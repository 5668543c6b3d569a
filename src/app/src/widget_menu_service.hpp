#pragma once
// The shared widgets ask for their context menus (APPLY's "Remove APO", the preamp and graph
// label menus) through a handler; this installs the program's menu service as that handler.

namespace zemb {

void installWidgetMenuService();

}  // namespace zemb
