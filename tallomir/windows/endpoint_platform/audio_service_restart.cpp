// The audio-service restart: single services, the set of audio services, and the procedure.
//
// Sections: one service · the set · the platform's other slots · the procedure
#include "tallomir/windows/endpoint_platform/audio_service_restart.hpp"

#include "tallomir/windows/endpoint_platform/configurator_trace.hpp"

#include "platform/audio_endpoints.hpp"
#include "platform/audio_sessions.hpp"
#include "platform/clock.hpp"
#include "platform/process_facts.hpp"
#include "platform/services.hpp"
#include "platform/text.hpp"
#include "platform/winpath.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace tallomir::windows {
namespace {

// Stops the audio services, starts them again and waits until one endpoint answers.
// restartAudioEngine holds the procedure and reaches the system only through the platform
// interface, which Win32EndpointActivationPlatform implements with service, process and clock
// calls. That class remembers between calls which services it opened, which dependents the last
// stop listed and whether midisrv was running, so one object has to serve the stop, the start and
// the state queries of a run. When the procedure fails after asking for a stop and before the
// regular start, it first tries to start the services again.
constexpr std::uint64_t kServiceWaitMs = 15000;
constexpr std::uint32_t kServicePollMs = 25;
// Windows knows more service states than the procedure needs; queryServiceState folds them into
// these four.
constexpr std::uint8_t kStopped = 0;
constexpr std::uint8_t kRunning = 1;
constexpr std::uint8_t kPending = 2;
constexpr std::uint8_t kUnreadable = 3;
constexpr std::uint32_t kServicePaused = 7;

// Printed to the error stream and traced.
void reportActivationError(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    configuratorTrace("activation: " + text);
}

void reportServiceFailure(std::string_view operation, std::string_view name, std::uint32_t error, unsigned state) {
    reportActivationError(std::string(operation) + " failed for service " + std::string(name) +
                          " (error=" + std::to_string(error) + " state=" + std::to_string(state) + ")");
}

// Relies on the numeric order of ServiceControlResult: everything from 2 upwards counts as a
// failure, so a new value has to be placed with that in mind.
bool isBad(ServiceControlResult result) { return static_cast<std::uint8_t>(result) >= 2; }

}  // namespace

// The distinction steers restartAudioEngine: Failed from a plain stop leads to a second try as a
// full restart, while the other two end the procedure with their own failure.
ServiceControlResult classifyServiceError(std::uint32_t code) {
    if (code == platform::ERROR_DEPENDENT_SERVICES_RUNNING) return ServiceControlResult::DependentsRunning;
    if (code == platform::ERROR_ACCESS_DENIED) return ServiceControlResult::AccessDenied;
    return ServiceControlResult::Failed;
}

Win32EndpointActivationPlatform::Win32EndpointActivationPlatform(std::function<void()> releaseHook)
    : releaseHook_(std::move(releaseHook)) {}

// ---- One service -----------------------------------------------------------------------------

std::uint8_t Win32EndpointActivationPlatform::queryServiceState(const std::optional<ServiceHandle>& service) {
    // A service that was never opened or is not installed counts as stopped, so it cannot hold up
    // a wait for everything to stop.
    if (!service || service->absent) return kStopped;
    auto status = platform::queryServiceStatus(service->name);
    if (!status) return kUnreadable;
    switch (status->currentState) {
        case platform::SERVICE_STOPPED: return kStopped;
        case platform::SERVICE_RUNNING:
        // A paused service still has to be stopped, so it is treated like a running one.
        case kServicePaused: return kRunning;
        // Start, stop, pause and continue in progress all end up here; callers poll until the
        // state settles.
        default: return kPending;
    }
}

// Changed means this call sent the stop and then saw the service stopped; a service found stopped
// gives Unchanged. A service in transition is sent nothing until it reads as running, and the
// single deadline covers both that wait and the stop itself.
ServiceControlResult Win32EndpointActivationPlatform::stopService(const std::optional<ServiceHandle>& service) {
    if (!service || service->absent) return ServiceControlResult::Unchanged;
    const auto deadline = monotonicMilliseconds() + kServiceWaitMs;
    bool stopSent = false;
    for (;;) {
        // Queried separately from queryServiceState because only this result carries the error
        // code for the report.
        auto status = platform::queryServiceStatus(service->name);
        if (!status) {
            reportServiceFailure("QueryServiceStatusEx", service->name, status.code(), kUnreadable);
            return ServiceControlResult::Failed;
        }
        const auto state = queryServiceState(service);
        if (state == kStopped) return stopSent ? ServiceControlResult::Changed : ServiceControlResult::Unchanged;
        if (state == kRunning && !stopSent) {
            const auto stopped = platform::stopService(service->name);
            if (stopped) {
                stopSent = true;
                // Looks at the state again at once, without the deadline check or the sleep.
                continue;
            }
            // The service stopped by itself between the query and the request.
            if (stopped.code == platform::ERROR_SERVICE_NOT_ACTIVE) return ServiceControlResult::Unchanged;
            if (stopped.code != platform::ERROR_SERVICE_CANNOT_ACCEPT_CTRL) {
                reportServiceFailure("ControlService(STOP)", service->name, stopped.code, kRunning);
                return classifyServiceError(stopped.code);
            }
            // Busy: asked again on the next turn.
        }
        // Checked after the state, so a service that stops at the last moment still counts as
        // stopped. With 15000 ms and a sleep of 25 ms this allows at most about 600 turns.
        if (monotonicMilliseconds() >= deadline) {
            reportServiceFailure("ControlService(STOP timeout)", service->name,
                                 platform::ERROR_SERVICE_REQUEST_TIMEOUT, state);
            return ServiceControlResult::Failed;
        }
        sleepMilliseconds(kServicePollMs);
    }
}

bool Win32EndpointActivationPlatform::waitForServiceState(const ServiceHandle& service, std::uint8_t wanted) {
    const auto deadline = monotonicMilliseconds() + kServiceWaitMs;
    std::optional<ServiceHandle> handle = service;
    std::uint8_t state = queryServiceState(handle);
    for (;;) {
        if (state == wanted) return true;
        // The first reading is repeated at once, so an unreadable state ends the wait only when
        // this later reading is unreadable too.
        state = queryServiceState(handle);
        if (state == kUnreadable) return false;
        if (state == wanted) return true;
        if (monotonicMilliseconds() >= deadline) return false;
        sleepMilliseconds(kServicePollMs);
    }
}

ServiceControlResult Win32EndpointActivationPlatform::startService(const std::optional<ServiceHandle>& service) {
    if (!service || service->absent || queryServiceState(service) == kRunning) return ServiceControlResult::Unchanged;
    const auto started = platform::startService(service->name);
    // "Already running" means someone else started it since the check above; it then only needs
    // the wait below.
    if (!started && started.code != platform::ERROR_SERVICE_ALREADY_RUNNING) {
        reportServiceFailure("StartService", service->name, started.code, queryServiceState(service));
        return classifyServiceError(started.code);
    }
    if (waitForServiceState(*service, kRunning)) return ServiceControlResult::Changed;
    reportServiceFailure("StartService timeout", service->name, platform::ERROR_SERVICE_REQUEST_TIMEOUT,
                         queryServiceState(service));
    return ServiceControlResult::Failed;
}

// ---- The set of services -----------------------------------------------------------------------

bool Win32EndpointActivationPlatform::openServiceHandles(bool fullRestart) {
    // After a plain restart only Audiosrv is open. A later full restart passes this test by and
    // opens the others, while the lambda keeps the handle that is already there.
    if (audiosrv_ && (!fullRestart || endpointBuilder_)) return true;
    // The stand-in's manager is always there; a service is "opened" when the manager knows it.
    managerOpen_ = true;
    auto open = [](const char* name, std::optional<ServiceHandle>& handle, bool mayBeAbsent) {
        if (handle) return true;
        auto status = platform::queryServiceStatus(name);
        if (status) {
            handle = ServiceHandle{name, false};
            return true;
        }
        // Absence is remembered as a handle of its own, so the manager is not asked again and
        // later steps treat the service as stopped. Only midisrv is allowed this.
        if (mayBeAbsent && status.code() == platform::ERROR_SERVICE_DOES_NOT_EXIST) {
            handle = ServiceHandle{name, true};
            return true;
        }
        std::fprintf(stderr, "OpenService failed for %s (error=%u)\n", name, status.code());
        configuratorTrace(std::string("activation: OpenService failed for ") + name +
                          " (error=" + std::to_string(status.code()) + ")");
        return false;
    };
    if (!open("Audiosrv", audiosrv_, false)) return false;
    if (!fullRestart) return true;
    if (!open("AudioEndpointBuilder", endpointBuilder_, false)) return false;
    return open("midisrv", midisrv_, true);
}

ServiceControlResult Win32EndpointActivationPlatform::stopAudioServices(bool fullRestart) {
    if (!openServiceHandles(fullRestart)) return ServiceControlResult::Failed;
    // audioServicesState takes no argument and reads from here which services it has to watch.
    lastFullRestart_ = fullRestart;
    // The list belongs to one stop. On the second try as a full restart the dependents are running
    // again and are listed afresh.
    dependents_.clear();

    std::uint32_t needed = 0;
    std::vector<std::string> names;
    // The first call offers no room and only learns the size. Success means there are no active
    // dependents; ERROR_MORE_DATA means there are some and `needed` tells how much room the second
    // call must offer.
    auto status = platform::enumerateActiveDependents("Audiosrv", 0, needed, names);
    if (!status && status.code != platform::ERROR_MORE_DATA) {
        reportActivationError("EnumDependentServices failed for Audiosrv (error=" + std::to_string(status.code) + ")");
        return classifyServiceError(status.code);
    }
    if (!status) {
        status = platform::enumerateActiveDependents("Audiosrv", needed, needed, names);
        if (!status) {
            reportActivationError("EnumDependentServices read failed for Audiosrv (error=" +
                                  std::to_string(status.code) + ")");
            return classifyServiceError(status.code);
        }
    }
    for (const auto& name : names) {
        // Every name is checked before the first service is stopped, so an error here leaves all
        // of them running.
        auto known = platform::queryServiceStatus(name);
        if (!known) {
            reportServiceFailure("OpenService", name, known.code(), kUnreadable);
            return classifyServiceError(known.code());
        }
        dependents_.push_back({name, false});
    }
    // Windows refuses to stop a service while others that depend on it are running, so these go
    // before Audiosrv.
    for (const auto& dependent : dependents_) {
        const auto result = stopService(dependent);
        // Services stopped so far stay stopped; bringing them back is the caller's task, through
        // startAudioServices and the list kept in `dependents_`.
        if (isBad(result)) return result;
    }
    if (!fullRestart) return stopService(audiosrv_);

    // Has to be read before the stop below, after which a midisrv that had been running would look
    // the same as one that never was.
    const auto midiState = queryServiceState(midisrv_);
    if (midiState == kUnreadable) return ServiceControlResult::Failed;
    // A midisrv in transition counts as in use and is started again.
    restartMidi_ = midisrv_ && !midisrv_->absent && midiState != kStopped;
    midiStateCaptured_ = true;
    // Audiosrv depends on AudioEndpointBuilder, so the builder goes last.
    for (const auto* service : {&audiosrv_, &midisrv_, &endpointBuilder_}) {
        const auto result = stopService(*service);
        if (isBad(result)) return result;
    }
    // Reported even if every service was already stopped; callers only tell failure from success.
    return ServiceControlResult::Changed;
}

ServiceControlResult Win32EndpointActivationPlatform::startAudioServices(bool fullRestart) {
    if (!openServiceHandles(fullRestart)) return ServiceControlResult::Failed;
    lastFullRestart_ = fullRestart;
    std::vector<std::optional<ServiceHandle>> order;
    if (fullRestart) {
        order.push_back(endpointBuilder_);
        // If no full stop has recorded the state, midisrv is started to be on the safe side;
        // otherwise only when it was in use before.
        if (!midiStateCaptured_ || restartMidi_) order.push_back(midisrv_);
    }
    order.push_back(audiosrv_);
    // Dependents need Audiosrv, so they follow it, in the reverse of the order in which they were
    // stopped.
    for (auto it = dependents_.rbegin(); it != dependents_.rend(); ++it) order.push_back(*it);
    ServiceControlResult first = ServiceControlResult::Changed;
    bool failed = false;
    // A failure does not end the loop, so as many services as possible come back. The first
    // failure is the one returned: AccessDenied from the builder followed by Failed from Audiosrv
    // gives AccessDenied.
    for (const auto& service : order) {
        const auto result = startService(service);
        if (isBad(result) && !failed) {
            first = result;
            failed = true;
        }
    }
    return first;
}

AudioServicesState Win32EndpointActivationPlatform::audioServicesState() {
    if (!openServiceHandles(lastFullRestart_)) return AudioServicesState::Unknown;
    const auto audio = queryServiceState(audiosrv_);
    // With no dependents both flags stay true and the audio services alone decide.
    bool allStopped = true;
    bool allRunning = true;
    for (const auto& dependent : dependents_) {
        const auto state = queryServiceState(dependent);
        if (state == kUnreadable) return AudioServicesState::Unknown;
        allStopped = allStopped && state == kStopped;
        allRunning = allRunning && state == kRunning;
    }
    if (!lastFullRestart_) {
        // Audiosrv stopped with one dependent still running is Transition, so a wait for Stopped
        // goes on.
        if (audio == kStopped) return allStopped ? AudioServicesState::Stopped : AudioServicesState::Transition;
        if (audio == kRunning) return allRunning ? AudioServicesState::Running : AudioServicesState::Transition;
        return AudioServicesState::Transition;
    }
    const auto midi = queryServiceState(midisrv_);
    const auto builder = queryServiceState(endpointBuilder_);
    if (audio == kUnreadable || midi == kUnreadable || builder == kUnreadable) return AudioServicesState::Unknown;
    if (audio == kStopped)
        return allStopped && midi == kStopped && builder == kStopped ? AudioServicesState::Stopped
                                                                     : AudioServicesState::Transition;
    if (audio == kRunning) {
        // A machine without midisrv never has it to wait for, whether or not a stop looked first.
        const bool midiAbsent = !midisrv_ || midisrv_->absent;
        // A midisrv that was stopped before the restart is not started again, so its stopped state
        // has to count as settled; otherwise the wait for Running would last until its timeout.
        const bool midiSettled = midi == kRunning || midiAbsent || (midiStateCaptured_ && !restartMidi_);
        return allRunning && builder == kRunning && midiSettled ? AudioServicesState::Running
                                                                : AudioServicesState::Transition;
    }
    return AudioServicesState::Transition;
}

// ---- The platform's other slots ----------------------------------------------------------------

std::uint64_t Win32EndpointActivationPlatform::monotonicMilliseconds() { return platform::tickCount64(); }

void Win32EndpointActivationPlatform::sleepMilliseconds(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void Win32EndpointActivationPlatform::releaseEndpointResources() {
    if (releaseHook_) releaseHook_();
}

bool Win32EndpointActivationPlatform::endpointPresent(std::string_view endpointId) {
    if (endpointId.empty() || !platform::utf8ToUtf16Strict(endpointId)) return false;
    auto endpoint = platform::AudioEndpoint::find(endpointId);
    if (!endpoint) return false;
    // Here the engine is its own process that the service starts, and it may still be starting
    // when the service already reports running; the endpoint is back once the engine answers
    // for it, as it is on Windows once the audio service runs.
    auto service = platform::queryServiceStatus("Audiosrv");
    if (!service || service->processId == 0) return true;  // a machine without an engine process
    std::vector<platform::AudioSessionInfo> sessions;
    // Only the success of the call matters; the session list itself is not used, and an empty one
    // is as good.
    return platform::enumerateAudioSessions(*endpoint, sessions) == platform::S_OK;
}

AudioProcessSnapshot Win32EndpointActivationPlatform::audioEngineProcesses() {
    AudioProcessSnapshot snapshot;
    for (const auto& entry : platform::snapshotProcesses(false)) {
        if (!platform::winpath::equalsIgnoreCase(entry.name, "audiodg.exe")) continue;
        // Runs between the listing and the reading of the creation time, the gap in which a
        // process can end.
        if (beforeReadingEngineProcess_) beforeReadingEngineProcess_(static_cast<std::uint32_t>(entry.pid));
        auto created = platform::processCreationTime(entry.pid);
        // One that ended since the listing can no longer claim a load; other engines (of other
        // sessions, or ours restarting) come and go at any moment.
        if (!created && created.code() == platform::ERROR_INVALID_PARAMETER) continue;
        if (!created) return {};  // one that cannot be read makes the list unusable
        // The creation time goes along with the process id because Windows reuses ids; the pair
        // tells an old engine from a new one with the same number.
        snapshot.processes.push_back({static_cast<std::uint32_t>(entry.pid), *created});
    }
    snapshot.succeeded = true;
    return snapshot;
}

std::uint64_t Win32EndpointActivationPlatform::systemTimeFileTime() { return platform::systemTimeAsFileTime(); }

void Win32EndpointActivationPlatform::setBeforeReadingEngineProcess(std::function<void(std::uint32_t)> hook) {
    beforeReadingEngineProcess_ = std::move(hook);
}

// ---- The procedure -----------------------------------------------------------------------------

namespace {

bool cancelled(const Cancellation& cancellation) { return cancellation && cancellation(); }

// Ok, or the failure that ended the wait.
ActivationFailure waitForAudioServicesState(IEndpointActivationPlatform& platform, AudioServicesState wanted,
                                            std::uint32_t timeoutMs, std::uint32_t pollMs,
                                            const Cancellation& cancellation, ActivationFailure timeoutFailure) {
    // Each turn checks cancellation, then the state, then the time. A timeout of 0 therefore still
    // looks once and succeeds if the state is already the wanted one.
    const auto deadline = platform.monotonicMilliseconds() + timeoutMs;
    for (;;) {
        if (cancelled(cancellation)) return ActivationFailure::Cancelled;
        const auto state = platform.audioServicesState();
        if (state == wanted) return ActivationFailure::Ok;
        // An unreadable service ends the wait at once instead of using up the timeout.
        if (state == AudioServicesState::Unknown) return ActivationFailure::PlatformFailure;
        if (platform.monotonicMilliseconds() >= deadline) return timeoutFailure;
        platform.sleepMilliseconds(std::max<std::uint32_t>(pollMs, 1));
    }
}

ActivationResult failedActivation(ActivationFailure failure) { return {false, failure, {}, 0}; }

}  // namespace

ActivationResult restartAudioEngine(IEndpointActivationPlatform& platform, std::string_view endpointId,
                                    const Cancellation& cancellation, const ActivationTimings& timings,
                                    bool fullRestart) {
    using F = ActivationFailure;
    using R = ServiceControlResult;
    // A poll interval of 0 is refused here, before any service is touched.
    if (endpointId.empty() || timings.pollMs == 0) return failedActivation(F::PlatformFailure);
    if (cancelled(cancellation)) return failedActivation(F::Cancelled);
    platform.releaseEndpointResources();
    // Taken before the stop, because the engine processes it should list may be gone afterwards.
    auto before = platform.audioEngineProcesses();
    if (!before.succeeded) return failedActivation(F::AudioProcessSnapshotFailed);

    auto stopped = platform.stopAudioServices(fullRestart);
    if (stopped == R::Failed) {
        if (fullRestart) {
            // The result is ignored on purpose: the rejected stop is what gets reported, whether
            // or not the services come back.
            platform.startAudioServices(true);
            return failedActivation(F::ServiceStopRejected);
        }
        // A plain stop that failed: bring the services back, then try once as a full restart.
        const auto started = platform.startAudioServices(false);
        if (isBad(started)) return failedActivation(F::ServiceStartRejected);
        // The second try has to begin from a settled state, with all services running, so that it
        // finds the active dependents and the state of midisrv.
        if (auto wait = waitForAudioServicesState(platform, AudioServicesState::Running, timings.startTimeoutMs,
                                                  timings.pollMs, cancellation, F::ServiceStartTimeout);
            wait != F::Ok)
            return failedActivation(wait);
        if (cancelled(cancellation)) return failedActivation(F::Cancelled);
        // Set before the stop so that each recovery start below also covers the builder and
        // midisrv.
        fullRestart = true;
        stopped = platform.stopAudioServices(true);
    }
    if (stopped == R::DependentsRunning) {
        platform.startAudioServices(fullRestart);
        return failedActivation(F::DependentServicesRunning);
    }
    // Failed can only arrive here from the second try; the first one was dealt with above.
    if (stopped == R::AccessDenied || stopped == R::Failed) {
        platform.startAudioServices(fullRestart);
        return failedActivation(F::ServiceStopRejected);
    }
    // stopAudioServices already waited for each service in turn; this looks at the whole set at
    // once and catches one that has come back meanwhile. Cancelling here still starts the services
    // again.
    if (auto wait = waitForAudioServicesState(platform, AudioServicesState::Stopped, timings.stopTimeoutMs,
                                              timings.pollMs, cancellation, F::ServiceStopTimeout);
        wait != F::Ok) {
        platform.startAudioServices(fullRestart);
        return failedActivation(wait);
    }
    // Read after everything has stopped and before anything starts, so an engine process created
    // by this restart is not older than the time returned.
    const auto stoppedAt = platform.systemTimeFileTime();
    if (stoppedAt == 0) {
        platform.startAudioServices(fullRestart);
        return failedActivation(F::PlatformFailure);
    }
    if (isBad(platform.startAudioServices(fullRestart))) return failedActivation(F::ServiceStartRejected);
    // From here on the services have been told to start, so a timeout or a cancellation returns
    // without starting them again.
    if (auto wait = waitForAudioServicesState(platform, AudioServicesState::Running, timings.startTimeoutMs,
                                              timings.pollMs, cancellation, F::ServiceStartTimeout);
        wait != F::Ok)
        return failedActivation(wait);
    // The endpoint gets its own time budget from this moment, whatever the wait for the services
    // used. With a timeout of 0 it is still looked for once.
    const auto t0 = platform.monotonicMilliseconds();
    for (;;) {
        if (cancelled(cancellation)) return failedActivation(F::Cancelled);
        if (platform.endpointPresent(endpointId)) break;
        if (platform.monotonicMilliseconds() >= t0 + timings.endpointTimeoutMs)
            return failedActivation(F::EndpointTimeout);
        platform.sleepMilliseconds(std::max<std::uint32_t>(timings.pollMs, 1));
    }
    // Hands back the process list from before the stop together with the stop time, which lets the
    // caller tell engines that existed before the restart from later ones.
    return {true, F::Ok, std::move(before), stoppedAt};
}

}  // namespace tallomir::windows
