// Start-up as a user sees it: the time from starting the program (the exec) to its window being
// mapped on the X server, read from the server's own MapNotify event, so nothing of the program's
// own trace is trusted. Starts the program a few times on a fresh root (each its first run ever)
// and as often on a root that has been used (the first fresh one again), and prints each time and
// the medians with the load average around the runs. Beside each wall time it prints the processor
// time the program had spent when its window was mapped (its main thread's, then all its threads'),
// which a loaded machine stretches far less than the wall time, and the main thread's page faults
// by then (each page of fresh memory or of a library the kernel supplied: a count load does not
// change, and on a virtual machine each costs tens of microseconds).
//
//   bench_first_frame_mapped [program] [runs]   (needs DISPLAY; bench_first_frame starts Xvfb)
#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

struct StartTimes {
    double mappedMs = -1.0;      // wall time from the spawn
    double mainThreadCpuMs = 0;  // on a processor, the main thread alone
    double processCpuMs = 0;     // user and system time of every thread
    double mainThreadFaults = 0; // pages the kernel had to supply to the main thread
};

// Fields 10 (minflt), 12 (majflt), 14 (utime) and 15 (stime) of a /proc stat file.
struct StatCounts {
    double faults = 0;
    double ticks = 0;
};
StatCounts readStat(const std::string& path) {
    std::ifstream statFile(path);
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    const std::size_t end = stat.rfind(')');
    StatCounts counts;
    if (end == std::string::npos) return counts;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    double minor = 0, major = 0, user = 0, system = 0;
    for (int i = 3; i <= 13; ++i) {
        if (i == 10) fields >> minor;
        else if (i == 12) fields >> major;
        else fields >> field;
    }
    fields >> user >> system;
    counts.faults = minor + major;
    counts.ticks = user + system;
    return counts;
}

// The program's processor time so far, read at the map while it still runs.
void readCpuTimes(pid_t pid, StartTimes& times) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream schedstat(proc + "/schedstat");
    double runNs = 0;
    if (schedstat >> runNs) times.mainThreadCpuMs = runNs / 1e6;
    times.processCpuMs = readStat(proc + "/stat").ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
    times.mainThreadFaults = readStat(proc + "/task/" + std::to_string(pid) + "/stat").faults;
}

// Milliseconds from the spawn to the first top-level window the server maps (negative when none
// is mapped within 30 s) and the processor time spent by then. The program is then left running
// for a second (as a user's window would be, so a used root has what a closed session leaves) and
// ended with SIGTERM.
StartTimes startOnce(Display* display, const std::string& program, const std::filesystem::path& home) {
    std::vector<std::string> variables{"ZEMB_PLATFORM_ROOT=" + (home / "root").string(),
                                       "ZEMBROLINE_DOCUMENTS_DIRECTORY=" + (home / "docs").string(),
                                       "ZEMBROLINE_LOCAL_DATA_DIRECTORY=" + (home / "local").string()};
    std::vector<char*> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (entry.rfind("ZEMB_PLATFORM_ROOT=", 0) && entry.rfind("ZEMBROLINE_", 0)) environment.push_back(*e);
    }
    for (std::string& v : variables) environment.push_back(v.data());
    environment.push_back(nullptr);

    // Drop what an earlier run left queued, then start the clock at the spawn.
    XSync(display, True);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string programCopy = program;
    char* argv[] = {programCopy.data(), nullptr};
    pid_t pid = 0;
    const Clock::time_point start = Clock::now();
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environment.data()) != 0) {
        std::perror("posix_spawn");
        std::exit(2);
    }
    posix_spawn_file_actions_destroy(&actions);

    StartTimes times;
    double& mappedMs = times.mappedMs;
    const Clock::time_point deadline = start + std::chrono::seconds(30);
    while (mappedMs < 0.0 && Clock::now() < deadline) {
        while (mappedMs < 0.0 && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect) {
                mappedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                readCpuTimes(pid, times);
            }
        }
        if (mappedMs >= 0.0) break;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, 50);
    }
    sleep(1);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return times;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1.0 : values[(values.size() - 1) / 2];
}

void reportOne(const char* label, const char* what, const std::vector<double>& values, const char* unit = " ms") {
    std::printf("%s, %s: median %.1f%s over %zu starts (", label, what, median(values), unit, values.size());
    for (std::size_t i = 0; i < values.size(); ++i) std::printf(i ? " %.1f" : "%.1f", values[i]);
    std::printf(")\n");
}

void report(const char* label, const std::vector<StartTimes>& starts) {
    std::vector<double> wall, mainCpu, processCpu, faults;
    for (const StartTimes& t : starts) {
        wall.push_back(t.mappedMs);
        mainCpu.push_back(t.mainThreadCpuMs);
        processCpu.push_back(t.processCpuMs);
        faults.push_back(t.mainThreadFaults);
    }
    reportOne(label, "exec to window mapped", wall);
    reportOne(label, "main thread's processor time by then", mainCpu);
    reportOne(label, "all threads' processor time by then", processCpu);
    reportOne(label, "main thread's page faults by then", faults, "");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program =
        argc > 1 ? argv[1] : (std::filesystem::path(argv[0]).parent_path() / "../../src/app/Zembroline").string();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "No X display: run it under Xvfb (bench_first_frame does).\n");
        return 2;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);

    char pattern[] = "/tmp/first-frame-XXXXXX";
    const std::filesystem::path base = mkdtemp(pattern);
    std::printf("load average before: %s\n", loadAverage().c_str());
    std::vector<StartTimes> fresh;
    for (int i = 0; i < runs; ++i) fresh.push_back(startOnce(display, program, base / ("fresh" + std::to_string(i))));
    std::vector<StartTimes> used;
    for (int i = 0; i < runs; ++i) used.push_back(startOnce(display, program, base / "fresh0"));
    report("fresh root", fresh);
    report("used root", used);
    std::printf("load average after: %s\n", loadAverage().c_str());
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
    XCloseDisplay(display);
    return 0;
}
