#pragma once
// The machine's PipeWire devices as audio endpoints, as the audio endpoint builder keeps them:
// every sink and source of the running PipeWire is an endpoint backed by "pipewire" (its id
// derived from the node's name, so it stays the same across restarts and re-plugs), with its
// description as friendly name, a form factor and an enumerator name from the node's device
// properties, its mute switch (the node's Props, as the desktop's mixer sets it) as the
// endpoint's mute, and the session manager's default sink and source as the default endpoints. A
// node that goes away leaves its endpoint "not present" (as an unplugged device does), one that
// comes back makes it active again.
//
// `syncPipeWireEndpoints` brings the registry in line with one reading; `PipeWireDeviceFollower`
// does it again whenever PipeWire announces a change, so the notification clients of every
// process (the device watcher, the engine) hear devices come and go. Both need a token that may
// write the endpoint keys (the endpoint builder runs as SYSTEM).
#include "platform/audio_pipewire.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// PKEY_AudioEndpoint_FormFactor and its values (EndpointFormFactor).
inline constexpr const char* PKEY_AudioEndpoint_FormFactor = "{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},0";
enum EndpointFormFactor : std::uint32_t {
    RemoteNetworkDevice = 0,
    Speakers = 1,
    LineLevel = 2,
    Headphones = 3,
    Microphone = 4,
    Headset = 5,
    Handset = 6,
    UnknownDigitalPassthrough = 7,
    SPDIF = 8,
    DigitalAudioDisplayDevice = 9,
    UnknownFormFactor = 10,
};

// One sink or source and what its properties say about the device behind it.
struct PipeWireDevice {
    PipeWireNode node;
    std::uint32_t formFactor = UnknownFormFactor;
    std::string enumerator;  // "BTHENUM", "USB", "HDAUDIO" or "SWD" (a device made in software)
    bool muted = false;      // the node's mute switch, as the desktop's mixer sets it
    // Made by the session manager (owned by its client, or of a Device its client made): a
    // device's node, as opposed to one another client made and named like it.
    bool bySessionManager = false;
    // Who made the node: "daemon" for one the daemon made itself (from its configuration), else
    // "program <path>" of the process whose client made it ("process <pid>" when its program
    // cannot be read); empty while its client is not known.
    std::string owner{};
};

// What PipeWire has at one moment.
struct PipeWireDeviceList {
    std::vector<PipeWireDevice> devices;
    std::string defaultSink;    // node.name of the default sink ("default" metadata), empty when none
    std::string defaultSource;  // the same for sources
    // The mute switch of each node named as an engine's virtual sink or source: what applications
    // play into or record from, so the switch of the one the engine made silences its endpoint as
    // the device's own does. Another client may carry the name: each is known by its serial.
    struct VirtualNodeSwitch {
        std::string name;
        std::string serial;
        bool muted = false;
    };
    std::vector<VirtualNodeSwitch> virtualNodes;
};

// The form factor and the enumerator name of a node, from its and its device's properties
// (device.form-factor, device.bus, device.api, device.icon-name) and the node's name.
PipeWireDevice describePipeWireNode(PipeWireNode node, const std::map<std::string, std::string>& properties);

// The sinks, sources and defaults of the running PipeWire; ERROR_SERVICE_NOT_ACTIVE with the
// reason when none can be reached.
Result<PipeWireDeviceList> readPipeWireDevices();

// What a sync changed.
struct PipeWireEndpointSync {
    std::vector<std::string> ids;      // the endpoints of the listed devices, in their order
    std::vector<std::string> added;    // endpoints registered for the first time
    std::vector<std::string> absent;   // endpoints whose node is gone, now "not present"
    // Endpoints left unbound because the only nodes that carry their names now were made by
    // another maker than theirs, each with why, in words.
    std::vector<std::pair<std::string, std::string>> refused;
};

// Brings the endpoints in line with `list`: registers new devices (with who made their nodes),
// takes a node that came back only from the maker that made the endpoint's, updates names, form factors,
// states and mute switches (muted when the device's node or the endpoint's virtual node is),
// marks the endpoints of vanished nodes not present and sets the defaults (the
// default of a virtual sink "zemb-virtual-<key>" is the endpoint it belongs to). Writes only
// what differs, so a sync that finds nothing new changes no file.
Result<PipeWireEndpointSync> syncPipeWireEndpoints(const PipeWireDeviceList& list);

// Follows PipeWire on a thread of its own and syncs the endpoints after every change (a short
// quiet time gathers the announcements of one device into one sync).
class PipeWireDeviceFollower {
public:
    // Connects, reads what is there, syncs once and then follows; fails as readPipeWireDevices does.
    static Result<std::unique_ptr<PipeWireDeviceFollower>> start();
    virtual ~PipeWireDeviceFollower() = default;
    // False once the connection to PipeWire was lost (the daemon ended); nothing is followed then.
    virtual bool connected() const = 0;

protected:
    PipeWireDeviceFollower() = default;
};

}  // namespace platform
