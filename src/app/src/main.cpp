// Zembroline: the windowed program, or one windowless endpoint operation of its elevated copy.
#include "process_entry.hpp"

#include <SDL.h>

int main(int argc, char** argv) { return zemb::runProcessEntry(argc, argv); }
