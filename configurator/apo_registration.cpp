/*
 * Builds the registry writes that register the audio processing classes and carries out single
 * reads and writes of such values below the local machine hive. The write list is plain data:
 * building it touches no registry, and the store opens the key anew on a call and keeps nothing
 * between calls. Absence travels through both halves as a snapshot whose exists flag is false,
 * which a read returns for a missing value and a write turns into a deletion. Platform error codes
 * are folded into the small status numbers before they leave the store.
 */
#include "configurator/apo_registration.hpp"

#include "platform/registry.hpp"
#include "tallomir/windows/endpoint_platform/configurator_strings.hpp"

namespace tallomir::windows {
namespace {

constexpr std::string_view kObjectInterface = "{FD7F2B29-24D0-4B5C-B177-592C39F9CA10}";
constexpr std::string_view kCopyright = "Copyright (c) the Tallomir contributors";

// Expects a failing code. It has no answer for success, since 0 passed in would come back as 2, so
// callers test for success and for a missing key or value first.
std::uint32_t statusOf(std::uint32_t code) { return code == platform::ERROR_ACCESS_DENIED ? 1 : 2; }

// Both codes mean that there is nothing at that place, which the store reports as status 0 and not
// as a failure.
bool isMissing(std::uint32_t code) {
    return code == platform::ERROR_FILE_NOT_FOUND || code == platform::ERROR_PATH_NOT_FOUND;
}

}  // namespace

RegistryValueSnapshot stringRegistryValue(std::string_view text, std::uint32_t type) {
    RegistryValueSnapshot value;
    value.exists = true;
    value.type = type;
    // Low byte first: "A" is unit 0x0041 and gives 0x41, 0x00. A character beyond the 16-bit range
    // arrives as two units and takes four bytes.
    for (const char16_t unit : widenUtf8(text)) {
        value.data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        value.data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    // The terminator is part of the stored data and counts in its size: "Both" gives 10 bytes, and
    // an empty text still gives 2.
    value.data.insert(value.data.end(), {0, 0});
    return value;
}

std::vector<ComponentRegistrationWrite> registerApoClasses(const std::filesystem::path& modulePath,
                                                           const std::array<ApoClassDescription, 3>& classes) {
    // Taken as UTF-8 because stringRegistryValue widens its text from UTF-8. On Windows
    // path::string() would use the narrow code page and could damage a module path with other
    // characters.
    const auto moduleText = modulePath.u8string();
    const std::string module(moduleText.begin(), moduleText.end());
    std::vector<ComponentRegistrationWrite> writes;
    for (const auto& description : classes) {
        const std::string id(description.classId);
        const std::string name(description.name);
        const std::string classKey = "SOFTWARE\\Classes\\CLSID\\" + id;
        const std::string server = classKey + "\\InprocServer32";
        const std::string object = "SOFTWARE\\Classes\\AudioEngine\\AudioProcessingObjects\\" + id;
        // An empty value name addresses the default value of the key.
        writes.push_back({classKey, "", stringRegistryValue(name)});
        writes.push_back({server, "", stringRegistryValue(module)});
        writes.push_back({server, "ThreadingModel", stringRegistryValue("Both")});
        writes.push_back({object, "FriendlyName", stringRegistryValue(name)});
        writes.push_back({object, "Copyright", stringRegistryValue(kCopyright)});
        writes.push_back({object, "MajorVersion", dwordRegistryValue(1)});
        writes.push_back({object, "MinorVersion", dwordRegistryValue(0)});
        writes.push_back({object, "Flags", dwordRegistryValue(13)});
        for (const char* connections :
             {"MinInputConnections", "MaxInputConnections", "MinOutputConnections", "MaxOutputConnections"}) {
            writes.push_back({object, connections, dwordRegistryValue(1)});
        }
        writes.push_back({object, "MaxInstances", dwordRegistryValue(0xFFFFFFFFu)});
        writes.push_back({object, "NumAPOInterfaces", dwordRegistryValue(1)});
        writes.push_back({object, "APOInterface0", stringRegistryValue(kObjectInterface)});
        // Starts at 1 because interface 0 is written just above, in step with NumAPOInterfaces
        // being 1. The default snapshots make the set remove higher entries that an earlier
        // registration left behind. With the 15 writes before the loop this makes 30 for the
        // class.
        for (int index = 1; index <= 15; ++index) {
            writes.push_back({object, "APOInterface" + std::to_string(index), RegistryValueSnapshot{}});
        }
    }
    return writes;
}

ComponentRegistrationRead Win32ComponentRegistrationStore::readValue(const std::string& keyPath,
                                                                     const std::string& valueName) {
    auto key = platform::openRegistryKey(platform::RegistryHive::LocalMachine, keyPath, platform::KEY_QUERY_VALUE);
    // A missing key is a successful read with an empty snapshot, so callers must look at the
    // exists flag and not at the status to tell absent from present.
    if (!key) return {isMissing(key.code()) ? 0u : statusOf(key.code()), {}};
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    // The first query passes no buffer and asks just for the type and the size. A size of 0 is a
    // value that exists without data, and the second query is then skipped.
    auto status = platform::queryRegistryValue(*key, valueName, type, nullptr, size);
    if (!status) return {status.code == platform::ERROR_FILE_NOT_FOUND ? 0u : statusOf(status.code), {}};
    RegistryValueSnapshot value;
    value.exists = true;
    value.type = type;
    if (size > 0) {
        value.data.resize(size);
        status = platform::queryRegistryValue(*key, valueName, type, value.data.data(), size);
        if (!status) return {statusOf(status.code), {}};
        // The value can change between the two queries, so type and size are taken again from the
        // one that delivered the bytes. Otherwise a value that shrank would keep zero bytes at its
        // end.
        value.type = type;
        value.data.resize(size);
    }
    return {0, value};
}

std::uint32_t Win32ComponentRegistrationStore::writeValue(const std::string& keyPath, const std::string& valueName,
                                                          const RegistryValueSnapshot& value) {
    constexpr std::uint32_t kAccess = platform::KEY_SET_VALUE | platform::KEY_QUERY_VALUE;
    if (!value.exists) {
        auto key = platform::openRegistryKey(platform::RegistryHive::LocalMachine, keyPath, kAccess);
        // With no key there is no value, which is the state asked for, so this counts as success.
        if (!key) return isMissing(key.code()) ? 0 : statusOf(key.code());
        const auto status = platform::deleteRegistryValue(*key, valueName);
        // Deleting a value that is already gone also succeeds, so the same set can be applied a
        // second time without an error.
        return status || status.code == platform::ERROR_FILE_NOT_FOUND ? 0 : statusOf(status.code);
    }
    // Creating also opens a key that already exists, which is why the write list needs no separate
    // entries for its keys.
    auto created = platform::createRegistryKey(platform::RegistryHive::LocalMachine, keyPath, kAccess);
    if (!created) return statusOf(created.code());
    const auto status = platform::setRegistryValue(created->key, valueName, value.type, value.data);
    return status ? 0 : statusOf(status.code);
}

}  // namespace tallomir::windows
