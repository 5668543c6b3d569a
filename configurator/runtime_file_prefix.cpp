/*
 * Reads a runtime control file over a default block.
 */
#include "configurator/runtime_file_prefix.hpp"

#include <cstring>

namespace tallomir::windows {

RuntimeFilePrefix readRuntimeFilePrefix(std::istream& in) {
    RuntimeFilePrefix prefix;
    in.read(reinterpret_cast<char*>(&prefix.block), static_cast<std::streamsize>(kRuntimeControlBytes));
    prefix.bytesRead = static_cast<std::uint64_t>(in.gcount());
    // A short read may end inside crossfeed; resetting it whole avoids mixing file bytes with
    // defaults.
    if (prefix.bytesRead < kRuntimeControlBytes) prefix.block.crossfeed = initRuntimeControlBlock().crossfeed;
    return prefix;
}

}  // namespace tallomir::windows
