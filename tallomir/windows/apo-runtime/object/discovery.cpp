// Which endpoint this object serves: the first device of the init record's collection whose
// effect slots name the object's class (with system effects on), and the mapping of that
// endpoint's runtime control file.
#include "platform/com/device_collection.hpp"
#include "platform/com/guid.hpp"
#include "platform/com/runtime.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/text.hpp"
#include "tallomir/windows/apo-runtime/apo_classes.hpp"
#include "tallomir/windows/apo-runtime/apo_log.hpp"
#include "tallomir/windows/apo-runtime/object/tallomir_apo.hpp"
#include "tallomir/windows/endpoint_effect_inspection.hpp"
#include "tallomir/windows/machine_data_folder.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace tallomir::apo {

namespace {

// The slots each class reads, in order.
std::vector<int> slotsOf(const CLSID& clsid) {
    if (clsid == kStreamEffectClass) return {1, 5, 13};
    if (clsid == kModeEffectClass) return {6, 14};
    if (clsid == kEndpointEffectClass) return {2, 7, 15};
    // A class without slots can never be attached, since registryMatch then has nothing to read.
    return {};
}

// Registry text may spell the GUID's hex digits in either case. The cast to unsigned char matters
// because std::tolower is undefined for negative values.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The UTF-16 strings of a value, up to an empty one or the end.
std::vector<std::string> valueStrings(const std::vector<std::uint8_t>& bytes, bool multi) {
    // The byte count is rounded up to whole units and one zero unit is added: 5 bytes give 3 + 1 =
    // 4 units. A value stored without a terminator, or with an odd length, therefore still ends in
    // a zero.
    std::vector<char16_t> units((bytes.size() + 1) / 2 + 1, u'\0');
    std::memcpy(units.data(), bytes.data(), bytes.size());
    std::vector<std::string> strings;
    std::size_t start = 0;
    // The bound leaves out the added zero unit. For a multi-string holding A and B in 5 units,
    // start goes 0, 2, 4, and the empty string at 4 ends the list.
    while (start < units.size() - 1) {
        std::size_t end = start;
        while (end < units.size() && units[end] != u'\0') ++end;
        if (end == start) break;
        strings.push_back(platform::utf16ToUtf8Lenient(std::u16string_view(units.data() + start, end - start)));
        if (!multi) break;
        start = end + 1;
    }
    return strings;
}

}  // namespace

// The FxProperties key of an endpoint id ({…}.{GUID}: its last braced part); empty without one.
std::string fxPropertiesPathOf(const std::string& endpointId, const char* flow) {
    const auto open = endpointId.rfind('{');
    const auto close = endpointId.rfind('}');
    // The last test covers an id cut off inside its final part: "{a}.{b" has its last closing
    // brace at 2 and its last opening brace at 4, so no path is built.
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    return std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\") + flow + "\\" +
           endpointId.substr(open, close - open + 1) + "\\FxProperties";
}

// Two things must hold: one of the class's slots names this object's class id, and system effects
// are not disabled for the endpoint. A key that can't be opened counts as no match, which is an
// ordinary result because the caller may try the same id under both flows.
bool TallomirAPO::registryMatch(const std::string& endpointId, const char* flow) const {
    const std::string path = fxPropertiesPathOf(endpointId, flow);
    if (path.empty()) return false;
    auto key = platform::openRegistryKey(platform::RegistryHive::LocalMachine, path, platform::KEY_QUERY_VALUE);
    if (!key) {
        apoLog(std::string("registryMatch hive=") + flow + " openKey FAILED path=" + path);
        return false;
    }
    const std::string classText = guidToString(registration_->clsid);
    bool attached = false;
    for (const int slot : slotsOf(registration_->clsid)) {
        std::uint32_t type = 0;
        std::uint32_t size = 0;
        const std::string name = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d}," + std::to_string(slot);
        // The first query passes no buffer and only learns the type and size. A value of 0 or 1
        // bytes can't hold a single UTF-16 unit, so the slot is skipped.
        if (!platform::queryRegistryValue(*key, name, type, nullptr, size) || size <= 1) continue;
        if (type != platform::REG_SZ && type != platform::REG_EXPAND_SZ && type != platform::REG_MULTI_SZ) continue;
        std::vector<std::uint8_t> bytes(size);
        if (!platform::queryRegistryValue(*key, name, type, bytes.data(), size)) continue;
        // The value can change between the two queries, so the length reported by the second one
        // decides how much is parsed.
        bytes.resize(size);
        // Only a multi-string can name several classes; for the other two types valueStrings
        // returns at most its first string.
        for (const auto& text : valueStrings(bytes, type == platform::REG_MULTI_SZ))
            attached = attached || equalsIgnoringAsciiCase(text, classText);
        if (attached) break;
    }
    // One reader decides "disabled" for every program.
    windows::RegistryValueSnapshot disable;
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    const std::string disableName(windows::disableSysFxPropertyName());
    // A missing or unreadable value leaves the snapshot as constructed, and systemEffectsDisabled
    // still gives the verdict on it.
    if (platform::queryRegistryValue(*key, disableName, type, nullptr, size)) {
        std::vector<std::uint8_t> bytes(size);
        if (platform::queryRegistryValue(*key, disableName, type, bytes.data(), size)) {
            bytes.resize(size);
            disable = windows::RegistryValueSnapshot{true, type, bytes};
        }
    }
    const bool disabled = windows::systemEffectsDisabled(disable);
    apoLog(std::string("registryMatch hive=") + flow + " clsid=" + classText + " attached=" + (attached ? "1" : "0") +
           " disabled=" + (disabled ? "1" : "0") + " path=" + path);
    return attached && !disabled;
}

// The first matching device wins and ends the search; a device that can't be read is skipped, not
// treated as an error. With mapNow false only endpointId_ is recorded and the control file is left
// alone.
void TallomirAPO::discoverRuntimeEndpoint(IMMDeviceCollection* collection, bool mapNow) {
    apoLog("openRuntimeState entry");
    std::uint32_t count = 0;
    if (collection->GetCount(&count) < 0 || count == 0) {
        apoLog("openRuntimeState no devices", true);
        return;
    }
    apoLog("openRuntimeState deviceCount=" + std::to_string(count));
    for (std::uint32_t index = 0; index < count; ++index) {
        IMMDevice* device = nullptr;
        if (collection->Item(index, &device) < 0 || device == nullptr) {
            apoLog("openRuntimeState Item failed");
            continue;
        }
        char16_t* wide = nullptr;
        // GetId hands over a string allocated for the caller, independent of the device. The
        // device can be released right away, but the string must be freed with CoTaskMemFree once
        // it is converted.
        const HRESULT got = device->GetId(&wide);
        device->Release();
        if (got < 0 || wide == nullptr) {
            apoLog("openRuntimeState GetId failed");
            continue;
        }
        const std::string id = platform::utf16ToUtf8Lenient(wide);
        CoTaskMemFree(wide);
        apoLog("openRuntimeState enum[" + std::to_string(index) + "]=" + id);
        if (registryMatch(id, "Render") || registryMatch(id, "Capture")) {
            endpointId_ = id;
            // endpointId_ is already set here and stays set when mapping fails, so the object
            // still knows which endpoint it serves.
            if (mapNow && !openRuntimeState(id)) apoLog("openRuntimeState attached without a mapped runtime", true);
            return;
        }
    }
    apoLog("openRuntimeState no registry-matched runtime for this endpoint", true);
}

// Each check returns before runtimeViews_ is touched, so a failed attempt publishes nothing, and
// the local file and view close as they go out of scope.
bool TallomirAPO::openRuntimeState(const std::string& endpointId) {
    const auto path = windows::runtimeControlFilePath(endpointId);
    apoLog("openRuntimeState candidate=" + endpointId + " path=" + path.string());
    auto file = platform::openSharedFile(path, platform::MapAccess::ReadWrite);
    if (!file) {
        apoLog("openRuntimeState candidate runtime missing", true);
        return false;
    }
    const auto size = file->size();
    if (!size) {
        apoLog("openRuntimeState candidate size query failed", true);
        return false;
    }
    // The file's size selects the layout, and the layout's mappedBytes then bounds both the
    // mapping and the header check, so the two agree on how much may be read.
    const windows::RuntimeLayout layout = windows::runtimeLayoutForSize(*size);
    if (!layout.valid) {
        apoLog("openRuntimeState candidate runtime truncated", true);
        return false;
    }
    auto view = file->map(platform::MapAccess::ReadWrite, layout.mappedBytes);
    if (!view) {
        apoLog("openRuntimeState candidate map view failed", true);
        return false;
    }
    const windows::ObjectRuntimeView mapped = windows::objectRuntimeView(view->data(), layout.mappedBytes);
    if (!mapped.isMapped()) {
        apoLog("openRuntimeState candidate header invalid", true);
        return false;
    }
    // The pointers in mapped were taken from this view, so the file and view are handed over
    // together with them and must live as long as they are in use.
    runtimeViews_.open(std::move(*file), std::move(*view), mapped);
    windows::clearStaleToneStatusOwner(mapped, platform::currentProcessId());
    apoLog("openRuntimeState mapped endpoint=" + endpointId, true);
    writeLoadReport("openRuntimeState");
    return true;
}

// Returns 0 while nothing is mapped. adoptRuntime leaves a built state in its slot when this
// number is odd or differs from the sequence it last copied. The load is atomic because the word
// lies in memory shared through the file.
std::uint32_t TallomirAPO::runtimeSequence() const {
    const windows::ObjectRuntimeView runtime = runtimeView();
    if (!runtime.isMapped()) return 0;
    return std::atomic_ref<std::uint32_t>(reinterpret_cast<windows::RuntimeControlBlock*>(runtime.base)->sequence)
        .load();
}

// The destructor calls this only after the workers have stopped and the processing states are
// freed.
void TallomirAPO::closeRuntimeState() {
    runtimeViews_.close();
}

}  // namespace tallomir::apo
