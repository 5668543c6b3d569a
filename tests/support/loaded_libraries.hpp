#pragma once
// Which shared libraries a test program loads: at its start (before main) and by now.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zemb::test {

// What the dynamic loader would load for a program (this one unless named) at start (ldd's own
// way of asking it).
inline std::string librariesLoadedAtStart(std::string program = {}) {
    if (program.empty()) program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string text;
    if (FILE* out = ::popen(("LD_TRACE_LOADED_OBJECTS=1 '" + program + "' 2>/dev/null").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
        ::pclose(out);
    }
    return text;
}

// The files mapped into this process now.
inline std::string mappedFiles() {
    std::ifstream maps("/proc/self/maps");
    return std::string(std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>());
}

}  // namespace zemb::test
