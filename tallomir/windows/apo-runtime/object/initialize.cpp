// Initialize and the small negotiation methods: which slot processes, the endpoint and its
// runtime file, the verification record and the wrapped child; format answers; latency.
#include "platform/com/device_collection.hpp"
#include "platform/com/guid.hpp"
#include "platform/com/runtime.hpp"
#include "platform/modules.hpp"
#include "tallomir/windows/apo-runtime/apo_classes.hpp"
#include "tallomir/windows/apo-runtime/apo_log.hpp"
#include "tallomir/windows/apo-runtime/object/tallomir_apo.hpp"
#include "tallomir/windows/endpoint_plan_store.hpp"

#include <cstdio>
#include <cstring>

namespace tallomir::apo {

namespace {

// A record in this mode turns processing off for every class. For the stream effect class it also
// stops endpoint discovery, the claim and the child.
constexpr GUID kRawMode{0x9E90EA20, 0xB493, 0x4FD1, {0xA1, 0xA8, 0x7E, 0x13, 0x61, 0xA9, 0x56, 0xCF}};
// The order matters: Initialize accepts entry 0 on any endpoint, and the other entries only when
// the collection holds a capture endpoint.
constexpr GUID kCaptureModes[] = {
    {0xC18E2F7E, 0x933D, 0x4965, {0xB7, 0xD1, 0x1E, 0xEF, 0x22, 0x8D, 0x2A, 0xF3}},
    {0x98951333, 0xB9CD, 0x48B1, {0xA0, 0xA3, 0xFF, 0x40, 0x68, 0x2D, 0x73, 0xF7}},
    {0xFC1CFC9B, 0xB9D6, 0x4CFA, {0xB5, 0xE0, 0x4B, 0xB2, 0x16, 0x68, 0x78, 0xB2}},
    {0x4780004E, 0x7133, 0x41D8, {0x8C, 0x74, 0x66, 0x0D, 0xAD, 0xD2, 0xC0, 0xEE}},
    {0x28941CBA, 0x3BE6, 0x4A78, {0x9A, 0x76, 0x30, 0xFD, 0x91, 0x55, 0x9B, 0x64}},
};

// Copies the GUID's bytes as they lie in memory, so on little-endian machines the id does not
// follow the digit order of the printed GUID.
windows::ClassId classIdOf(const GUID& guid) {
    windows::ClassId id;
    std::memcpy(id.data(), &guid, id.size());
    return id;
}

}  // namespace

// A device of the collection reports the capture data flow.
bool isCaptureEndpoint(IMMDeviceCollection* collection) {
    if (collection == nullptr) return false;
    std::uint32_t count = 0;
    if (collection->GetCount(&count) < 0) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        IMMDevice* device = nullptr;
        // A device that can't be fetched is skipped, so one bad entry does not hide a capture
        // device after it.
        if (collection->Item(i, &device) < 0 || device == nullptr) continue;
        void* endpoint = nullptr;
        std::uint32_t flow = eRenderFlow;
        // The answer is kept in a bool so that both references are released before the return. A
        // failed query leaves endpoint null, which is why its release is guarded.
        const bool capture = device->QueryInterface(IID_IMMEndpoint, &endpoint) >= 0 && endpoint != nullptr &&
                             static_cast<IMMEndpoint*>(endpoint)->GetDataFlow(&flow) >= 0 && flow == eCaptureFlow;
        if (endpoint) static_cast<IMMEndpoint*>(endpoint)->Release();
        device->Release();
        if (capture) return true;
    }
    return false;
}

// The token changes with the module file's write time or size; the path plays no part. Initialize
// uses one value for both the probe and the claim.
std::uint64_t TallomirAPO::moduleIdentity() const {
    const ModuleFileFacts facts = moduleFileFacts();
    return windows::verificationModuleToken(facts.writeTime, facts.size);
}

void TallomirAPO::reportVerification(std::uint32_t state, std::uint32_t value, std::uint32_t childState) {
    verification_.setState(state, value, childState);
}

// Reads the record, finds the endpoint, probes and claims the verification record, then sets up
// the child. Failures return before initialized_ is set, so they don't make a later call end in
// APOERR_ALREADY_INITIALIZED.
HRESULT TallomirAPO::Initialize(UINT32 dataSize, std::uint8_t* data) {
    apoLog("Initialize dataSize=" + std::to_string(dataSize));
    // Size and pointer must agree: 0 with null is accepted and skips the record, while 0 with a
    // pointer, or a size with null, is refused.
    if ((dataSize == 0) != (data == nullptr)) return E_INVALIDARG;
    if (initialized_) return APOERR_ALREADY_INITIALIZED;
    bool processing = true;
    bool attach = true;
    IMMDeviceCollection* collection = nullptr;
    const bool endpointClass = registration_->clsid == kEndpointEffectClass;
    if (dataSize >= sizeof(APOInitBaseStruct)) {
        APOInitBaseStruct base;
        // The record is copied out because data is a plain byte pointer with no promise of
        // alignment.
        std::memcpy(&base, data, sizeof base);
        apoLog("Initialize base clsid=" + guidToString(base.clsid));
        // A cbSize above dataSize would describe fields past the end of the caller's buffer.
        if (base.cbSize > dataSize || !(base.clsid == registration_->clsid)) return E_INVALIDARG;
        // The exact size alone tells the record types apart. Any other size that passes the base
        // check leaves collection null, so no endpoint is looked for.
        if (dataSize == sizeof(APOInitSystemEffects2) || dataSize == sizeof(APOInitSystemEffects3)) {
            GUID mode;
            BOOL discovery = 0;
            if (dataSize == sizeof(APOInitSystemEffects2)) {
                APOInitSystemEffects2 record;
                // A byte copy takes no reference on the collection, and this method releases none.
                std::memcpy(static_cast<void*>(&record), data, sizeof record);
                collection = record.pDeviceCollection;
                mode = record.AudioProcessingMode;
                discovery = record.InitializeForDiscoveryOnly;
            } else {
                APOInitSystemEffects3 record;
                std::memcpy(static_cast<void*>(&record), data, sizeof record);
                collection = record.pDeviceCollection;
                mode = record.AudioProcessingMode;
                discovery = record.InitializeForDiscoveryOnly;
            }
            // The endpoint effect class takes any mode here. For the others the device query below
            // runs only when entry 0 did not already match.
            bool allowed = endpointClass || mode == kCaptureModes[0];
            if (!allowed && isCaptureEndpoint(collection))
                for (const auto& capture : kCaptureModes) allowed = allowed || mode == capture;
            const bool raw = mode == kRawMode;
            processing = discovery == 0 && allowed && !raw;
            // Processing and attaching are separate. Raw mode on the stream class gives processing
            // 0 and attach 0; raw mode on another class, or a discovery-only call, gives
            // processing 0 and attach 1, so the child is still set up.
            attach = processing || !(raw && registration_->clsid == kStreamEffectClass);
            // The other record sizes leave this member as it was, which is true by default.
            processingEnabled_ = processing;
            apoLog("Initialize mode=" + guidToString(mode) + " discovery=" + (discovery ? "1" : "0") +
                       " processing=" + (processing ? "1" : "0"),
                   true);
        } else if (dataSize == sizeof(APOInitSystemEffects)) {
            APOInitSystemEffects record;
            std::memcpy(static_cast<void*>(&record), data, sizeof record);
            collection = record.pDeviceCollection;
        }
    }
    captureEndpoint_ = collection != nullptr && isCaptureEndpoint(collection);
    if (collection != nullptr && (processing || attach)) discoverRuntimeEndpoint(collection, processing);

    if (!endpointId_.empty() && attach) {
        const bool claim = processingEnabled_;
        const auto own = classIdOf(registration_->clsid);
        const std::uint64_t identity = moduleIdentity();
        // The probe runs even when this object may not claim, because it can also name the child.
        // Result 2 fails the call, 0 supplies the child's facts, and any other result falls back
        // to the stored plan.
        const auto candidate = verification_.probeCandidate(endpointId_, own, identity);
        if (candidate.result == 2) return E_FAIL;
        bool claimed = false;
        // A claim that fails does not fail Initialize; it only means that the child's outcome
        // below goes unreported.
        if (claim) claimed = verification_.attach(endpointId_, own, identity);
        windows::ClassId childClass{};
        bool hostChild = false;
        if (candidate.result == 0) {
            hostChild = candidate.hostsChild;
            childClass = candidate.childClassId;
        } else {
            // An absent plan means no child. Any status besides Done and Absent fails the call,
            // rather than letting the object run without a child the plan may ask for.
            const auto plan = windows::readEndpointPlan(endpointId_);
            if (plan.status != windows::PlanStoreStatus::Done && plan.status != windows::PlanStoreStatus::Absent)
                return E_FAIL;
            if (plan.status == windows::PlanStoreStatus::Done && plan.record.hostsChild != 0) {
                hostChild = true;
                childClass = plan.record.childClassId;
            }
        }
        if (hostChild) {
            // The child is configured from the same record bytes this object received.
            if (!child_.configure(childClass, own, dataSize, data)) {
                // Child errors are offset by 100, so error 3 is reported as 103.
                if (claimed) reportVerification(5, 100 + child_.error(), 5);
                return E_FAIL;
            }
            if (claimed) reportVerification(1, 0, 1);
        }
    }
    // Set before the report is written, because the report records this flag.
    initialized_ = true;
    writeLoadReport("Initialize");
    apoLog("Initialize ok");
    return S_OK;
}

HRESULT TallomirAPO::GetRegistrationProperties(APO_REG_PROPERTIES** properties) {
    apoLog("GetRegistrationProperties");
    if (properties == nullptr) return E_POINTER;
    // The caller owns the copy and frees it with CoTaskMemFree, so the object's own registration
    // is never handed out.
    auto* copy = static_cast<APO_REG_PROPERTIES*>(CoTaskMemAlloc(sizeof(APO_REG_PROPERTIES)));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(static_cast<void*>(copy), registration_, sizeof(APO_REG_PROPERTIES));
    *properties = copy;
    return S_OK;
}

HRESULT TallomirAPO::GetLatency(HNSTIME* latency) {
    apoLog("GetLatency");
    if (latency == nullptr) return E_POINTER;
    if (!locked_) return APOERR_ALREADY_UNLOCKED;
    *latency = 0;
    writeLoadReport("GetLatency");
    return S_OK;
}

HRESULT TallomirAPO::GetInputChannelCount(UINT32* channels) {
    apoLog("GetInputChannelCount");
    if (channels == nullptr) return E_POINTER;
    // channels_ holds a count only between lock and unlock; UnlockForProcess sets it back to 0.
    if (!locked_) return APOERR_NOT_INITIALIZED;
    *channels = channels_;
    return S_OK;
}

// Serves both directions. The direction picks only the log text and the child's method, since this
// object asks for the same format on both sides.
HRESULT TallomirAPO::formatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                     IAudioMediaType** supported, bool input) {
    apoLog(input ? "IsInputFormatSupported" : "IsOutputFormatSupported");
    // Cleared before the checks, so that each refusal made here leaves the caller a null pointer.
    if (supported != nullptr) *supported = nullptr;
    if (requested == nullptr) return E_POINTER;
    // Starts as compressed, so a call that succeeds without writing the answer is still refused.
    BOOL compressed = 1;
    if (requested->IsCompressedFormat(&compressed) < 0 || compressed) return APOERR_FORMAT_NOT_SUPPORTED;
    const WAVEFORMATEX* format = requested->GetAudioFormat();
    if (format == nullptr || format->nChannels == 0 || format->nSamplesPerSec == 0 || format->nBlockAlign == 0 ||
        format->wBitsPerSample == 0)
        return APOERR_FORMAT_NOT_SUPPORTED;
    if (opposite != nullptr) {
        std::uint32_t flags = 0;
        if (requested->IsEqual(opposite, &flags) < 0 || (flags & AUDIOMEDIATYPE_EQUAL_FORMAT_DATA) == 0)
            return APOERR_FORMAT_NOT_SUPPORTED;
    }
    // The child has the last word, but sees only formats that passed the checks above.
    if (child_.configured())
        return input ? child_.isInputFormatSupported(opposite, requested, supported)
                     : child_.isOutputFormatSupported(opposite, requested, supported);
    return S_OK;
}

HRESULT TallomirAPO::IsInputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                            IAudioMediaType** supported) {
    return formatSupported(opposite, requested, supported, true);
}

HRESULT TallomirAPO::IsOutputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                             IAudioMediaType** supported) {
    return formatSupported(opposite, requested, supported, false);
}

HRESULT TallomirAPO::GetEffectsList(GUID** effects, UINT32* count, void*) {
    apoLog("GetEffectsList");
    if (effects == nullptr || count == nullptr) return E_POINTER;
    *effects = nullptr;
    *count = 0;
    return S_OK;
}

HRESULT TallomirAPO::SetAudioDeviceModulesManager(IUnknown*) {
    apoLog("SetAudioDeviceModulesManager");
    return S_OK;
}

HRESULT TallomirAPO::Reset() {
    apoLog("Reset");
    // The child goes first; if its reset fails, this object's stages and silence tail stay
    // untouched.
    if (child_.configured() && !child_.reset()) return E_FAIL;
    if (state_ != nullptr) state_->resetProcessingStages();
    silenceTailFrames_ = 0;
    return S_OK;
}

}  // namespace tallomir::apo
