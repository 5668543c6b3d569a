// The machine's PipeWire sinks and sources as endpoints, read once or followed.
//
// Sections: describing a node · watching PipeWire · syncing the registry · the follower
#include "platform/audio_pipewire_devices.hpp"
#include "platform/audio_pipewire_graph.hpp"
#include "platform/audio_pipewire_lingering.hpp"

#include "platform/process.hpp"
#include "platform/registry.hpp"

#include <nlohmann/json.hpp>
#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/props.h>
#include <spa/pod/iter.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Describing a node
// ---------------------------------------------------------------------------------------------

namespace {

bool nameHas(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string deviceProperty(const std::map<std::string, std::string>& properties, const char* key) {
    auto found = properties.find(key);
    return found == properties.end() ? std::string() : found->second;
}

}  // namespace

PipeWireDevice describePipeWireNode(PipeWireNode node, const std::map<std::string, std::string>& properties) {
    PipeWireDevice device{std::move(node), UnknownFormFactor, {}};
    const std::string bus = deviceProperty(properties, "device.bus");
    const std::string api = deviceProperty(properties, "device.api");
    const std::string formFactor = deviceProperty(properties, "device.form-factor");
    const std::string icon = deviceProperty(properties, "device.icon-name");
    const std::string& name = device.node.name;
    const bool capture = device.node.flow == eCapture;

    if (bus == "bluetooth" || api == "bluez5" || nameHas(name, "bluez"))
        device.enumerator = "BTHENUM";
    else if (bus == "usb" || nameHas(name, "usb-"))
        device.enumerator = "USB";
    else if (bus == "pci" || api == "alsa")
        device.enumerator = "HDAUDIO";
    else
        device.enumerator = "SWD";

    // What the device says of itself first, then what its name and icon give away.
    static const std::pair<const char*, std::uint32_t> byFormFactor[] = {
        {"headphone", Headphones}, {"headset", Headset},     {"hands-free", Headset}, {"handset", Handset},
        {"microphone", Microphone}, {"webcam", Microphone},   {"speaker", Speakers},   {"computer", Speakers},
        {"hifi", Speakers},         {"portable", Speakers},   {"car", Speakers},       {"tv", DigitalAudioDisplayDevice},
    };
    for (const auto& [text, value] : byFormFactor)
        if (formFactor == text) device.formFactor = value;
    if (formFactor == "internal") device.formFactor = capture ? Microphone : Speakers;
    if (device.formFactor != UnknownFormFactor) return device;
    if (nameHas(name, "hdmi") || nameHas(name, "HDMI") || nameHas(name, "displayport"))
        device.formFactor = DigitalAudioDisplayDevice;
    else if (nameHas(name, "iec958") || nameHas(name, "spdif"))
        device.formFactor = SPDIF;
    else if (nameHas(icon, "headset"))
        device.formFactor = Headset;
    else if (nameHas(icon, "headphone"))
        device.formFactor = Headphones;
    else if (nameHas(icon, "microphone") || nameHas(icon, "camera"))
        device.formFactor = Microphone;
    else if (nameHas(name, "analog-stereo") || nameHas(name, "analog-surround"))
        device.formFactor = capture ? Microphone : Speakers;
    return device;
}

// ---------------------------------------------------------------------------------------------
// Watching PipeWire
// ---------------------------------------------------------------------------------------------

namespace {

constexpr const char* kVirtualPrefix = "zemb-virtual-";

Status pipeWireUnavailable(const std::string& why) {
    return Status{ERROR_SERVICE_NOT_ACTIVE, "PipeWire is not available: " + why};
}

std::map<std::string, std::string> dictionaryOf(const spa_dict* dict) {
    std::map<std::string, std::string> result;
    if (!dict) return result;
    const spa_dict_item* item;
    spa_dict_for_each(item, dict) if (item->key && item->value) result[item->key] = item->value;
    return result;
}

// The node name a "default" metadata value names: {"name": "…"}; empty when it names none.
// The node a "default" metadata value names; nothing for a removed value.
std::string defaultNodeNameOf(const char* value) { return value ? defaultNodeName(value) : std::string(); }

// Everything the registry announces about audio nodes, their devices and the default metadata,
// kept up to date on a PipeWire thread loop. Every announcement calls `changed` (on that loop).
class DeviceWatch {
public:
    explicit DeviceWatch(std::function<void()> changed) : changed_(std::move(changed)) {}
    ~DeviceWatch() { stop(); }

    Status start() {
        initializePipeWireLibrary();
        loop_ = pw_thread_loop_new("zemb-devices", nullptr);
        if (!loop_) return pipeWireUnavailable("no thread loop");
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        if (!context_) return pipeWireUnavailable("no context");
        if (pw_thread_loop_start(loop_) < 0) return pipeWireUnavailable("the thread loop did not start");
        pw_thread_loop_lock(loop_);
        core_ = pw_context_connect(context_, nullptr, 0);
        if (!core_) {
            const std::string why = std::strerror(errno);
            pw_thread_loop_unlock(loop_);
            return pipeWireUnavailable(why);
        }
        static const pw_core_events coreEvents = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.done = [](void* data, uint32_t id, int sequence) { static_cast<DeviceWatch*>(data)->onDone(id, sequence); };
            e.error = [](void* data, uint32_t id, int, int, const char* message) {
                static_cast<DeviceWatch*>(data)->onError(id, message);
            };
            return e;
        }();
        static const pw_registry_events registryEvents = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
                static_cast<DeviceWatch*>(data)->onGlobal(id, type, props);
            };
            e.global_remove = [](void* data, uint32_t id) { static_cast<DeviceWatch*>(data)->onGlobalRemove(id); };
            return e;
        }();
        pw_core_add_listener(core_, &coreListener_, &coreEvents, this);
        registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);
        firstSync_ = pw_core_sync(core_, PW_ID_CORE, 0);
        pw_thread_loop_unlock(loop_);
        return Status::success();
    }

    // Waits until everything that was there at the start has been read (or the connection failed).
    Status waitUntilRead(std::chrono::milliseconds limit) {
        pw_thread_loop_lock(loop_);
        timespec deadline{};
        pw_thread_loop_get_time(loop_, &deadline, static_cast<std::int64_t>(limit.count()) * SPA_NSEC_PER_MSEC);
        while (!read_ && error_.empty())
            if (pw_thread_loop_timed_wait_full(loop_, &deadline) != 0) break;
        const bool read = read_;
        const std::string error = error_;
        pw_thread_loop_unlock(loop_);
        if (!error.empty()) return pipeWireUnavailable(error);
        return read ? Status::success() : pipeWireUnavailable("it did not answer in time");
    }

    // What is known now.
    PipeWireDeviceList snapshot() {
        pw_thread_loop_lock(loop_);
        PipeWireDeviceList list;
        for (const auto& [id, node] : nodes_) {
            if (node->virtualNode) {
                list.virtualNodes.push_back({node->node.name, node->node.serial, node->muted});
                continue;
            }
            if (!node->described) continue;
            auto properties = node->properties;
            if (auto device = devices_.find(node->deviceId); device != devices_.end()) {
                if (!device->second->described) continue;  // its device's properties are on their way
                for (const auto& [key, value] : device->second->properties) properties.emplace(key, value);
            }
            list.devices.push_back(describePipeWireNode(node->node, properties));
            list.devices.back().muted = node->muted;
            list.devices.back().bySessionManager = bySessionManager(*node);
            list.devices.back().owner = maker(*node);
        }
        list.defaultSink = defaultSink_;
        list.defaultSource = defaultSource_;
        pw_thread_loop_unlock(loop_);
        return list;
    }

    bool connected() {
        pw_thread_loop_lock(loop_);
        const bool ok = core_ != nullptr && error_.empty();
        pw_thread_loop_unlock(loop_);
        return ok;
    }

    void stop() {
        if (!loop_) return;
        pw_thread_loop_lock(loop_);
        nodes_.clear();
        devices_.clear();
        clients_.clear();
        defaultsObjects_.clear();
        if (metadata_) {
            spa_hook_remove(&metadataListener_);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata_));
            metadata_ = nullptr;
        }
        if (registry_) {
            spa_hook_remove(&registryListener_);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
            registry_ = nullptr;
        }
        if (core_) {
            spa_hook_remove(&coreListener_);
            pw_core_disconnect(core_);
            core_ = nullptr;
        }
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
        if (context_) pw_context_destroy(context_);
        pw_thread_loop_destroy(loop_);
        loop_ = nullptr;
        context_ = nullptr;
    }

private:
    // A bound node or device and its full properties (the registry's announcement carries few).
    struct Bound {
        DeviceWatch* owner = nullptr;
        pw_proxy* proxy = nullptr;
        spa_hook listener{};
        PipeWireNode node;
        std::uint32_t deviceId = SPA_ID_INVALID;
        std::map<std::string, std::string> properties;
        bool described = false;  // its full properties have come
        bool virtualNode = false;  // an engine's virtual sink or source: only its mute switch counts
        bool muted = false;        // the node's mute switch (its Props), as the desktop's mixer sets it
        std::string maker;         // who made the node, once known through its client (see maker)
        ~Bound() {
            if (!proxy) return;  // the bind failed: nothing was hooked
            spa_hook_remove(&listener);
            pw_proxy_destroy(proxy);
        }
    };

    // The session manager is the client that keeps the "default" metadata; its process may have
    // more clients (WirePlumber exports its nodes through a second one). Clients are told apart by
    // the process the daemon saw connect, which a client cannot choose.
    bool ofSessionManager(const std::string& client) const {
        if (client.empty() || sessionManagerClient_ == SPA_ID_INVALID) return false;
        const auto manager = clients_.find(sessionManagerClient_);
        const auto owner = clients_.find(static_cast<std::uint32_t>(std::strtoul(client.c_str(), nullptr, 10)));
        return manager != clients_.end() && owner != clients_.end() && !manager->second.process.empty() &&
               owner->second.process == manager->second.process;
    }
    bool bySessionManager(const Bound& node) const {
        const auto client = node.properties.find(PW_KEY_CLIENT_ID);
        if (client != node.properties.end() && ofSessionManager(client->second)) return true;
        const auto device = devices_.find(node.deviceId);
        if (device == devices_.end()) return false;
        const auto maker = device->second->properties.find(PW_KEY_CLIENT_ID);
        return maker != device->second->properties.end() && ofSessionManager(maker->second);
    }

    // A client, node, device or "default" metadata may change which metadata is the session manager's.
    void onGlobal(uint32_t id, const char* type, const spa_dict* props) {
        addGlobal(id, type, props);
        followSessionDefaults();
    }

    void addGlobal(uint32_t id, const char* type, const spa_dict* props) {
        if (!props) return;
        if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
            const char* pid = spa_dict_lookup(props, PW_KEY_SEC_PID);
            const char* serial = spa_dict_lookup(props, PW_KEY_OBJECT_SERIAL);
            clients_[id] = {pid ? pid : "", serial ? serial : ""};
            return;
        }
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
            const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
            const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
            if (!mediaClass || !name) return;
            const auto flow = pipeWireEndpointFlow(mediaClass, name);
            if (!flow) return;
            auto bound = std::make_unique<Bound>();
            bound->owner = this;
            bound->virtualNode = std::strncmp(name, kVirtualPrefix, std::strlen(kVirtualPrefix)) == 0;
            const char* description = spa_dict_lookup(props, PW_KEY_NODE_DESCRIPTION);
            const char* serial = spa_dict_lookup(props, PW_KEY_OBJECT_SERIAL);
            bound->node = PipeWireNode{name, description ? description : name, *flow, serial ? serial : ""};
            bound->properties = dictionaryOf(props);
            static const pw_node_events nodeEvents = [] {
                pw_node_events e{};
                e.version = PW_VERSION_NODE_EVENTS;
                e.info = [](void* data, const pw_node_info* info) {
                    // A node's state changes with every stream that starts or stops: only its properties count.
                    if (!info || !(info->change_mask & PW_NODE_CHANGE_MASK_PROPS)) return;
                    auto& bound = *static_cast<Bound*>(data);
                    bound.owner->onInfo(bound, info->props);
                };
                e.param = [](void* data, int, uint32_t id, uint32_t, uint32_t, const spa_pod* param) {
                    if (id == SPA_PARAM_Props) static_cast<Bound*>(data)->owner->onProps(*static_cast<Bound*>(data), param);
                };
                return e;
            }();
            bound->proxy = static_cast<pw_proxy*>(pw_registry_bind(registry_, id, type, PW_VERSION_NODE, 0));
            if (!bound->proxy) return;
            pw_proxy_add_object_listener(bound->proxy, &bound->listener, &nodeEvents, bound.get());
            // The mute switch lives in the node's Props; a subscription hears every change of it.
            uint32_t subscribed[] = {SPA_PARAM_Props};
            pw_node_subscribe_params(reinterpret_cast<pw_node*>(bound->proxy), subscribed, 1);
            // Listed once its full properties are there: the registry's announcement lacks the
            // form factor and bus, and an endpoint registered without them would change at once.
            nodes_[id] = std::move(bound);
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Device) == 0) {
            const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
            if (!mediaClass || std::strcmp(mediaClass, "Audio/Device") != 0) return;
            auto bound = std::make_unique<Bound>();
            bound->owner = this;
            bound->properties = dictionaryOf(props);
            static const pw_device_events deviceEvents = [] {
                pw_device_events e{};
                e.version = PW_VERSION_DEVICE_EVENTS;
                e.info = [](void* data, const pw_device_info* info) {
                    if (!info || !(info->change_mask & PW_DEVICE_CHANGE_MASK_PROPS)) return;
                    auto& bound = *static_cast<Bound*>(data);
                    bound.owner->onInfo(bound, info->props);
                };
                return e;
            }();
            bound->proxy = static_cast<pw_proxy*>(pw_registry_bind(registry_, id, type, PW_VERSION_DEVICE, 0));
            if (!bound->proxy) return;
            pw_proxy_add_object_listener(bound->proxy, &bound->listener, &deviceEvents, bound.get());
            devices_[id] = std::move(bound);
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0) {
            const char* name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
            const char* owner = spa_dict_lookup(props, PW_KEY_CLIENT_ID);
            const char* serial = spa_dict_lookup(props, PW_KEY_OBJECT_SERIAL);
            if (name && !owner && std::strcmp(name, "settings") == 0) settingsSerial_ = serial ? serial : "";
            if (!name || std::strcmp(name, "default") != 0) return;
            defaultsObjects_[id] = {serial ? serial : "", owner ? std::optional<std::string>(owner) : std::nullopt};
        }
    }

    void onGlobalRemove(uint32_t id) {
        if (nodes_.erase(id) > 0) changed_();
        devices_.erase(id);
        clients_.erase(id);
        defaultsObjects_.erase(id);
        followSessionDefaults();
    }

    // The process that owns a node or device (see pipeWireOwnerProcess).
    std::string ownerProcess(const Bound& bound) const {
        const auto client = bound.properties.find(PW_KEY_CLIENT_ID);
        const auto serial = bound.properties.find(PW_KEY_OBJECT_SERIAL);
        return pipeWireOwnerProcess(client == bound.properties.end() ? nullptr : client->second.c_str(),
                                    serial == bound.properties.end() ? std::string() : serial->second, clients_,
                                    settingsSerial_);
    }

    // Who made a node, as its endpoint remembers it: the program of the process behind its client
    // stays the same when that program starts again (a loopback, a sound server's module), where
    // its pid does not. Kept once known: the client may end, and its process, while the node lingers.
    std::string maker(Bound& node) const {
        if (!node.maker.empty()) return node.maker;
        const std::string process = ownerProcess(node);
        if (process.empty() || process == "daemon") return process;
        if (process.starts_with("client ")) return node.maker = process;
        auto image = processImagePath(static_cast<ProcessId>(std::strtoul(process.c_str(), nullptr, 10)));
        return node.maker = image ? "program " + image->string() : "process " + process;
    }

    // Any client may make a metadata object named "default" (the daemon's metadata factory is open
    // to all) and end it again: the defaults are read from the session manager's alone, known by
    // its owner, and a stranger's coming or going changes nothing.
    void followSessionDefaults() {
        std::vector<PipeWireDefaultsCandidate> candidates;
        for (const auto& [id, object] : defaultsObjects_) {
            const std::string owner =
                pipeWireOwnerProcess(object.client ? object.client->c_str() : nullptr, object.serial, clients_,
                                     settingsSerial_);
            const auto made = [&](const auto& entry) {
                const Bound& bound = *entry.second;
                const auto mediaClass = bound.properties.find(PW_KEY_MEDIA_CLASS);
                return !bound.virtualNode && mediaClass != bound.properties.end() &&
                       pipeWireDeviceClass(mediaClass->second) && ownerProcess(bound) == owner;
            };
            const bool makesDevices = !owner.empty() && (std::any_of(nodes_.begin(), nodes_.end(), made) ||
                                                         std::any_of(devices_.begin(), devices_.end(), made));
            candidates.push_back({id, object.serial, makesDevices});
        }
        const auto known = metadata_ ? std::optional<std::uint32_t>(metadataId_) : std::nullopt;
        const auto chosen = sessionManagerDefaults(candidates, known);
        if (chosen == known) return;
        if (metadata_) {
            spa_hook_remove(&metadataListener_);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata_));
            metadata_ = nullptr;
        }
        metadataId_ = SPA_ID_INVALID;
        sessionManagerClient_ = SPA_ID_INVALID;
        sinkEffective_.clear();
        sinkConfigured_.clear();
        sourceEffective_.clear();
        sourceConfigured_.clear();
        defaultSink_.clear();
        defaultSource_.clear();
        changed_();
        if (!chosen) return;
        static const pw_metadata_events metadataEvents = [] {
            pw_metadata_events e{};
            e.version = PW_VERSION_METADATA_EVENTS;
            e.property = [](void* data, uint32_t subject, const char* key, const char*, const char* value) {
                return static_cast<DeviceWatch*>(data)->onMetadata(subject, key, value);
            };
            return e;
        }();
        metadata_ = static_cast<pw_metadata*>(
            pw_registry_bind(registry_, *chosen, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
        if (!metadata_) return;
        metadataId_ = *chosen;
        const auto& owner = defaultsObjects_.at(*chosen).client;
        sessionManagerClient_ = owner ? static_cast<std::uint32_t>(std::strtoul(owner->c_str(), nullptr, 10)) : SPA_ID_INVALID;
        pw_metadata_add_listener(metadata_, &metadataListener_, &metadataEvents, this);
    }

    void onInfo(Bound& bound, const spa_dict* props) {
        for (auto& [key, value] : dictionaryOf(props)) bound.properties[key] = std::move(value);
        bound.described = true;
        // A node's client is named in its full properties only, and no longer once that client has
        // ended (the node may linger): its maker is read as soon as they come.
        maker(bound);
        if (auto device = bound.properties.find(PW_KEY_DEVICE_ID); device != bound.properties.end())
            bound.deviceId = static_cast<std::uint32_t>(std::strtoul(device->second.c_str(), nullptr, 10));
        if (auto description = bound.properties.find(PW_KEY_NODE_DESCRIPTION); description != bound.properties.end())
            if (!bound.node.name.empty()) bound.node.description = description->second;
        changed_();
    }

    void onProps(Bound& bound, const spa_pod* param) {
        if (!param || !spa_pod_is_object(param)) return;
        const spa_pod_prop* prop = spa_pod_find_prop(param, nullptr, SPA_PROP_mute);
        bool muted = false;
        if (!prop || spa_pod_get_bool(&prop->value, &muted) < 0 || muted == bound.muted) return;
        bound.muted = muted;
        changed_();
    }

    int onMetadata(uint32_t subject, const char* key, const char* value) {
        if (subject != PW_ID_CORE) return 0;
        // The effective default first; what the user configured stands in while there is none.
        const auto update = [&](std::string& effective, std::string& configured, const char* which) {
            const std::string k = key ? key : "";
            if (k == std::string("default.audio.") + which) {
                effective = defaultNodeNameOf(value);
            } else if (k == std::string("default.configured.audio.") + which) {
                configured = defaultNodeNameOf(value);
            } else if (key == nullptr) {
                effective.clear();
                configured.clear();
            } else {
                return false;
            }
            return true;
        };
        bool sink = update(sinkEffective_, sinkConfigured_, "sink");
        bool source = update(sourceEffective_, sourceConfigured_, "source");
        defaultSink_ = sinkEffective_.empty() ? sinkConfigured_ : sinkEffective_;
        defaultSource_ = sourceEffective_.empty() ? sourceConfigured_ : sourceEffective_;
        if (sink || source) changed_();
        return 0;
    }

    // The first round trip lists the globals and binds them; the second brings their properties.
    void onDone(uint32_t id, int sequence) {
        if (id != PW_ID_CORE) return;
        if (sequence == firstSync_) {
            secondSync_ = pw_core_sync(core_, PW_ID_CORE, 0);
        } else if (sequence == secondSync_) {
            read_ = true;
            changed_();
            pw_thread_loop_signal(loop_, false);
        }
    }

    void onError(uint32_t id, const char* message) {
        if (id != PW_ID_CORE) return;
        error_ = message && *message ? message : "the connection was lost";
        changed_();
        pw_thread_loop_signal(loop_, false);
    }

    std::function<void()> changed_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    pw_metadata* metadata_ = nullptr;
    std::uint32_t metadataId_ = SPA_ID_INVALID;
    spa_hook coreListener_{}, registryListener_{}, metadataListener_{};
    std::map<std::uint32_t, std::unique_ptr<Bound>> nodes_, devices_;
    std::map<std::uint32_t, PipeWireClient> clients_;  // id → the process the daemon saw connect
    struct DefaultsObject {
        std::string serial;
        std::optional<std::string> client;  // its client.id; none for the daemon's own
    };
    std::map<std::uint32_t, DefaultsObject> defaultsObjects_;  // every metadata object named "default"
    std::string settingsSerial_;  // the daemon's own "settings" metadata, made as it started
    std::uint32_t sessionManagerClient_ = SPA_ID_INVALID;
    std::string sinkEffective_, sinkConfigured_, sourceEffective_, sourceConfigured_;
    std::string defaultSink_, defaultSource_;
    int firstSync_ = -1, secondSync_ = -1;
    bool read_ = false;
    std::string error_;
};

}  // namespace

Result<PipeWireDeviceList> readPipeWireDevices() {
    DeviceWatch watch([] {});
    if (auto status = watch.start(); !status) return status;
    if (auto status = watch.waitUntilRead(std::chrono::seconds(5)); !status) return status;
    auto list = watch.snapshot();
    std::stable_sort(list.devices.begin(), list.devices.end(), [](const PipeWireDevice& a, const PipeWireDevice& b) {
        return a.node.flow != b.node.flow ? a.node.flow < b.node.flow : a.node.name < b.node.name;
    });
    return list;
}

// ---------------------------------------------------------------------------------------------
// Syncing the registry
// ---------------------------------------------------------------------------------------------

namespace {

std::string pipeWireDeviceEndpointId(const PipeWireNode& node) {
    return std::string(node.flow == eCapture ? "{0.0.1.00000000}." : "{0.0.0.00000000}.") + pipeWireEndpointGuid(node);
}

std::vector<std::uint8_t> dwordBytes(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Sets a property only when it differs, so that an unchanged device writes nothing.
Status setPropertyIfChanged(const AudioEndpoint& endpoint, const EndpointPropertyStore& store, const char* name,
                            std::uint32_t type, const std::vector<std::uint8_t>& bytes) {
    auto current = store.value(name);
    if (current && current->type == type && current->bytes == bytes) return Status::success();
    return setEndpointProperty(endpoint.id(), name, type, bytes);
}

// The endpoint a default node stands for: its own, or for a virtual sink "zemb-virtual-<key>" the
// endpoint whose sink it is.
std::string endpointOfDefault(const std::string& nodeName, EDataFlow flow,
                              const std::vector<PipeWireDevice>& devices) {
    if (nodeName.empty()) return {};
    if (nodeName.rfind(kVirtualPrefix, 0) == 0) {
        auto all = enumerateAudioEndpoints(flow, DEVICE_STATEMASK_ALL);
        if (!all) return {};
        for (const auto& endpoint : *all)
            if (pipeWireVirtualSinkName(endpoint) == nodeName) return endpoint.id();
        return {};
    }
    for (const auto& device : devices)
        if (device.node.flow == flow && device.node.name == nodeName) return pipeWireDeviceEndpointId(device.node);
    return {};
}

// Whether the endpoint was registered from a node the session manager made.
bool ofSessionDevice(const AudioEndpoint& endpoint) {
    auto key = openRegistryKey(RegistryHive::LocalMachine, endpoint.registryKey(), KEY_QUERY_VALUE);
    if (!key) return false;
    std::uint32_t type = 0, size = 4;
    std::uint8_t bytes[4] = {};
    return queryRegistryValue(*key, kPipeWireSessionDeviceValue, type, bytes, size) && type == REG_DWORD &&
           size == 4 && std::vector<std::uint8_t>(bytes, bytes + 4) == dwordBytes(1);
}

// Whether the node was made by another maker than the endpoint's node (the session manager's
// devices are known by its mark instead).
bool ofAnotherMaker(const AudioEndpoint& endpoint, const PipeWireDevice& device) {
    if (ofSessionDevice(endpoint) || device.bySessionManager) return false;
    const std::string recorded = pipeWireOwnerOf(endpoint);
    return !recorded.empty() && device.owner != recorded;
}

// The device node stays the one registered: another client's node that carries its name does
// not take the endpoint over while the registered one is there, nor ever once the endpoint is
// known as a device of the session manager's (it stays unbound until that device comes back).

bool isRegisteredNode(const AudioEndpoint& endpoint, const PipeWireDevice& device,
                      const std::vector<PipeWireDevice>& devices) {
    const bool sessionDevice = ofSessionDevice(endpoint);
    if (sessionDevice && !device.bySessionManager) return false;
    if (device.bySessionManager && !sessionDevice) return true;  // the device itself, at last
    // Any client may name a node as it likes: one of another maker's never stands for the
    // endpoint's device, whether that device is there or not.
    if (ofAnotherMaker(endpoint, device)) return false;
    const std::string recorded = pipeWireSerialOf(endpoint);
    if (recorded.empty() || recorded == device.node.serial) return true;
    return std::none_of(devices.begin(), devices.end(), [&](const PipeWireDevice& other) {
        return other.node.flow == device.node.flow && other.node.name == device.node.name &&
               other.node.serial == recorded;
    });
}

// A node that came back (a re-plug, a restart of the daemon) has a new serial; a node of the
// session manager's marks the endpoint as its device for good. The maker is recorded once known:
// an endpoint registered before makers were recorded takes that of the node it was registered
// with (the same serial), and one the session manager's device takes over that of the device.
Status recordSerial(const AudioEndpoint& endpoint, const PipeWireDevice& device) {
    const bool mark = device.bySessionManager && !ofSessionDevice(endpoint);
    const std::string serial = pipeWireSerialOf(endpoint), owner = pipeWireOwnerOf(endpoint);
    const bool maker = !device.owner.empty() && owner != device.owner &&
                       (mark || (owner.empty() && (serial.empty() || serial == device.node.serial)));
    if (serial == device.node.serial && !mark && !maker) return Status::success();
    auto key = openRegistryKey(RegistryHive::LocalMachine, endpoint.registryKey(), KEY_SET_VALUE);
    if (!key) return key.status();
    if (mark)
        if (auto status = setRegistryValue(*key, kPipeWireSessionDeviceValue, REG_DWORD, dwordBytes(1)); !status)
            return status;
    if (maker)
        if (auto status = setRegistryValue(*key, kPipeWireOwnerValue, REG_SZ, registryStringBytes(device.owner));
            !status)
            return status;
    return setRegistryValue(*key, kPipeWireSerialValue, REG_SZ, registryStringBytes(device.node.serial));
}

// The endpoint's mute as the audio policy keeps it follows the switches of its nodes: the
// device's, and that of the virtual node the engine made for it (by the serial the engine
// recorded), never another client's node that carries the virtual node's name.
Status followMuteSwitch(const AudioEndpoint& endpoint, const PipeWireDevice& device, const PipeWireDeviceList& list) {
    const std::string name = pipeWireVirtualSinkName(endpoint);
    bool muted = device.muted;
    if (!muted && std::any_of(list.virtualNodes.begin(), list.virtualNodes.end(),
                              [&](const auto& node) { return node.name == name && node.muted; })) {
        const std::string ours = lingeringNodeSerial(name);
        muted = !ours.empty() && std::any_of(list.virtualNodes.begin(), list.virtualNodes.end(), [&](const auto& node) {
            return node.name == name && node.serial == ours && node.muted;
        });
    }
    if (endpointPolicy(endpoint.id()).mute == muted) return Status::success();
    return setEndpointMute(endpoint.id(), muted);
}

}  // namespace

Result<PipeWireEndpointSync> syncPipeWireEndpoints(const PipeWireDeviceList& list) {
    PipeWireEndpointSync sync;
    // Of two nodes that carry one name, the session manager's is the device.
    std::vector<PipeWireDevice> devices = list.devices;
    std::stable_partition(devices.begin(), devices.end(), [](const PipeWireDevice& d) { return d.bySessionManager; });
    for (const auto& device : devices) {
        const std::string id = pipeWireDeviceEndpointId(device.node);
        if (std::find(sync.ids.begin(), sync.ids.end(), id) != sync.ids.end()) continue;  // a name two nodes carry
        auto endpoint = AudioEndpoint::find(id);
        if (endpoint && !isRegisteredNode(*endpoint, device, list.devices)) {
            if (ofAnotherMaker(*endpoint, device))
                sync.refused.emplace_back(id, "\"" + device.node.name + "\" is made by " +
                                                  (device.owner.empty() ? "an unknown client" : device.owner) +
                                                  ", not by " + pipeWireOwnerOf(*endpoint) +
                                                  " as the endpoint's device was: the endpoint stays unbound");
            continue;
        }
        if (!endpoint) {
            // Registered with its node and properties in one change: heard once, whole.
            NewEndpoint added{pipeWireEndpointGuid(device.node), device.node.flow, device.node.description};
            added.backing = "pipewire";
            added.values = {{kPipeWireNodeValue, {REG_SZ, registryStringBytes(device.node.name)}},
                            {kPipeWireSerialValue, {REG_SZ, registryStringBytes(device.node.serial)}}};
            if (device.bySessionManager) added.values.push_back({kPipeWireSessionDeviceValue, {REG_DWORD, dwordBytes(1)}});
            if (!device.owner.empty())
                added.values.push_back({kPipeWireOwnerValue, {REG_SZ, registryStringBytes(device.owner)}});
            added.properties = {{PKEY_AudioEndpoint_FormFactor, {REG_DWORD, dwordBytes(device.formFactor)}},
                                {PKEY_Device_EnumeratorName, {REG_SZ, registryStringBytes(device.enumerator)}}};
            endpoint = addAudioEndpoint(added);
            if (!endpoint) return endpoint.status();
            sync.added.push_back(id);
        } else if (auto state = endpoint->state();
                   state && (*state & (DEVICE_STATE_NOTPRESENT | DEVICE_STATE_UNPLUGGED)) != 0) {
            // Back after it had gone; one the user disabled stays disabled.
            if (auto status = setAudioEndpointState(id, DEVICE_STATE_ACTIVE); !status) return status;
        }
        if (auto status = recordSerial(*endpoint, device); !status) return status;
        auto store = endpoint->openPropertyStore();
        if (!store) return store.status();
        for (const auto& [name, type, bytes] :
             {std::tuple{PKEY_Device_FriendlyName, REG_SZ, registryStringBytes(device.node.description)},
              std::tuple{PKEY_AudioEndpoint_FormFactor, REG_DWORD, dwordBytes(device.formFactor)},
              std::tuple{PKEY_Device_EnumeratorName, REG_SZ, registryStringBytes(device.enumerator)}})
            if (auto status = setPropertyIfChanged(*endpoint, *store, name, type, bytes); !status) return status;
        if (auto status = followMuteSwitch(*endpoint, device, list); !status) return status;
        sync.ids.push_back(id);
    }

    // A name another maker's node carries beside the endpoint's own device is no refusal.
    std::erase_if(sync.refused, [&](const auto& refusal) {
        return std::find(sync.ids.begin(), sync.ids.end(), refusal.first) != sync.ids.end();
    });

    // Endpoints of nodes that are gone stay registered, not present, until their node comes back.
    auto all = enumerateAudioEndpoints(eAll, DEVICE_STATE_ACTIVE);
    if (!all) return all.status();
    for (const auto& endpoint : *all) {
        if (pipeWireNodeOf(endpoint).empty()) continue;
        if (std::find(sync.ids.begin(), sync.ids.end(), endpoint.id()) != sync.ids.end()) continue;
        if (auto status = setAudioEndpointState(endpoint.id(), DEVICE_STATE_NOTPRESENT); !status) return status;
        sync.absent.push_back(endpoint.id());
    }

    for (const auto& [flow, node] : {std::pair{eRender, list.defaultSink}, std::pair{eCapture, list.defaultSource}}) {
        const std::string chosen = endpointOfDefault(node, flow, list.devices);
        if (chosen.empty()) continue;
        for (ERole role : {eConsole, eCommunications}) {
            auto current = defaultAudioEndpoint(flow, role);
            if (current && current->id() == chosen) continue;
            if (auto status = setDefaultAudioEndpoint(chosen, role); !status) return status;
        }
    }
    return sync;
}

// ---------------------------------------------------------------------------------------------
// The follower
// ---------------------------------------------------------------------------------------------

namespace {

class FollowingWatch final : public PipeWireDeviceFollower {
public:
    FollowingWatch() : watch_([this] { markChanged(); }) {}
    ~FollowingWatch() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (worker_.joinable()) worker_.join();
        watch_.stop();
    }

    Status begin() {
        if (auto status = watch_.start(); !status) return status;
        if (auto status = watch_.waitUntilRead(std::chrono::seconds(5)); !status) return status;
        if (auto status = syncNow(); !status) return status;
        worker_ = std::thread([this] { run(); });
        return Status::success();
    }

    bool connected() const override { return const_cast<DeviceWatch&>(watch_).connected(); }

private:
    // One device shows up as several announcements (node, its properties, the default): a short
    // quiet time makes them one sync.
    static constexpr std::chrono::milliseconds kQuietTime{100};

    void markChanged() {
        {
            std::lock_guard lock(mutex_);
            changed_ = true;
        }
        wake_.notify_all();
    }

    // An endpoint left unbound because another maker's node carries its name is said once, on the
    // endpoint builder's output, until that changes.
    Status syncNow() {
        auto synced = syncPipeWireEndpoints(watch_.snapshot());
        if (!synced) return synced.status();
        for (const auto& refusal : synced->refused)
            if (std::find(toldRefused_.begin(), toldRefused_.end(), refusal) == toldRefused_.end())
                std::fprintf(stderr, "zplat: endpoint %s: %s.\n", refusal.first.c_str(), refusal.second.c_str());
        toldRefused_ = synced->refused;
        return Status::success();
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return changed_ || stopping_; });
            if (stopping_) return;
            // Wait until the announcements stop coming for a moment.
            do {
                changed_ = false;
                if (wake_.wait_for(lock, kQuietTime, [this] { return stopping_; })) return;
            } while (changed_);
            lock.unlock();
            if (watch_.connected()) {
                auto synced = syncNow();  // a failed sync is tried again at the next change
                static_cast<void>(synced);
            }
            lock.lock();
        }
    }

    DeviceWatch watch_;
    std::vector<std::pair<std::string, std::string>> toldRefused_;  // only the worker reads and writes it after begin
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool changed_ = false;
    bool stopping_ = false;
};

}  // namespace

Result<std::unique_ptr<PipeWireDeviceFollower>> PipeWireDeviceFollower::start() {
    auto follower = std::make_unique<FollowingWatch>();
    if (auto status = follower->begin(); !status) return status;
    return std::unique_ptr<PipeWireDeviceFollower>(std::move(follower));
}

}  // namespace platform
