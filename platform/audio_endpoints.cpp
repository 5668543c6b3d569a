/*
 * Keeps audio endpoints in two stores: the registry holds their existence, state and properties,
 * and policy.json holds the defaults, volume, mute and backing. Lookups turn an id into a
 * direction and a guid, which give the registry key, and they read the registry afresh instead of
 * caching. Writers of existing endpoints first check that the id resolves, then change one of the
 * two stores. The watcher at the end ties both together: file events wake a thread, which takes a
 * whole new snapshot through the same lookups and reports how it differs from the last one.
 */
#include "platform/audio_endpoints.hpp"

#include "platform/folders.hpp"
#include "platform/registry.hpp"
#include "platform/security.hpp"
#include "platform/state_file.hpp"
#include "platform/text.hpp"
#include "platform/winpath.hpp"

#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <thread>

namespace platform {
namespace {

using nlohmann::json;

// Relative to HKLM, which the functions here name separately as the hive.
constexpr const char* kAudioKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio";
constexpr const char* kRenderPrefix = "{0.0.0.00000000}.";
constexpr const char* kCapturePrefix = "{0.0.1.00000000}.";

// Anything but eCapture counts as render in this helper and the next, so eAll has to be split or
// rejected before they are called.
const char* flowFolder(EDataFlow flow) { return flow == eCapture ? "Capture" : "Render"; }
const char* flowName(EDataFlow flow) { return flow == eCapture ? "capture" : "render"; }
// eMultimedia falls into "console", which is how the two roles share one default in the policy.
const char* roleName(ERole role) { return role == eCommunications ? "communications" : "console"; }

std::string flowKey(EDataFlow flow) { return std::string(kAudioKey) + "\\" + flowFolder(flow); }

// The direction and guid of an id; nothing when it is not an endpoint id.
std::optional<std::pair<EDataFlow, std::string>> parseEndpointId(std::string_view id) {
    // The id must be longer than the prefix, which also makes reading the character after it
    // valid. The text between the braces is not checked. "{0.0.1.00000000}.{ab}" gives eCapture
    // and "{ab}"; the same id without the last brace gives nothing.
    for (auto [prefix, flow] : {std::pair{kRenderPrefix, eRender}, std::pair{kCapturePrefix, eCapture}}) {
        const std::string_view p(prefix);
        if (id.size() > p.size() && id.substr(0, p.size()) == p && id[p.size()] == '{' && id.back() == '}')
            return std::pair{flow, std::string(id.substr(p.size()))};
    }
    return std::nullopt;
}

// The reverse of parseEndpointId; the guid must bring its own braces.
std::string makeId(EDataFlow flow, std::string_view guid) {
    return std::string(flow == eCapture ? kCapturePrefix : kRenderPrefix) + std::string(guid);
}

// The whole value, in the two-pass way.
Result<EndpointProperty> readValue(const RegistryKey& key, std::string_view name) {
    EndpointProperty property;
    std::uint32_t size = 0;
    // With no buffer, this call only asks for the size and type. A missing value already fails
    // here, and callers look at that code to tell missing from unreadable.
    if (auto status = queryRegistryValue(key, name, property.type, nullptr, size); !status) return status;
    property.bytes.resize(size);
    if (auto status = queryRegistryValue(key, name, property.type, property.bytes.data(), size); !status) return status;
    // The second call sets the size again, so the buffer is cut to what was really read.
    property.bytes.resize(size);
    return property;
}

std::string decodeRegistryString(const std::vector<std::uint8_t>& bytes) {
    std::u16string units;
    // Joins byte pairs low byte first and ends at the first zero unit or a lone last byte. 41 00
    // 42 00 00 00 becomes "AB".
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0) break;
        units.push_back(unit);
    }
    return utf16ToUtf8Lenient(units);
}

// A key that does not exist has no subkeys, so it gives an empty list; other failures are passed
// on. This lets a machine without any capture endpoints enumerate normally.
Result<std::vector<std::string>> subkeyNames(std::string_view path) {
    auto key = openRegistryKey(RegistryHive::LocalMachine, path, KEY_READ);
    if (!key)
        return key.code() == ERROR_FILE_NOT_FOUND ? Result<std::vector<std::string>>(std::vector<std::string>{})
                                                  : Result<std::vector<std::string>>(key.status());
    std::vector<std::string> names;
    // There is no count to ask for: the index runs up until ERROR_NO_MORE_ITEMS, which is the
    // normal end and not a failure.
    for (std::uint32_t index = 0;; ++index) {
        auto name = enumerateRegistryKey(*key, index);
        if (!name) {
            if (name.code() == ERROR_NO_MORE_ITEMS) break;
            return name.status();
        }
        names.push_back(*name);
    }
    return names;
}

std::filesystem::path policyPath() { return platformRootPath() / "audio" / "policy.json"; }

// Gives an object in any case: a failed read or a file with another JSON type counts as an empty
// policy. Callers rely on that, because value() throws on JSON that is not an object.
json readPolicy() {
    auto policy = readStateFile(policyPath(), json::object());
    return policy && policy->is_object() ? *policy : json::object();
}

// Runs `change` on the parsed policy inside updateStateFile, so callers set just their own entry
// and the others stay as they are.
Status updatePolicy(const std::function<void(json&)>& change) {
    // Asked first because it can return its failure as a status, whereas policyPath gives a bare
    // path.
    if (auto root = platformRoot(); !root) return root.status();
    return updateStateFile(policyPath(), json::object(), [&](json& policy) {
        // Indexing an array or a string by key would throw, so other JSON is replaced before
        // `change` sees it.
        if (!policy.is_object()) policy = json::object();
        change(policy);
        return Status::success();
    });
}

// Keeps the volume and mute setters from creating policy entries for ids that have no endpoint.
Status requireEndpoint(std::string_view id) {
    auto endpoint = AudioEndpoint::find(id);
    return endpoint ? Status::success() : endpoint.status();
}

// Gives 0 when fewer than four bytes are left at `at`. The copy avoids reading a number from an
// unaligned address.
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint32_t v = 0;
    if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Endpoints
// ---------------------------------------------------------------------------------------------

std::optional<EndpointProperty> EndpointPropertyStore::value(std::string_view name) const {
    // names_ and values_ run in parallel, so an index found in one is valid in the other. Lengths
    // are compared first, since std::equal takes its length from `name` alone.
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i].size() == name.size() &&
            std::equal(name.begin(), name.end(), names_[i].begin(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            return values_[i];
    return std::nullopt;
}

std::string EndpointPropertyStore::text(std::string_view name) const {
    auto property = value(name);
    if (!property || (property->type != REG_SZ && property->type != REG_EXPAND_SZ)) return {};
    return decodeRegistryString(property->bytes);
}

// The id has two brace groups, so the search runs from the end: the last one is the guid, the
// first belongs to the direction prefix.
std::string AudioEndpoint::registryKey() const { return flowKey(flow_) + "\\" + id_.substr(id_.rfind('{')); }

// Drops both braces of the guid: "{0.0.0.00000000}.{ab}" becomes "render-ab".
std::string AudioEndpoint::fileKey() const {
    std::string guid = id_.substr(id_.rfind('{') + 1);
    guid.pop_back();
    return std::string(flowName(flow_)) + "-" + guid;
}

// A missing key means that the endpoint is gone and becomes ERROR_NOT_FOUND. A missing
// DeviceState, or one that is not a 4-byte REG_DWORD, counts as active.
Result<std::uint32_t> AudioEndpoint::state() const {
    auto key = openRegistryKey(RegistryHive::LocalMachine, registryKey(), KEY_QUERY_VALUE);
    if (!key) return key.code() == ERROR_FILE_NOT_FOUND ? Status::failure(ERROR_NOT_FOUND) : key.status();
    auto value = readValue(*key, "DeviceState");
    if (!value)
        return value.code() == ERROR_FILE_NOT_FOUND ? Result<std::uint32_t>(DEVICE_STATE_ACTIVE)
                                                    : Result<std::uint32_t>(value.status());
    if (value->type != REG_DWORD || value->bytes.size() != 4) return DEVICE_STATE_ACTIVE;
    return u32(value->bytes, 0);
}

// Copies the whole key into the store, so later registry changes do not show in it. An endpoint
// without a Properties key has an empty store; a value that cannot be read fails the whole call.
Result<EndpointPropertyStore> AudioEndpoint::openPropertyStore() const {
    EndpointPropertyStore store;
    auto key = openRegistryKey(RegistryHive::LocalMachine, propertiesKey(), KEY_READ);
    if (!key) {
        if (key.code() == ERROR_FILE_NOT_FOUND) return store;
        return key.status();
    }
    for (std::uint32_t index = 0;; ++index) {
        auto name = enumerateRegistryValue(*key, index);
        if (!name) {
            if (name.code() == ERROR_NO_MORE_ITEMS) break;
            return name.status();
        }
        auto value = readValue(*key, *name);
        if (!value) return value.status();
        store.names_.push_back(*name);
        store.values_.push_back(std::move(*value));
    }
    return store;
}

// Success means that the key existed at this moment; it may be gone by the next call. The endpoint
// keeps the id as the caller spelled it, and registeredEndpointId gives the registered spelling.
Result<AudioEndpoint> AudioEndpoint::find(std::string_view id) {
    auto parsed = parseEndpointId(id);
    if (!parsed) return Status::failure(ERROR_NOT_FOUND);
    AudioEndpoint endpoint(std::string(id), parsed->first);
    auto key = openRegistryKey(RegistryHive::LocalMachine, endpoint.registryKey(), KEY_QUERY_VALUE);
    if (!key) return key.code() == ERROR_FILE_NOT_FOUND ? Status::failure(ERROR_NOT_FOUND) : key.status();
    return endpoint;
}

// Only the guid is compared without case, as the prefix contains no letters. The id is rebuilt
// from the name the registry returned. A failed listing gives nothing, just like an unknown id.
std::optional<std::string> registeredEndpointId(std::string_view id) {
    const auto parsed = parseEndpointId(id);
    if (!parsed) return std::nullopt;
    auto names = subkeyNames(flowKey(parsed->first));
    if (!names) return std::nullopt;
    for (const auto& guid : *names)
        if (winpath::equalsIgnoreCase(guid, parsed->second)) return makeId(parsed->first, guid);
    return std::nullopt;
}

Result<std::vector<AudioEndpoint>> enumerateAudioEndpoints(EDataFlow flow, std::uint32_t stateMask) {
    std::vector<AudioEndpoint> endpoints;
    for (EDataFlow each : {eRender, eCapture}) {
        if (flow != eAll && flow != each) continue;
        auto names = subkeyNames(flowKey(each));
        if (!names) return names.status();
        for (const auto& guid : *names) {
            AudioEndpoint endpoint(makeId(each, guid), each);
            auto state = endpoint.state();
            // An endpoint whose state cannot be read, for example because it was removed after the
            // listing, is left out without failing the enumeration. The mask matches by bits: a
            // mask of 0x9 takes active and unplugged endpoints.
            if (state && (*state & stateMask) != 0) endpoints.push_back(std::move(endpoint));
        }
    }
    return endpoints;
}

Result<AudioEndpoint> defaultAudioEndpoint(EDataFlow flow, ERole role) {
    // A default belongs to one direction, and flowName would silently read eAll as render.
    if (flow == eAll) return Status::failure(ERROR_INVALID_PARAMETER);
    const auto policy = readPolicy();
    // The pointer leads to, say, /defaults/render/console; a missing step on the way gives the
    // empty string, which means that nothing was chosen.
    const auto chosen = policy.value("/defaults"_json_pointer / flowName(flow) / roleName(role), std::string());
    if (!chosen.empty()) {
        auto endpoint = AudioEndpoint::find(chosen);
        if (endpoint) {
            auto state = endpoint->state();
            // The chosen endpoint counts only while it is active. Otherwise the first active one
            // stands in, and the policy is left alone, so the choice takes effect again once that
            // endpoint is active.
            if (state && *state == DEVICE_STATE_ACTIVE) return endpoint;
        }
    }
    auto active = enumerateAudioEndpoints(flow, DEVICE_STATE_ACTIVE);
    if (!active) return active.status();
    if (active->empty()) return Status::failure(ERROR_NOT_FOUND);
    return std::move(active->front());
}

// ---------------------------------------------------------------------------------------------
// Changes
// ---------------------------------------------------------------------------------------------

Result<AudioEndpoint> addAudioEndpoint(const NewEndpoint& added) {
    const auto id = makeId(added.flow, added.guid);
    // Refuses a guid without braces before anything is written.
    if (!parseEndpointId(id)) return Status::failure(ERROR_INVALID_PARAMETER);
    // The backing first: whoever sees the endpoint sees how it is backed.
    if (auto status = updatePolicy([&](json& policy) { policy["endpoints"][id]["backing"] = added.backing; }); !status)
        return status;
    std::vector<std::uint8_t> state(4);
    std::memcpy(state.data(), &added.state, 4);
    // The empty name stands for the endpoint's own key; the other two entries are subkeys of it.
    RegistryTreeKey endpointKey{"", {{"DeviceState", REG_DWORD, state}}};
    RegistryTreeKey properties{"Properties",
                               {{PKEY_Device_FriendlyName, REG_SZ, registryStringBytes(added.friendlyName)},
                                {PKEY_AudioEngine_DeviceFormat, REG_BINARY,
                                 floatDeviceFormat(added.sampleRate, added.channels)}}};
    for (const auto& [name, value] : added.values) endpointKey.values.push_back({name, value.type, value.bytes});
    for (const auto& [name, value] : added.properties) properties.values.push_back({name, value.type, value.bytes});
    // One change, so that no watcher reads the endpoint without its name and reports the name later.
    const RegistryTreeKey keys[] = {std::move(endpointKey), std::move(properties), {"FxProperties", {}}};
    if (auto status = createRegistryKeyTree(RegistryHive::LocalMachine, flowKey(added.flow) + "\\" + added.guid, keys);
        !status)
        return status;
    return AudioEndpoint::find(id);
}

// Touches the registry alone. A default in the policy that still names this endpoint is passed
// over by defaultAudioEndpoint, because find no longer succeeds for it.
Status removeAudioEndpoint(std::string_view id) {
    auto endpoint = AudioEndpoint::find(id);
    if (!endpoint) return endpoint.status();
    // One change of the hive: a watcher that reads between the deletion of the property store
    // and that of the endpoint would report a renamed endpoint before its removal.
    auto key = openRegistryKey(RegistryHive::LocalMachine, endpoint->registryKey(), DELETE);
    if (!key) return key.status();
    return deleteRegistryKeyTree(*key);
}

// Stores the number as given. A running watcher reports it as a state change, and as a default
// change too if this moves the default to another endpoint.
Status setAudioEndpointState(std::string_view id, std::uint32_t state) {
    auto endpoint = AudioEndpoint::find(id);
    if (!endpoint) return endpoint.status();
    auto key = openRegistryKey(RegistryHive::LocalMachine, endpoint->registryKey(), KEY_SET_VALUE);
    if (!key) return key.status();
    std::vector<std::uint8_t> bytes(4);
    std::memcpy(bytes.data(), &state, 4);
    return setRegistryValue(*key, "DeviceState", REG_DWORD, bytes);
}

Status setEndpointProperty(std::string_view id, std::string_view name, std::uint32_t type,
                           const std::vector<std::uint8_t>& bytes) {
    auto endpoint = AudioEndpoint::find(id);
    if (!endpoint) return endpoint.status();
    // Creates the Properties key if the endpoint has none. The lookup above comes first so that an
    // unknown id does not leave a new key behind.
    auto key = createRegistryKey(RegistryHive::LocalMachine, endpoint->propertiesKey(), KEY_SET_VALUE);
    if (!key) return key.status();
    return setRegistryValue(key->key, name, type, bytes);
}

// The direction comes from the endpoint, so the caller gives only the role. The endpoint need not
// be active; until it is, defaultAudioEndpoint falls back to another.
Status setDefaultAudioEndpoint(std::string_view id, ERole role) {
    auto endpoint = AudioEndpoint::find(id);
    if (!endpoint) return endpoint.status();
    return updatePolicy(
        [&](json& policy) { policy["defaults"][flowName(endpoint->flow())][roleName(role)] = std::string(id); });
}

// ---------------------------------------------------------------------------------------------
// Formats and policy
// ---------------------------------------------------------------------------------------------

std::vector<std::uint8_t> floatDeviceFormat(std::uint32_t sampleRate, std::uint16_t channels) {
    com::WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = com::WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = channels;
    format.Format.nSamplesPerSec = sampleRate;
    format.Format.wBitsPerSample = 32;
    // Four bytes per 32-bit sample. For 48000 Hz stereo a frame is 8 bytes, which makes 384000
    // bytes per second.
    format.Format.nBlockAlign = static_cast<std::uint16_t>(channels * 4);
    format.Format.nAvgBytesPerSec = sampleRate * format.Format.nBlockAlign;
    // The bytes that WAVEFORMATEXTENSIBLE adds after the plain WAVEFORMATEX.
    format.Format.cbSize = 22;
    format.wValidBitsPerSample = 32;
    // Mono is the front centre speaker, where the general rule would give front left. Above that,
    // the lowest bits are set, one per channel: 6 channels give 0x3F. The shift needs fewer than
    // 32 channels.
    format.dwChannelMask = channels == 1 ? 0x4u : channels == 2 ? 0x3u : (1u << channels) - 1;
    format.SubFormat = com::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    std::vector<std::uint8_t> bytes(sizeof(format));
    std::memcpy(bytes.data(), &format, sizeof(format));
    return bytes;
}

com::WAVEFORMATEXTENSIBLE endpointMixFormat(const AudioEndpoint& endpoint) {
    com::WAVEFORMATEXTENSIBLE format{};
    // Prepared first, so each early return below hands out a complete 48 kHz stereo format.
    auto fallback = floatDeviceFormat(48000, 2);
    std::memcpy(&format, fallback.data(), sizeof(format));
    auto store = endpoint.openPropertyStore();
    if (!store) return format;
    auto blob = store->value(PKEY_AudioEngine_DeviceFormat);
    // The size check must come before the copy below, which reads a full structure from the blob.
    if (!blob || blob->type != REG_BINARY || blob->bytes.size() < sizeof(format)) return format;
    com::WAVEFORMATEXTENSIBLE stored{};
    std::memcpy(&stored, blob->bytes.data(), sizeof(stored));
    // The engine mixes in float; only the rate and the channel count come from the device.
    if (stored.Format.nChannels == 0 || stored.Format.nChannels > 8 || stored.Format.nSamplesPerSec < 8000 ||
        stored.Format.nSamplesPerSec > 384000)
        return format;
    // Rebuilt from the two accepted numbers so that the derived fields agree. A stored 44100 Hz,
    // 16-bit stereo format comes out as 32-bit float with 8 bytes per frame and 352800 bytes per
    // second.
    std::vector<std::uint8_t> bytes = floatDeviceFormat(stored.Format.nSamplesPerSec, stored.Format.nChannels);
    std::memcpy(&format, bytes.data(), sizeof(format));
    return format;
}

// Checks each field by itself, so one of the wrong type keeps its default without spoiling the
// others. A volume of 1.5 in the file is read as 1.0. The id must be spelled as in the file, since
// JSON keys compare exactly.
EndpointPolicy endpointPolicy(std::string_view id) {
    EndpointPolicy result;
    const auto policy = readPolicy();
    // Appending the id as one pointer step means that its characters need no escaping.
    const auto entry = policy.value("/endpoints"_json_pointer / std::string(id), json::object());
    if (!entry.is_object()) return result;
    if (entry.contains("volume") && entry["volume"].is_number())
        result.volume = std::clamp(entry["volume"].get<float>(), 0.0f, 1.0f);
    if (entry.contains("mute") && entry["mute"].is_boolean()) result.mute = entry["mute"].get<bool>();
    if (entry.contains("backing") && entry["backing"].is_string()) result.backing = entry["backing"].get<std::string>();
    return result;
}

Status setEndpointVolume(std::string_view id, float scalar) {
    // Written as a negation so that NaN is refused too: its comparisons are false, so `scalar < 0
    // || scalar > 1` would let it through.
    if (!(scalar >= 0.0f && scalar <= 1.0f)) return Status::failure(ERROR_INVALID_PARAMETER);
    if (auto status = requireEndpoint(id); !status) return status;
    // Indexing creates the missing levels, so the first volume set for an endpoint needs no
    // prepared entry.
    return updatePolicy([&](json& policy) { policy["endpoints"][std::string(id)]["volume"] = scalar; });
}

Status setEndpointMute(std::string_view id, bool mute) {
    if (auto status = requireEndpoint(id); !status) return status;
    return updatePolicy([&](json& policy) { policy["endpoints"][std::string(id)]["mute"] = mute; });
}

// ---------------------------------------------------------------------------------------------
// Notifications
// ---------------------------------------------------------------------------------------------

namespace {

// What the notifications compare between two readings.
struct EndpointSnapshot {
    std::map<std::string, std::pair<std::uint32_t, std::string>> endpoints;  // id → state, name
    // Holds the console and communications roles per direction; an empty id means that there is no
    // default.
    std::map<std::pair<EDataFlow, ERole>, std::string> defaults;
    std::map<std::string, std::pair<float, bool>> volumes;  // id → volume, mute
};

// Made of many separate reads, not one atomic view, so the watcher repeats it when files change
// meanwhile.
EndpointSnapshot takeSnapshot() {
    EndpointSnapshot snapshot;
    auto all = enumerateAudioEndpoints(eAll, DEVICE_STATEMASK_ALL);
    if (all)
        for (const auto& endpoint : *all) {
            auto state = endpoint.state();
            if (!state) continue;  // removed while being read
            auto store = endpoint.openPropertyStore();
            snapshot.endpoints[endpoint.id()] = {*state, store ? store->text(PKEY_Device_FriendlyName) : std::string()};
            const auto policy = endpointPolicy(endpoint.id());
            snapshot.volumes[endpoint.id()] = {policy.volume, policy.mute};
        }
    for (EDataFlow flow : {eRender, eCapture})
        for (ERole role : {eConsole, eCommunications}) {
            // Asks for the effective default, fallback included. Disabling the default endpoint
            // therefore shows up as a default change although the policy file stays the same.
            auto chosen = defaultAudioEndpoint(flow, role);
            snapshot.defaults[{flow, role}] = chosen ? chosen->id() : std::string();
        }
    return snapshot;
}

// Tells the client about added and changed endpoints first, then removals, then defaults. A new
// default is thus announced after the endpoint it names.
void reportChanges(const EndpointSnapshot& before, const EndpointSnapshot& after, EndpointNotificationClient& client) {
    for (const auto& [id, facts] : after.endpoints) {
        auto old = before.endpoints.find(id);
        if (old == before.endpoints.end()) {
            client.onDeviceAdded(id);
            // A new endpoint is reported as added and nothing more; its state, name and volume are
            // not changes.
            continue;
        }
        if (old->second.first != facts.first) client.onDeviceStateChanged(id, facts.first);
        if (old->second.second != facts.second) client.onPropertyValueChanged(id, PKEY_Device_FriendlyName);
        const auto oldVolume = before.volumes.find(id);
        const auto volume = after.volumes.find(id);
        if (oldVolume != before.volumes.end() && volume != after.volumes.end() && oldVolume->second != volume->second)
            client.onEndpointVolumeChanged(id, volume->second.first, volume->second.second);
    }
    for (const auto& [id, facts] : before.endpoints)
        if (!after.endpoints.contains(id)) client.onDeviceRemoved(id);
    for (const auto& [which, id] : after.defaults) {
        auto old = before.defaults.find(which);
        if (old != before.defaults.end() && old->second == id) continue;
        client.onDefaultDeviceChanged(which.first, which.second, id);
        // Snapshots hold no multimedia entry, so its change is told along with the console one.
        // Moving the console default gives two calls with the same id.
        if (which.second == eConsole) client.onDefaultDeviceChanged(which.first, eMultimedia, id);
    }
}

// Only the hive and the policy count; the lock files beside them change on every read.
bool namesWatchedFile(const char* buffer, std::size_t length) {
    // Records vary in length: a fixed header, then `len` bytes of name padded with zeros. The step
    // at the end of the loop must add both, or the next header is read from the middle of a name.
    for (std::size_t at = 0; at + sizeof(inotify_event) <= length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) {
            const std::string_view name(event->name);
            if (name == "HKLM.json" || name == "policy.json") return true;
        }
        at += sizeof(inotify_event) + event->len;
    }
    return false;
}

class InotifyNotifications final : public EndpointNotifications {
public:
    // Takes over both descriptors and closes them on destruction. The watches must already be set,
    // so that a change made during this first snapshot is waiting in the queue and not lost.
    InotifyNotifications(EndpointNotificationClient& client, int inotify, int wake)
        : client_(client), inotify_(inotify), wake_(wake), snapshot_(takeSnapshot()) {
        // Started in the body, when all members are ready for run() to use.
        thread_ = std::thread([this] { run(); });
    }
    // Waits for a callback in progress to return, so none comes after destruction. It must not run
    // inside a client callback, because a thread cannot join itself.
    ~InotifyNotifications() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_, &one, sizeof(one));
        // Comes before the closes, as run() still uses both descriptors until it returns.
        thread_.join();
        ::close(inotify_);
        ::close(wake_);
    }

private:
    // After construction, snapshot_ is used on this thread alone and so needs no lock.
    void run() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Checked before the inotify queue, so changes still waiting at shutdown are not
            // reported.
            if (fds[1].revents) return;
            // Taking a snapshot disturbs the lock files in the watched folders. Without this
            // filter each reading would wake the next one, and the loop would not come to rest.
            if (!drainEvents(buffer, sizeof(buffer))) continue;
            // A change is often several writes; read again until no write came in meanwhile,
            // so that only whole changes are reported.
            auto next = takeSnapshot();
            while (drainEvents(buffer, sizeof(buffer))) next = takeSnapshot();
            // What a client changes from within a callback is queued by inotify and found on the
            // next round, compared with `next`.
            reportChanges(snapshot_, next, client_);
            snapshot_ = std::move(next);
        }
    }
    // Reads every queued event; true when one of them was about the hive or the policy.
    bool drainEvents(char* buffer, std::size_t size) {
        bool relevant = false;
        for (;;) {
            // The descriptor does not block: an empty queue gives an error, which ends the loop.
            // inotify returns whole records only, and the buffer has room for the longest file
            // name.
            const auto length = ::read(inotify_, buffer, size);
            if (length <= 0) return relevant;
            relevant = namesWatchedFile(buffer, static_cast<std::size_t>(length)) || relevant;
        }
    }

    // Held by reference and used by the thread until the destructor has joined it.
    EndpointNotificationClient& client_;
    int inotify_;
    int wake_;
    EndpointSnapshot snapshot_;
    std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<EndpointNotifications>> EndpointNotifications::start(EndpointNotificationClient& client) {
    auto root = platformRoot();
    if (!root) return root.status();
    std::error_code ec;
    // inotify cannot watch a folder that does not exist. An error here is not checked, because
    // adding the watch then fails and reports it.
    for (const char* folder : {"registry", "audio"}) std::filesystem::create_directories(*root / folder, ec);
    // IN_NONBLOCK is required: drainEvents reads until nothing is left and would otherwise hang
    // there, deaf to the wake descriptor.
    const int inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify < 0) return Status::fromErrno(errno, FileOperation::Open);
    // Both files are replaced by a rename, so their folders are watched.
    for (const char* folder : {"registry", "audio"})
        if (::inotify_add_watch(inotify, (*root / folder).c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
            // Saved before close, which may overwrite errno.
            const int error = errno;
            ::close(inotify);
            return Status::fromErrno(error, FileOperation::Open);
        }
    // Becomes readable once the destructor writes to it, which is what ends the endless poll.
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        const int error = errno;
        ::close(inotify);
        return Status::fromErrno(error, FileOperation::Open);
    }
    // From here the object owns both descriptors. Its first snapshot is the baseline: endpoints
    // that already exist are not reported as added.
    return std::unique_ptr<EndpointNotifications>(new InotifyNotifications(client, inotify, wake));
}

}  // namespace platform
