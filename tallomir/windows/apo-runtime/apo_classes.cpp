/*
 * Describes the module to the audio system: one registration record per effect class, facts about
 * the library file, and the two module-wide counts. The three records are filled by one function
 * while the library's static objects are built, and registrationFor then hands out pointers to
 * them, which callers must not free. The file facts are read anew on each call, while the counts
 * live as long as the module.
 */
#include "tallomir/windows/apo-runtime/apo_classes.hpp"

#include "platform/clock.hpp"
#include "platform/modules.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <cstring>

namespace tallomir::apo {

using namespace platform::com;

APO_REG_PROPERTIES fillApoRegistrationProperties(const CLSID& clsid, std::u16string_view friendlyName) {
    APO_REG_PROPERTIES record;
    // Zeroing first also ends both texts, as only their characters are copied below.
    std::memset(static_cast<void*>(&record), 0, sizeof(record));
    record.clsid = clsid;
    record.Flags = APO_FLAG_INPLACE | APO_FLAG_FRAMESPERSECOND_MUST_MATCH | APO_FLAG_BITSPERSAMPLE_MUST_MATCH;
    // The name field holds 256 units, so 255 leave room for the final zero; a name of 300 is cut.
    const std::size_t nameLength = std::min<std::size_t>(friendlyName.size(), 255);
    std::copy_n(friendlyName.data(), nameLength, record.szFriendlyName);
    constexpr std::u16string_view copyright = u"Copyright (c) Zembroline authors";
    std::copy_n(copyright.data(), copyright.size(), record.szCopyrightInfo);
    record.u32MajorVersion = 1;
    record.u32MinorVersion = 0;
    record.u32MinInputConnections = 1;
    record.u32MaxInputConnections = 1;
    record.u32MinOutputConnections = 1;
    record.u32MaxOutputConnections = 1;
    record.u32MaxInstances = 0xFFFFFFFFu;
    record.u32NumAPOInterfaces = 1;
    record.iidAPOInterfaceList[0] = IID_IAudioProcessingObject;
    return record;
}

namespace {

const APO_REG_PROPERTIES endpointRecord = fillApoRegistrationProperties(kEndpointEffectClass, u"Tallomir Endpoint Effect");
const APO_REG_PROPERTIES modeRecord = fillApoRegistrationProperties(kModeEffectClass, u"Tallomir Mode Effect");
const APO_REG_PROPERTIES streamRecord = fillApoRegistrationProperties(kStreamEffectClass, u"Tallomir Stream Effect");

}  // namespace

const APO_REG_PROPERTIES* registrationFor(const CLSID& clsid) {
    if (clsid == kStreamEffectClass) return &streamRecord;
    if (clsid == kModeEffectClass) return &modeRecord;
    if (clsid == kEndpointEffectClass) return &endpointRecord;
    return nullptr;
}

ModuleFileFacts moduleFileFacts() {
    ModuleFileFacts facts;
    // An address inside this code finds the library itself, not the program that loaded it.
    const auto path = platform::modulePathOfAddress(reinterpret_cast<const void*>(&registrationFor));
    if (!path) return facts;
    facts.path = path->string();
    std::error_code error;
    const auto size = std::filesystem::file_size(*path, error);
    const auto time = platform::lastWriteFileTime(*path);
    // Size and time are set together or not at all; the path may be known while both stay zero.
    if (!error && time) {
        facts.size = size;
        facts.writeTime = *time;
    }
    return facts;
}

std::atomic<std::int32_t>& liveObjects() {
    static std::atomic<std::int32_t> count{0};
    return count;
}

std::atomic<std::int32_t>& serverLocks() {
    static std::atomic<std::int32_t> count{0};
    return count;
}

}  // namespace tallomir::apo
