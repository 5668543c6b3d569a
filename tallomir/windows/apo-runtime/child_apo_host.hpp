#pragma once
// The vendor effect an endpoint carried before the processing object took its slot, kept alive
// as the object's child: created in-process, initialised with the engine's record (naming the
// child's class), and given every format check, lock, processing pass, unlock and reset first.
//
// Threads: configuration calls on the engine's configuration threads; process() on the
// real-time thread (it touches only the state word and the child's real-time interface).

#include "platform/com/audio_processing.hpp"
#include "tallomir/windows/registry_value.hpp"

#include <atomic>
#include <cstdint>

namespace tallomir::windows {

using namespace platform;
using namespace platform::com;

// The operations on a child, passing its interfaces explicitly; keeps no state of its own.
class IChildApoBridge {
public:
    virtual ~IChildApoBridge() = default;
    // 0 created, 1 creation failed, 2 the object lacks one of the two further interfaces.
    virtual std::uint8_t createChild(const ClassId& classId, IAudioProcessingObject** child,
                                     IAudioProcessingObjectRT** realTime,
                                     IAudioProcessingObjectConfiguration** configuration) = 0;
    virtual HRESULT initialize(IAudioProcessingObject* child, const ClassId& classId, std::uint32_t dataSize,
                               const std::uint8_t* data) = 0;
    virtual HRESULT isInputFormatSupported(IAudioProcessingObject* child, IAudioMediaType* opposite,
                                           IAudioMediaType* requested, IAudioMediaType** supported) = 0;
    virtual HRESULT isOutputFormatSupported(IAudioProcessingObject* child, IAudioMediaType* opposite,
                                            IAudioMediaType* requested, IAudioMediaType** supported) = 0;
    virtual HRESULT lockForProcess(IAudioProcessingObjectConfiguration* configuration, std::uint32_t inputCount,
                                   APO_CONNECTION_DESCRIPTOR** inputs, std::uint32_t outputCount,
                                   APO_CONNECTION_DESCRIPTOR** outputs) = 0;
    virtual void process(IAudioProcessingObjectRT* realTime, std::uint32_t inputCount,
                         APO_CONNECTION_PROPERTY** inputs, std::uint32_t outputCount,
                         APO_CONNECTION_PROPERTY** outputs) = 0;
    virtual HRESULT unlockForProcess(IAudioProcessingObjectConfiguration* configuration) = 0;
    virtual HRESULT reset(IAudioProcessingObject* child) = 0;
    virtual void release(IUnknown** object) = 0;
};

// This build's bridge over the COM runtime (the child is created through the registry).
class Win32ChildApoBridge final : public IChildApoBridge {
public:
    std::uint8_t createChild(const ClassId& classId, IAudioProcessingObject** child,
                             IAudioProcessingObjectRT** realTime,
                             IAudioProcessingObjectConfiguration** configuration) override;
    HRESULT initialize(IAudioProcessingObject* child, const ClassId& classId, std::uint32_t dataSize,
                       const std::uint8_t* data) override;
    HRESULT isInputFormatSupported(IAudioProcessingObject* child, IAudioMediaType* opposite, IAudioMediaType* requested,
                                   IAudioMediaType** supported) override;
    HRESULT isOutputFormatSupported(IAudioProcessingObject* child, IAudioMediaType* opposite,
                                    IAudioMediaType* requested, IAudioMediaType** supported) override;
    HRESULT lockForProcess(IAudioProcessingObjectConfiguration* configuration, std::uint32_t inputCount,
                           APO_CONNECTION_DESCRIPTOR** inputs, std::uint32_t outputCount,
                           APO_CONNECTION_DESCRIPTOR** outputs) override;
    void process(IAudioProcessingObjectRT* realTime, std::uint32_t inputCount, APO_CONNECTION_PROPERTY** inputs,
                 std::uint32_t outputCount, APO_CONNECTION_PROPERTY** outputs) override;
    HRESULT unlockForProcess(IAudioProcessingObjectConfiguration* configuration) override;
    HRESULT reset(IAudioProcessingObject* child) override;
    void release(IUnknown** object) override;
};

}  // namespace tallomir::windows

namespace tallomir::apo {

using namespace platform;
using namespace platform::com;
using windows::IChildApoBridge;
using windows::Win32ChildApoBridge;

class ChildApoHost {
public:
    enum State : std::uint32_t { None = 0, Expected = 1, Created = 2, Initialized = 3, Locked = 4, Processing = 5,
                                 Failed = 6 };
    enum Error : std::uint32_t { NoError = 0, SizeAndData = 1, OwnClass = 2, CreateFailed = 3, MissingInterface = 4,
                                 InitializeFailed = 5, LockFailed = 7, ProcessOutOfState = 8, UnlockFailed = 9 };

    // A supplied bridge is not owned; by default the COM bridge.
    explicit ChildApoHost(IChildApoBridge* bridge = nullptr) : bridge_(bridge ? bridge : &own_) {}
    ~ChildApoHost() { detach(); }
    ChildApoHost(const ChildApoHost&) = delete;
    ChildApoHost& operator=(const ChildApoHost&) = delete;

    bool configured() const;
    bool configure(const windows::ClassId& childClass, const windows::ClassId& ownClass, std::uint32_t dataSize,
                   const std::uint8_t* data);
    // S_OK without a child; 0xFFFFFFFF while the child is not initialised; else its answer.
    HRESULT isInputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested, IAudioMediaType** supported);
    HRESULT isOutputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested, IAudioMediaType** supported);
    bool lockForProcess(std::uint32_t inputCount, APO_CONNECTION_DESCRIPTOR** inputs, std::uint32_t outputCount,
                        APO_CONNECTION_DESCRIPTOR** outputs);
    // Real-time.
    void process(std::uint32_t inputCount, APO_CONNECTION_PROPERTY** inputs, std::uint32_t outputCount,
                 APO_CONNECTION_PROPERTY** outputs);
    bool unlockForProcess();
    bool reset();
    void detach();

    std::uint32_t state() const { return state_.load(std::memory_order_relaxed); }
    std::uint32_t error() const { return error_; }

private:
    bool fail(Error error);

    Win32ChildApoBridge own_;
    IChildApoBridge* bridge_;
    IAudioProcessingObject* child_ = nullptr;
    IAudioProcessingObjectRT* realTime_ = nullptr;
    IAudioProcessingObjectConfiguration* configuration_ = nullptr;
    windows::ClassId classId_{};
    std::atomic<std::uint32_t> state_{None};
    std::uint32_t error_ = NoError;
};

}  // namespace tallomir::apo
