#pragma once
// Audio endpoints as the device enumerator shows them (IMMDeviceEnumerator, IMMDevice,
// IPropertyStore, IAudioEndpointVolume, IMMNotificationClient).
//
// Endpoints live in the registry stand-in where Windows keeps them:
//   HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\MMDevices\Audio\{Render|Capture}\{guid}
// with the value "DeviceState" (REG_DWORD, 1 when missing) and the subkeys "Properties" (the
// property store: one value per property, named "{fmtid},pid") and "FxProperties" (the effect
// slots). The id of an endpoint is "{0.0.0.00000000}.{guid}" for render, "{0.0.1.00000000}.{guid}"
// for capture.
//
// <root>/audio/policy.json holds what the audio policy keeps: the default endpoint per
// direction and role (console and multimedia are one default, communications another), each
// endpoint's volume, mute and backing ("file" or "pipewire"):
//   {"defaults": {"render": {"console": id, "communications": id}, "capture": {…}},
//    "endpoints": {id: {"volume": 1.0, "mute": false, "backing": "file"}}}
// Changes to either file are noticed with inotify and reported to notification clients.
#include "platform/com/audio_processing.hpp"
#include "platform/errors.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------------------------

enum EDataFlow : std::uint32_t { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole : std::uint32_t { eConsole = 0, eMultimedia = 1, eCommunications = 2 };

inline constexpr std::uint32_t DEVICE_STATE_ACTIVE = 0x1;
inline constexpr std::uint32_t DEVICE_STATE_DISABLED = 0x2;
inline constexpr std::uint32_t DEVICE_STATE_NOTPRESENT = 0x4;
inline constexpr std::uint32_t DEVICE_STATE_UNPLUGGED = 0x8;
inline constexpr std::uint32_t DEVICE_STATEMASK_ALL = 0xF;

// Property names as the registry keeps them.
inline constexpr const char* PKEY_Device_FriendlyName = "{a45c254e-df1c-4efd-8020-67d146a850e0},14";
inline constexpr const char* PKEY_Device_DeviceDesc = "{a45c254e-df1c-4efd-8020-67d146a850e0},2";
inline constexpr const char* PKEY_Device_EnumeratorName = "{a45c254e-df1c-4efd-8020-67d146a850e0},24";
inline constexpr const char* PKEY_Device_DriverId = "{a8b865dd-2e3d-4094-ad97-e593a70c75d6},5";
inline constexpr const char* PKEY_AudioEngine_DeviceFormat = "{f19f064d-082c-4e27-bc73-6882a1bb8e4c},0";

// ---------------------------------------------------------------------------------------------
// Endpoints and their properties
// ---------------------------------------------------------------------------------------------

// One property: its registry type and bytes (strings UTF-16LE with their terminator).
struct EndpointProperty {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
};

// An endpoint's property store (IPropertyStore), read when opened.
class EndpointPropertyStore {
public:
    std::uint32_t count() const { return static_cast<std::uint32_t>(names_.size()); }
    const std::string& nameAt(std::uint32_t index) const { return names_.at(index); }
    // The property, or nothing when the endpoint does not have it (VT_EMPTY).
    std::optional<EndpointProperty> value(std::string_view name) const;
    // A string property as UTF-8; empty when missing or not a string.
    std::string text(std::string_view name) const;

private:
    friend class AudioEndpoint;
    std::vector<std::string> names_;
    std::vector<EndpointProperty> values_;
};

class AudioEndpoint {
public:
    const std::string& id() const { return id_; }
    EDataFlow flow() const { return flow_; }
    // GetState, read afresh.
    Result<std::uint32_t> state() const;
    // OpenPropertyStore(STGM_READ).
    Result<EndpointPropertyStore> openPropertyStore() const;
    // The key below HKLM of the endpoint itself, its properties and its effect slots.
    std::string registryKey() const;
    std::string propertiesKey() const { return registryKey() + "\\Properties"; }
    std::string fxPropertiesKey() const { return registryKey() + "\\FxProperties"; }
    // The file name part the engine gives its sinks and sources ("render-<guid>").
    std::string fileKey() const;

    // Looks an id up (GetDevice): E_NOTFOUND when there is no such endpoint.
    static Result<AudioEndpoint> find(std::string_view id);

private:
    AudioEndpoint(std::string id, EDataFlow flow) : id_(std::move(id)), flow_(flow) {}
    friend Result<std::vector<AudioEndpoint>> enumerateAudioEndpoints(EDataFlow, std::uint32_t);
    std::string id_;
    EDataFlow flow_ = eRender;
};

// The id as the machine registers the endpoint, found whatever the case of its letters (endpoint
// ids compare case-insensitively, as on Windows); nothing when no endpoint has it.
std::optional<std::string> registeredEndpointId(std::string_view id);

// EnumAudioEndpoints: the endpoints of `flow` (or both) whose state is in `stateMask`, render
// before capture, each in registry order.
Result<std::vector<AudioEndpoint>> enumerateAudioEndpoints(EDataFlow flow, std::uint32_t stateMask);

// GetDefaultAudioEndpoint: the policy's default for the direction and role, else the first
// active endpoint of the direction; E_NOTFOUND when the direction has no active endpoint.
// eConsole and eMultimedia are one default.
Result<AudioEndpoint> defaultAudioEndpoint(EDataFlow flow, ERole role);

// What the audio control panel does (needs a token that may write the endpoint keys).
struct NewEndpoint {
    std::string guid;  // "{…}"
    EDataFlow flow = eRender;
    std::string friendlyName;
    std::uint32_t state = DEVICE_STATE_ACTIVE;
    std::uint32_t sampleRate = 48000;
    std::uint16_t channels = 2;
    std::string backing = "file";
    // More values of the endpoint's own key, and more properties, written with it.
    std::vector<std::pair<std::string, EndpointProperty>> values = {};
    std::vector<std::pair<std::string, EndpointProperty>> properties = {};
};
// The endpoint with its state, properties and effect slots key is one change of the registry,
// so a notification client hears it added once, whole; its backing is in the policy before.
Result<AudioEndpoint> addAudioEndpoint(const NewEndpoint& endpoint);
Status removeAudioEndpoint(std::string_view id);  // for tests
Status setAudioEndpointState(std::string_view id, std::uint32_t state);
Status setEndpointProperty(std::string_view id, std::string_view name, std::uint32_t type,
                           const std::vector<std::uint8_t>& bytes);
Status setDefaultAudioEndpoint(std::string_view id, ERole role);

// The endpoint's mix format as its device-format property gives it (float, 48 kHz, stereo
// when it has none).
com::WAVEFORMATEXTENSIBLE endpointMixFormat(const AudioEndpoint& endpoint);
// The device-format property bytes of a float format.
std::vector<std::uint8_t> floatDeviceFormat(std::uint32_t sampleRate, std::uint16_t channels);

// ---------------------------------------------------------------------------------------------
// Volume, mute, backing (IAudioEndpointVolume and the policy)
// ---------------------------------------------------------------------------------------------

struct EndpointPolicy {
    float volume = 1.0f;  // master volume as a scalar, 0 … 1
    bool mute = false;
    std::string backing = "file";
};
EndpointPolicy endpointPolicy(std::string_view id);
// For tests (what a user does to an endpoint).
Status setEndpointVolume(std::string_view id, float scalar);  // E_INVALIDARG outside 0 … 1 as 87
Status setEndpointMute(std::string_view id, bool mute);

// ---------------------------------------------------------------------------------------------
// Notifications (IMMNotificationClient)
// ---------------------------------------------------------------------------------------------

// Called on the watcher's thread, one call at a time. Added, removed, state and default changes
// are always reported; a property change only for the friendly name.
class EndpointNotificationClient {
public:
    virtual ~EndpointNotificationClient() = default;
    virtual void onDeviceStateChanged(const std::string& id, std::uint32_t state) = 0;
    virtual void onDeviceAdded(const std::string& id) = 0;
    virtual void onDeviceRemoved(const std::string& id) = 0;
    virtual void onDefaultDeviceChanged(EDataFlow flow, ERole role, const std::string& id) = 0;
    virtual void onPropertyValueChanged(const std::string& id, const std::string& property) = 0;
    // The endpoint's volume or mute changed (what a volume control-change callback hears).
    virtual void onEndpointVolumeChanged(const std::string& /*id*/, float /*volume*/, bool /*mute*/) {}
};

// RegisterEndpointNotificationCallback: watches the registry and the policy until destroyed
// (UnregisterEndpointNotificationCallback). The client must outlive the registration.
class EndpointNotifications {
public:
    static Result<std::unique_ptr<EndpointNotifications>> start(EndpointNotificationClient& client);
    virtual ~EndpointNotifications() = default;

protected:
    EndpointNotifications() = default;
};

}  // namespace platform
