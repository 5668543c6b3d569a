// Starts the log, the crash handler and a session marker in a logs folder, then ends as asked:
//   crash_child <segv|abort|throw|throw-other|pure|exit> <logs folder>
#include "diagnostics/crash_handler.hpp"
#include "diagnostics/session_marker.hpp"
#include "logging/logger.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

struct Base {
    // While Base is being constructed the object is not yet a Derived, so the call made through
    // callPure() reaches the pure virtual and not Derived's override.
    Base() { callPure(); }
    virtual ~Base() = default;
    virtual void pure() = 0;
    void callPure() { pure(); }
};
struct Derived : Base {
    void pure() override {}
};

[[gnu::noinline]] void writeToLowAddress()
{
    // volatile keeps the compiler from dropping the store, which has to happen for the process to
    // fault.
    volatile int* p = reinterpret_cast<volatile int*>(0x10);
    *p = 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    const std::filesystem::path logs = argv[2];
    zemb::CrashHandler::install({logs / "crashes", "Zembroline", 5});
    zemb::LogSink::instance().open({logs / "zembroline.log"});
    zemb::SessionMarker marker(logs, logs / "crashes", zemb::logging::timestampNow());
    zemb::logging::write(zemb::LogLevel::Info, "start", "child " + mode);

    if (mode == "segv")
        writeToLowAddress();
    else if (mode == "abort")
        std::abort();
    else if (mode == "throw")
        throw std::runtime_error("disk on fire");
    else if (mode == "throw-other")
        throw 42;
    else if (mode == "pure")
        Derived d;
    // Reached just when no branch above ended the process, as with "exit" or an unrecognised mode;
    // the crashing modes leave the marker behind.
    marker.remove();
    return 0;
}
