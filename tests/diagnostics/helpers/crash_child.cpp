// Starts the application log (with crash handling) and a session marker as the program does,
// then ends as asked:  crash_child <segv|overflow|abort|throw|throw-other|pure|exit>
// The runtime root comes from ZEMBROLINE_LOCAL_DATA_DIRECTORY.
#include "diagnostics/app_log_start.hpp"
#include "diagnostics/diagnostics_info.hpp"
#include "diagnostics/session_marker.hpp"
#include "logging/logger.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

// Outside the anonymous namespace: a closed class hierarchy would let the call be resolved early.
struct Base;
void callPure(Base* object);

// Calls its pure function while it is still being built: the call reaches no override.
struct Base {
    Base() { callPure(this); }
    virtual ~Base() = default;
    virtual void pure() = 0;
};
struct Derived : Base {
    void pure() override {}
};

[[gnu::noinline]] void callPure(Base* object) {
    // Hides where the object comes from, so the optimiser cannot drop the call.
    asm volatile("" : "+r"(object));
    object->pure();
}

inline Base* volatile keptObject = nullptr;

namespace {

[[gnu::noinline]] void writeToLowAddress() {
    volatile int* p = reinterpret_cast<volatile int*>(0x10);
    *p = 1;
}

[[gnu::noinline]] int recurseForever(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return recurseForever(depth + 1) + frame[0];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    zemb::diagnostics::startAppLog("helper " + mode);
    zemb::SessionMarker marker(zemb::diagnostics::logsFolder(), zemb::diagnostics::crashesFolder(),
                               zemb::logging::timestampNow());
    zemb::logging::write(zemb::LogLevel::Info, "start", "child " + mode);

    if (mode == "segv")
        writeToLowAddress();
    else if (mode == "overflow")
        return recurseForever(0);
    else if (mode == "abort")
        std::abort();
    else if (mode == "throw")
        throw std::runtime_error("disk on fire");
    else if (mode == "throw-other")
        throw 42;
    else if (mode == "pure")
        keptObject = new Derived();
    marker.remove();
    return 0;
}
