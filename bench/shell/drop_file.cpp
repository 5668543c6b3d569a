// Drops files on a window from another X client, as a file manager's drag does (XDND, the pointer
// moved and the button pressed and released through XTest), and prints the outcome.
//
//   bench_drop_file <window id> <x> <y> <file>...   (x, y: the window's client pixel)
#include "desktop_user.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <window id> <x> <y> <file>...\n", argv[0]);
        return 2;
    }
    const auto window = static_cast<platform::DesktopWindow>(std::strtoull(argv[1], nullptr, 0));
    const std::vector<std::filesystem::path> files(argv + 4, argv + argc);
    zemb::test::DesktopUser desktop;
    if (!desktop.open()) {
        std::fprintf(stderr, "No X display.\n");
        return 2;
    }
    const auto outcome = desktop.dropPatiently(window, files, std::atoi(argv[2]), std::atoi(argv[3]));
    static const char* const names[] = {"dropped", "cancelled", "failed"};
    std::printf("%s\n", names[static_cast<int>(outcome)]);
    return outcome == platform::XdndOutcome::Dropped ? 0 : 1;
}
