#pragma once
// How the runtime benchmark and the probe read an endpoint's runtime control file: up to a whole
// control block over the defaults. A file shorter than the whole block gets its crossfeed block
// (the 200 bytes after the base) back at the defaults, whatever it holds there; everything else
// it holds is taken as written, and what lies beyond its end keeps the defaults.
//
// Threads: any.

#include "tallomir/windows/runtime_control_block.hpp"

#include <cstdint>
#include <istream>

namespace tallomir::windows {

struct RuntimeFilePrefix {
    RuntimeControlBlock block = initRuntimeControlBlock();
    std::uint64_t bytesRead = 0;  // below the base block the file is not a runtime file
};

RuntimeFilePrefix readRuntimeFilePrefix(std::istream& in);

}  // namespace tallomir::windows
