// Holds the seeding lock of one section folder: takes it, creates <folder>/holder-ready, and lets go
// once <folder>/holder-release exists (or after a minute, so a failed test never leaves it behind, while a
// slow machine still has ample time for the checks made under the lock).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "storage/managed_defaults.hpp"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::filesystem::path sectionFolder = argv[1];
    const std::filesystem::path signalFolder = argv[2];
    try {
        const auto lock = zemb::storage::lockManagedDefaults(sectionFolder);
        std::ofstream(signalFolder / "holder-ready").put('1');
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(signalFolder / "holder-release") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
