// Zembroline-1.0.4-setup: installs the suite from the package it carries. The command line is
// ignored.
#include "setup_window.hpp"

int main() { return zemb::setup::runSetupProgram(); }
