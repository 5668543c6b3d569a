#pragma once
// The setup program's window: one SDL window drawn by the program's own UI stack, with the
// licence page, the progress page and the finish page sharing one set of controls.
namespace zemb::setup {

// The program's entry after the platform start: 0, or 1 when the window cannot be created.
int runSetupProgram();

}  // namespace zemb::setup
