#pragma once
// The restart of the audio services after the configurator wrote or restored an endpoint's
// effect slots: "Audiosrv" with its running dependents, and for a full restart also
// "AudioEndpointBuilder" and "midisrv". restartAudioEngine drives any IEndpointActivationPlatform
// with time limits, cancellation and polling; the result names the audio-engine processes that
// ran before the stop and when the services were seen stopped, so that a proof can tell a fresh
// engine process from a stale one.
//
// Threads: everything on the caller's thread; a platform object is not shared between threads.

#include "tallomir/windows/endpoint_autoconfig/activation_result.hpp"
#include "tallomir/windows/endpoint_autoconfig/auto_configure_request.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallomir::windows {

// 0 changed, 1 unchanged (already so, absent, not active), 2 dependents running, 3 access
// denied, 4 failed.
enum class ServiceControlResult : std::uint8_t { Changed = 0, Unchanged = 1, DependentsRunning = 2, AccessDenied = 3, Failed = 4 };
// 0 stopped, 1 running, 2 in transition or mixed, 3 unknown.
enum class AudioServicesState : std::uint8_t { Stopped = 0, Running = 1, Transition = 2, Unknown = 3 };

// The time limits of one restart; both callers use these values.
struct ActivationTimings {
    std::uint32_t stopTimeoutMs = 15000;
    std::uint32_t startTimeoutMs = 15000;
    std::uint32_t endpointTimeoutMs = 5000;
    std::uint32_t pollMs = 50;
};

// 1051 dependents running, 5 access denied, anything else failed.
ServiceControlResult classifyServiceError(std::uint32_t code);

class IEndpointActivationPlatform {
public:
    virtual ~IEndpointActivationPlatform() = default;
    virtual std::uint64_t monotonicMilliseconds() = 0;
    virtual void sleepMilliseconds(std::uint32_t milliseconds) = 0;
    virtual void releaseEndpointResources() = 0;
    virtual ServiceControlResult stopAudioServices(bool fullRestart) = 0;
    virtual AudioServicesState audioServicesState() = 0;
    virtual ServiceControlResult startAudioServices(bool fullRestart) = 0;
    virtual bool endpointPresent(std::string_view endpointId) = 0;
    virtual AudioProcessSnapshot audioEngineProcesses() = 0;
    virtual std::uint64_t systemTimeFileTime() = 0;
};

// This build's audio services, through the platform's service manager.
class Win32EndpointActivationPlatform final : public IEndpointActivationPlatform {
public:
    explicit Win32EndpointActivationPlatform(std::function<void()> releaseHook = {});

    std::uint64_t monotonicMilliseconds() override;
    void sleepMilliseconds(std::uint32_t milliseconds) override;
    void releaseEndpointResources() override;
    ServiceControlResult stopAudioServices(bool fullRestart) override;
    AudioServicesState audioServicesState() override;
    ServiceControlResult startAudioServices(bool fullRestart) override;
    bool endpointPresent(std::string_view endpointId) override;
    AudioProcessSnapshot audioEngineProcesses() override;
    std::uint64_t systemTimeFileTime() override;

    // Called with each listed engine process just before its creation time is read, so that a
    // test can end the process in that gap.
    void setBeforeReadingEngineProcess(std::function<void(std::uint32_t processId)> hook);

private:
    // An open service: its name; "absent" stands for the null handle of a service that does not
    // exist.
    struct ServiceHandle {
        std::string name;
        bool absent = false;
    };

    bool openServiceHandles(bool fullRestart);
    ServiceControlResult stopService(const std::optional<ServiceHandle>& service);
    ServiceControlResult startService(const std::optional<ServiceHandle>& service);
    bool waitForServiceState(const ServiceHandle& service, std::uint8_t wanted);
    std::uint8_t queryServiceState(const std::optional<ServiceHandle>& service);

    std::function<void()> releaseHook_;
    std::function<void(std::uint32_t)> beforeReadingEngineProcess_;
    bool managerOpen_ = false;
    std::optional<ServiceHandle> audiosrv_;
    std::optional<ServiceHandle> midisrv_;
    std::optional<ServiceHandle> endpointBuilder_;
    std::vector<ServiceHandle> dependents_;
    bool lastFullRestart_ = false;
    bool restartMidi_ = false;
    bool midiStateCaptured_ = false;
};

// Releases the endpoint, lists the engine processes, stops the services (escalating to a full
// restart when a plain stop fails), starts them and waits for the endpoint to come back.
ActivationResult restartAudioEngine(IEndpointActivationPlatform& platform, std::string_view endpointId,
                                    const Cancellation& cancellation, const ActivationTimings& timings,
                                    bool fullRestart);

}  // namespace tallomir::windows
