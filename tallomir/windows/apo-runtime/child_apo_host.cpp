/*
 * Runs another audio effect as a child behind a small state machine, with the COM calls kept apart
 * in a bridge. configure() creates and initialises the child, lockForProcess() opens it for
 * process() passes, and unlockForProcess() takes it back to Initialized. The host holds three
 * interface references to the one child; the class id tells whether a child is wanted at all, and
 * the state word gates format checks, locking and processing. A failed step parks the host in
 * Failed until detach() or a new configure().
 */
#include "tallomir/windows/apo-runtime/child_apo_host.hpp"

#include "platform/com/runtime.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tallomir::apo {

namespace {

bool allZero(const windows::ClassId& id) {
    return std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

}  // namespace tallomir::apo

// ---- The COM bridge -------------------------------------------------------------------------

namespace tallomir::windows {

namespace {

// Copies the bytes in memory order without swapping, so a ClassId must already hold the GUID's
// in-memory layout.
GUID toGuid(const ClassId& id) {
    GUID guid;
    std::memcpy(&guid, id.data(), sizeof guid);
    return guid;
}

}  // namespace

// On 0 the caller owns one reference on each of the three interfaces; on 1 or 2 it owns none and
// the outputs stay null.
std::uint8_t Win32ChildApoBridge::createChild(const windows::ClassId& classId, IAudioProcessingObject** child,
                                              IAudioProcessingObjectRT** realTime,
                                              IAudioProcessingObjectConfiguration** configuration) {
    *child = nullptr;
    *realTime = nullptr;
    *configuration = nullptr;
    // The engine calls from its multithreaded apartment; entering it again (S_FALSE) makes the
    // creation independent of what the calling thread set up.
    const HRESULT apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    void* object = nullptr;
    const HRESULT created =
        CoCreateInstance(toGuid(classId), nullptr, CLSCTX_INPROC_SERVER, IID_IAudioProcessingObject, &object);
    // Only a successful entry, S_FALSE included, is balanced here. A thread already in another
    // apartment model gets a negative result, and leaving then would undo an entry made by someone
    // else.
    if (apartment >= 0) CoUninitialize();
    if (created < 0 || object == nullptr) return 1;
    auto* main = static_cast<IAudioProcessingObject*>(object);
    void* rt = nullptr;
    void* config = nullptr;
    const HRESULT rtResult = main->QueryInterface(IID_IAudioProcessingObjectRT, &rt);
    const HRESULT configResult = main->QueryInterface(IID_IAudioProcessingObjectConfiguration, &config);
    // Both interfaces are needed, so if either is missing, whatever was obtained is released, the
    // main reference too.
    if (rtResult < 0 || configResult < 0 || rt == nullptr || config == nullptr) {
        if (rt) static_cast<IUnknown*>(static_cast<IAudioProcessingObjectRT*>(rt))->Release();
        if (config) static_cast<IAudioProcessingObjectConfiguration*>(config)->Release();
        main->Release();
        return 2;
    }
    *child = main;
    *realTime = static_cast<IAudioProcessingObjectRT*>(rt);
    *configuration = static_cast<IAudioProcessingObjectConfiguration*>(config);
    return 0;
}

HRESULT Win32ChildApoBridge::initialize(IAudioProcessingObject* child, const windows::ClassId& classId,
                                        std::uint32_t dataSize, const std::uint8_t* data) {
    // Size and data must agree: 0 bytes with a pointer, or 40 bytes with null, is refused before
    // the child sees anything.
    if (child == nullptr || ((dataSize == 0) != (data == nullptr))) return E_INVALIDARG;
    if (dataSize == 0) return child->Initialize(0, const_cast<std::uint8_t*>(data));
    // Guarantees that the leading size and the class id behind it lie inside the buffer before
    // they are read or overwritten.
    if (dataSize < sizeof(APOInitBaseStruct)) return E_INVALIDARG;
    std::uint32_t ownSize = 0;
    std::memcpy(&ownSize, data, sizeof ownSize);
    // The record may claim less than was passed but not more: with dataSize 40, a claim of 48 is
    // refused, while 32 passes and the child still gets all 40 bytes.
    if (dataSize < ownSize) return E_INVALIDARG;
    // The record names the class it is for: the child gets its own.
    std::vector<std::uint8_t> copy(data, data + dataSize);
    // Offset 4 skips the 32-bit size read above. Patching a copy leaves the caller's record
    // unchanged; the copy lives only until Initialize returns.
    std::memcpy(copy.data() + 4, classId.data(), classId.size());
    return child->Initialize(dataSize, copy.data());
}

HRESULT Win32ChildApoBridge::isInputFormatSupported(IAudioProcessingObject* child, IAudioMediaType* opposite,
                                                    IAudioMediaType* requested, IAudioMediaType** supported) {
    return child->IsInputFormatSupported(opposite, requested, supported);
}

HRESULT Win32ChildApoBridge::isOutputFormatSupported(IAudioProcessingObject* child, IAudioMediaType* opposite,
                                                     IAudioMediaType* requested, IAudioMediaType** supported) {
    return child->IsOutputFormatSupported(opposite, requested, supported);
}

HRESULT Win32ChildApoBridge::lockForProcess(IAudioProcessingObjectConfiguration* configuration,
                                            std::uint32_t inputCount, APO_CONNECTION_DESCRIPTOR** inputs,
                                            std::uint32_t outputCount, APO_CONNECTION_DESCRIPTOR** outputs) {
    return configuration->LockForProcess(inputCount, inputs, outputCount, outputs);
}

void Win32ChildApoBridge::process(IAudioProcessingObjectRT* realTime, std::uint32_t inputCount,
                                  APO_CONNECTION_PROPERTY** inputs, std::uint32_t outputCount,
                                  APO_CONNECTION_PROPERTY** outputs) {
    realTime->APOProcess(inputCount, inputs, outputCount, outputs);
}

HRESULT Win32ChildApoBridge::unlockForProcess(IAudioProcessingObjectConfiguration* configuration) {
    return configuration->UnlockForProcess();
}

HRESULT Win32ChildApoBridge::reset(IAudioProcessingObject* child) { return child->Reset(); }

// Nulls the caller's pointer after the release, so a second call on the same variable does
// nothing.
void Win32ChildApoBridge::release(IUnknown** object) {
    if (object != nullptr && *object != nullptr) {
        (*object)->Release();
        *object = nullptr;
    }
}

}  // namespace tallomir::windows

// ---- The host -------------------------------------------------------------------------------

namespace tallomir::apo {

bool ChildApoHost::configured() const { return !allZero(classId_); }

// Returns false so that callers can record the error and leave in one statement. The interfaces
// stay held until detach().
bool ChildApoHost::fail(Error error) {
    error_ = error;
    state_.store(Failed);
    return false;
}

// Starts by detaching, so it can be called again to replace a child. True means either no child is
// wanted or the child is ready to lock.
bool ChildApoHost::configure(const windows::ClassId& childClass, const windows::ClassId& ownClass,
                             std::uint32_t dataSize, const std::uint8_t* data) {
    detach();
    error_ = NoError;
    if (allZero(childClass)) {
        state_.store(None);
        return true;
    }
    state_.store(Expected);
    // Stored before the checks, so configured() stays true after a failure and later calls are
    // refused instead of passing as if no child were wanted.
    classId_ = childClass;
    // An all-zero ownClass switches this comparison off.
    if (!allZero(ownClass) && ownClass == childClass) return fail(OwnClass);
    if ((dataSize == 0) != (data == nullptr)) return fail(SizeAndData);
    const std::uint8_t created = bridge_->createChild(childClass, &child_, &realTime_, &configuration_);
    if (created == 1) return fail(CreateFailed);
    // The null checks also catch a bridge that reports success without filling in every interface.
    if (created == 2 || !child_ || !realTime_ || !configuration_) return fail(MissingInterface);
    state_.store(Created);
    // Only negative results count as failure, so S_FALSE (1) is accepted.
    if (bridge_->initialize(child_, childClass, dataSize, data) < 0) return fail(InitializeFailed);
    state_.store(Initialized);
    return true;
}

HRESULT ChildApoHost::isInputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                             IAudioMediaType** supported) {
    if (!configured()) return S_OK;
    // Locked and Processing are refused here as well, so formats can be checked only between
    // initialisation and lock. The value is negative as an HRESULT and therefore reads as a
    // failure.
    if (state() != Initialized) return static_cast<HRESULT>(0xFFFFFFFFu);
    return bridge_->isInputFormatSupported(child_, opposite, requested, supported);
}

HRESULT ChildApoHost::isOutputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                              IAudioMediaType** supported) {
    if (!configured()) return S_OK;
    if (state() != Initialized) return static_cast<HRESULT>(0xFFFFFFFFu);
    return bridge_->isOutputFormatSupported(child_, opposite, requested, supported);
}

bool ChildApoHost::lockForProcess(std::uint32_t inputCount, APO_CONNECTION_DESCRIPTOR** inputs,
                                  std::uint32_t outputCount, APO_CONNECTION_DESCRIPTOR** outputs) {
    if (!configured()) return true;
    // A second lock without an unlock is refused here, leaving state and error as they were.
    if (state() != Initialized) return false;
    if (bridge_->lockForProcess(configuration_, inputCount, inputs, outputCount, outputs) < 0) return fail(LockFailed);
    state_.store(Locked);
    return true;
}

void ChildApoHost::process(std::uint32_t inputCount, APO_CONNECTION_PROPERTY** inputs, std::uint32_t outputCount,
                           APO_CONNECTION_PROPERTY** outputs) {
    if (!configured()) return;
    const std::uint32_t now = state();
    // The first pass finds Locked and later ones find Processing. Any other state drops the pass
    // and moves to Failed, which makes the following passes fail too.
    if (now != Locked && now != Processing) {
        error_ = ProcessOutOfState;
        state_.store(Failed);
        return;
    }
    bridge_->process(realTime_, inputCount, inputs, outputCount, outputs);
    state_.store(Processing);
}

// Success returns to Initialized, so the same child can be checked and locked again without being
// recreated.
bool ChildApoHost::unlockForProcess() {
    if (!configured()) return true;
    const std::uint32_t now = state();
    if (now != Locked && now != Processing) return false;
    if (bridge_->unlockForProcess(configuration_) < 0) return fail(UnlockFailed);
    state_.store(Initialized);
    return true;
}

bool ChildApoHost::reset() {
    if (!configured()) return true;
    // Depends on the pointer, not the state, so a reset also reaches a locked child and changes no
    // state here.
    if (child_ == nullptr) return false;
    return bridge_->reset(child_) >= 0;
}

// Safe to repeat: with no interfaces held it only clears the fields. The destructor and
// configure() both rely on it.
void ChildApoHost::detach() {
    const std::uint32_t now = state();
    // A locked child is unlocked before its references go; the result is ignored because the
    // release follows either way.
    if (configuration_ != nullptr && (now == Locked || now == Processing)) (void)bridge_->unlockForProcess(configuration_);
    // release() takes an IUnknown**, which the typed fields cannot supply, so it nulls these
    // locals and the fields are cleared separately below.
    IUnknown* configuration = configuration_;
    IUnknown* realTime = realTime_;
    IUnknown* child = child_;
    bridge_->release(&configuration);
    bridge_->release(&realTime);
    bridge_->release(&child);
    configuration_ = nullptr;
    realTime_ = nullptr;
    child_ = nullptr;
    classId_ = {};
    state_.store(None);
    error_ = NoError;
}

}  // namespace tallomir::apo
