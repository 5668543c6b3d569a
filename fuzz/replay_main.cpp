// Replays the stored inputs of one fuzz target through its entry point, in the ordinary
// (sanitizer) build: `fuzz_replay <target> <folder or file>...`. Every seed of the corpus and every
// crash found so far must pass; the sanitizers end the process on a fault, and the last line
// printed names the input.
#include "fuzz_input.hpp"
#include "fuzz_targets.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// As libFuzzer does, a single allocation above 1.5 GiB is a fault: no input of a parser should
// need more than the 1 GiB a loaded sound may hold. Read by AddressSanitizer at start (options
// given in ASAN_OPTIONS still override it).
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=1536"; }

namespace {

// Registered before any target runs, so it runs after the targets' own objects are destroyed at
// exit (the engine's sandbox removes its machine first).
void removeScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(zemb::fuzz::scratchFolderPath(), ec);
}

std::vector<std::filesystem::path> inputsIn(const std::filesystem::path& place) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    if (std::filesystem::is_directory(place, ec)) {
        for (const auto& entry : std::filesystem::directory_iterator(place, ec))
            if (entry.is_regular_file() && entry.path().filename() != "README.md") files.push_back(entry.path());
    } else if (std::filesystem::is_regular_file(place, ec)) {
        files.push_back(place);
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    std::atexit(removeScratchFolder);
    if (argc < 3) {
        std::fprintf(stderr, "usage: fuzz_replay <target> <folder or file>...\n");
        return 2;
    }
    const auto* target = std::find_if(std::begin(zemb::fuzz::kTargets), std::end(zemb::fuzz::kTargets),
                                      [&](const zemb::fuzz::Target& t) { return std::strcmp(t.name, argv[1]) == 0; });
    if (target == std::end(zemb::fuzz::kTargets)) {
        std::fprintf(stderr, "fuzz_replay: there is no target named \"%s\".\n", argv[1]);
        return 2;
    }
    std::size_t replayed = 0;
    for (int i = 2; i < argc; ++i) {
        for (const auto& file : inputsIn(argv[i])) {
            std::ifstream in(file, std::ios::binary);
            const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::printf("%s: %s (%zu bytes)\n", target->name, file.c_str(), bytes.size());
            std::fflush(stdout);
            target->entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++replayed;
        }
    }
    if (replayed == 0) {
        std::fprintf(stderr, "fuzz_replay: no inputs were found for \"%s\".\n", target->name);
        return 1;
    }
    std::printf("%s: %zu inputs replayed\n", target->name, replayed);
    return 0;
}
