// The sample extension's worker program: reads its 32-byte launch token from standard input,
// writes what it received (token in hex, each argument on its own line, then where its standard
// output and error lead) to the file named
// by --report=PATH, then waits on the stop event named by the argument after --stop-event and exits 0 when it
// is set. --exit=N ends at once with N; --crash aborts.
#include "platform/named_objects.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

// The argument after `flag` (placeholders are replaced only when they stand alone).
std::string argumentAfter(int argc, char** argv, const std::string& flag) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == flag) return argv[i + 1];
    return {};
}

std::string valueOf(int argc, char** argv, const std::string& prefix) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind(prefix, 0) == 0) return argument.substr(prefix.size());
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    unsigned char token[33];
    std::size_t got = 0;
    got = std::fread(token, 1, sizeof token, stdin);
    const std::string report = valueOf(argc, argv, "--report=");
    if (!report.empty()) {
        std::FILE* out = std::fopen(report.c_str(), "w");
        if (out != nullptr) {
            std::fprintf(out, "%zu\n", got);  // 32: the input ended after the token
            for (std::size_t i = 0; i < got && i < 32; ++i) std::fprintf(out, "%02x", token[i]);
            std::fprintf(out, "\n");
            for (int i = 1; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
            // Where its standard output and error lead.
            for (const char* link : {"/proc/self/fd/1", "/proc/self/fd/2"}) {
                char target[256] = {};
                const ssize_t n = ::readlink(link, target, sizeof target - 1);
                std::fprintf(out, "%s\n", n > 0 ? target : "(none)");
            }
            std::fclose(out);
        }
    }
    const std::string exitCode = valueOf(argc, argv, "--exit=");
    if (!exitCode.empty()) return std::atoi(exitCode.c_str());
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--crash") std::abort();  // not caught by the sanitizers
    const std::string stopName = argumentAfter(argc, argv, "--stop-event");
    if (stopName.empty()) return 2;
    auto stop = platform::openNamedObject(platform::ObjectKind::Event, stopName, 0x1F0003);
    if (!stop) return 4;
    return stop->wait(60000) == 0 ? 0 : 5;  // 0 = signalled
}
