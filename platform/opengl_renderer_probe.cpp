// The OpenGL driver's renderer name, asked in a short-lived copy of this program. Starting a
// driver loads its libraries, compiler and threads, which keep state (and, in some, allocations
// of their own) for the rest of the process; a driver can also crash or hang. In a child none of
// that reaches the program, and a child that does not answer in time is ended.
#include "platform/graphics_adapters.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace platform {

namespace {

// The few EGL entry points the probe needs, loaded at run time so that a machine without an
// EGL library still answers.
using EglDisplay = void*;
using EglContext = void*;
using EglGetPlatformDisplay = EglDisplay (*)(unsigned, void*, const std::intptr_t*);
using EglInitialize = unsigned (*)(EglDisplay, int*, int*);
using EglBindApi = unsigned (*)(unsigned);
using EglCreateContext = EglContext (*)(EglDisplay, void*, EglContext, const int*);
using EglMakeCurrent = unsigned (*)(EglDisplay, void*, void*, EglContext);
using EglDestroyContext = unsigned (*)(EglDisplay, EglContext);
using EglTerminate = unsigned (*)(EglDisplay);
using EglGetProcAddress = void* (*)(const char*);
using GlGetString = const unsigned char* (*)(unsigned);

constexpr unsigned kEglPlatformSurfacelessMesa = 0x31DD;
constexpr unsigned kEglOpenGlApi = 0x30A2;
constexpr unsigned kGlRenderer = 0x1F01;

// The copy of this program that answers: it finds the variable set and its answer's pipe here.
constexpr const char* kProbeVariable = "ZEMB_OPENGL_RENDERER_PROBE";
constexpr int kAnswerDescriptor = 3;
constexpr int kExitNoRenderer = 1;
// A renderer name is a short line; anything longer is no answer.
constexpr std::size_t kMostAnswerBytes = 256;
// Starting the processor renderer takes well under a second on a quiet machine, and half a
// minute on one loaded far beyond its cores; a driver that has not answered within a minute is
// taken to hang.
constexpr std::chrono::milliseconds kProbeCeiling{60'000};

// Asks the driver in this process.
std::optional<std::string> askDriverHere() {
    void* egl = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (egl == nullptr) {
        return std::nullopt;
    }
    const auto getDisplay = reinterpret_cast<EglGetPlatformDisplay>(::dlsym(egl, "eglGetPlatformDisplay"));
    const auto initialize = reinterpret_cast<EglInitialize>(::dlsym(egl, "eglInitialize"));
    const auto bindApi = reinterpret_cast<EglBindApi>(::dlsym(egl, "eglBindAPI"));
    const auto createContext = reinterpret_cast<EglCreateContext>(::dlsym(egl, "eglCreateContext"));
    const auto makeCurrent = reinterpret_cast<EglMakeCurrent>(::dlsym(egl, "eglMakeCurrent"));
    const auto destroyContext = reinterpret_cast<EglDestroyContext>(::dlsym(egl, "eglDestroyContext"));
    const auto terminate = reinterpret_cast<EglTerminate>(::dlsym(egl, "eglTerminate"));
    const auto getProc = reinterpret_cast<EglGetProcAddress>(::dlsym(egl, "eglGetProcAddress"));
    std::optional<std::string> name;
    if (getDisplay && initialize && bindApi && createContext && makeCurrent && destroyContext && terminate && getProc) {
        // The surfaceless platform needs no window system, and picks the driver a window would get.
        EglDisplay display = getDisplay(kEglPlatformSurfacelessMesa, nullptr, nullptr);
        int major = 0;
        int minor = 0;
        if (display != nullptr && initialize(display, &major, &minor) && bindApi(kEglOpenGlApi)) {
            const int attributes[] = {0x3038};  // EGL_NONE
            // No configuration and no surface: the driver only has to name itself.
            EglContext context = createContext(display, nullptr, nullptr, attributes);
            if (context != nullptr && makeCurrent(display, nullptr, nullptr, context)) {
                const auto getString = reinterpret_cast<GlGetString>(getProc("glGetString"));
                if (const unsigned char* text = getString ? getString(kGlRenderer) : nullptr) {
                    name = reinterpret_cast<const char*>(text);
                }
                makeCurrent(display, nullptr, nullptr, nullptr);
            }
            if (context != nullptr) {
                destroyContext(display, context);
            }
        }
        if (display != nullptr) {
            terminate(display);
        }
    }
    return name;
}

// The child's side, before the program's own start: it answers and exits at once, without the
// exit handlers, so that nothing the driver left behind is run or reported.
[[gnu::constructor]] void answerWhenStartedAsProbe() {
    if (std::getenv(kProbeVariable) == nullptr) {
        return;
    }
    ::unsetenv(kProbeVariable);  // never passed on to a program this one starts
    struct stat answer {};
    if (::fstat(kAnswerDescriptor, &answer) != 0 || !S_ISFIFO(answer.st_mode)) {
        return;  // not started by the probe: the program starts as usual
    }
    ::fcntl(kAnswerDescriptor, F_SETFD, FD_CLOEXEC);
    const std::optional<std::string> name = askDriverHere();
    if (!name || name->empty()) {
        ::_exit(kExitNoRenderer);
    }
    const std::size_t length = std::min(name->size(), kMostAnswerBytes);
    ::_exit(::write(kAnswerDescriptor, name->data(), length) == static_cast<ssize_t>(length) ? 0 : kExitNoRenderer);
}

}  // namespace

std::optional<std::string> askForOpenGlRendererName(SpawnOptions child, std::chrono::milliseconds ceiling) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    child.descriptors.push_back({kAnswerDescriptor, fds[1]});
    auto started = spawnProcess(child);
    ::close(fds[1]);
    if (!started) {
        ::close(fds[0]);
        return std::nullopt;
    }
    ChildProcess& probe = *started;
    const auto waited = probe.wait(ceiling);
    if (!waited || *waited == WaitResult::TimedOut) {
        probe.kill();
    }
    const auto ended = probe.waitForExit();
    // The answer fits the pipe, so the child never waits on this end; what it wrote is there now.
    std::string answer(kMostAnswerBytes + 1, '\0');
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    const ssize_t read = ::read(fds[0], answer.data(), answer.size());
    ::close(fds[0]);
    const bool answered = waited && *waited == WaitResult::Ended && ended && ended->exitedNormally() &&
                          ended->exitCode == 0 && read > 0 && static_cast<std::size_t>(read) <= kMostAnswerBytes;
    if (!answered) {
        return std::nullopt;
    }
    answer.resize(static_cast<std::size_t>(read));
    return answer;
}

std::optional<std::string> openGlRendererName() {
    // The driver does not change while the program runs: one child answers for the whole process.
    static const std::optional<std::string> name =
        askForOpenGlRendererName({.program = "/proc/self/exe", .environment = {{kProbeVariable, "1"}}}, kProbeCeiling);
    return name;
}

}  // namespace platform
