/*
 * Checks that the processing library can be loaded and its classes created outside the audio
 * engine, and reports the outcome as JSON. runSelfTest walks the class descriptions and calls
 * validateApoClass, which loads the library, goes from class factory to object to interfaces, and
 * unloads it again. createsEveryApoClass uses the same check but gives only a yes or no.
 */
#include "configurator/self_test_command.hpp"

#include "configurator/apo_classes.hpp"
#include "configurator/command_line.hpp"
#include "platform/com/audio_processing.hpp"
#include "platform/com/runtime.hpp"
#include "platform/modules.hpp"
#include "tallomir/windows/endpoint_platform/deployed_module.hpp"
#include "tallomir/windows/registry_value.hpp"

#include <nlohmann/json.hpp>

#include <cstring>

namespace tallomir::windows {
namespace {

using namespace platform::com;

// In-place is 1, matching frame rate 4 and matching bits per sample 8, which add up to 13. The
// comparison is exact, so an additional flag fails the check too.
constexpr std::uint32_t kExpectedFlags = APO_FLAG_INPLACE | APO_FLAG_FRAMESPERSECOND_MUST_MATCH |
                                         APO_FLAG_BITSPERSAMPLE_MUST_MATCH;

// Demands exactly one input and one output connection, with minimum and maximum both 1. The
// interface count is tested before the first list entry is read.
bool registrationMatches(const APO_REG_PROPERTIES& properties, const CLSID& clsid) {
    return std::memcmp(&properties.clsid, &clsid, sizeof(CLSID)) == 0 && properties.Flags == kExpectedFlags &&
           properties.u32MinInputConnections == 1 && properties.u32MaxInputConnections == 1 &&
           properties.u32MinOutputConnections == 1 && properties.u32MaxOutputConnections == 1 &&
           properties.u32NumAPOInterfaces == 1 && properties.iidAPOInterfaceList[0] == IID_IAudioProcessingObject;
}

// Releases a COM pointer when one was obtained.
template <typename T>
void release(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

}  // namespace

bool validateApoClass(const std::filesystem::path& library, const CLSID& clsid) {
    auto module = platform::loadModule(library);
    if (!module) return false;
    bool passed = false;
    IClassFactory* factory = nullptr;
    IAudioProcessingObject* object = nullptr;
    IUnknown* realtime = nullptr;
    IUnknown* configuration = nullptr;
    IUnknown* effects = nullptr;
    const auto getClassObject = reinterpret_cast<DllGetClassObjectFunction>(module->symbol("DllGetClassObject"));
    // The steps are chained so that the first failure skips the rest and leaves the later pointers
    // null. A success code alone is not enough: the returned pointer is checked as well.
    if (getClassObject && getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)) >= 0 &&
        factory &&
        factory->CreateInstance(nullptr, IID_IAudioProcessingObject, reinterpret_cast<void**>(&object)) >= 0 &&
        object) {
        APO_REG_PROPERTIES* properties = nullptr;
        const bool described = object->GetRegistrationProperties(&properties) >= 0 && properties &&
                               registrationMatches(*properties, clsid);
        // The object allocates the properties and the caller frees them, so this has to follow the
        // comparison that reads them. Freeing null does nothing.
        CoTaskMemFree(properties);
        passed = described &&
                 object->QueryInterface(IID_IAudioProcessingObjectRT, reinterpret_cast<void**>(&realtime)) >= 0 &&
                 object->QueryInterface(IID_IAudioProcessingObjectConfiguration,
                                        reinterpret_cast<void**>(&configuration)) >= 0 &&
                 object->QueryInterface(IID_IAudioSystemEffects, reinterpret_cast<void**>(&effects)) >= 0;
    }
    // The COM pointers must be released before the unload, because their code lies in the library;
    // a Release after it would jump into unmapped memory.
    release(effects);
    release(configuration);
    release(realtime);
    release(object);
    release(factory);
    module->unload();
    return passed;
}

bool createsEveryApoClass(const std::filesystem::path& library) {
    for (const auto& description : apoClassDescriptions()) {
        const auto id = parseClassId(description.classId);
        CLSID clsid;
        std::memcpy(&clsid, id->data(), sizeof(clsid));
        if (!validateApoClass(library, clsid)) return false;
    }
    return true;
}

// Turns a status other than Resolved into an empty path, so callers test only for emptiness.
std::filesystem::path deployedApoModulePath() {
    const auto resolved = locateDeployedApoModule();
    return resolved.status == DeployedApoStatus::Resolved ? resolved.path : std::filesystem::path();
}

int runSelfTest(const std::filesystem::path& library, std::ostream& output) {
    nlohmann::json report;
    bool passed = true;
    const std::array<const char*, 3> keys = {"SFX", "MFX", "EFX"};  // Stream, Mode, Endpoint
    const auto classes = apoClassDescriptions();
    for (std::size_t i = 0; i < classes.size(); ++i) {
        const auto clsid = parseGuid(classes[i].classId);
        const bool valid = clsid && !library.empty() && validateApoClass(library, *clsid);
        report[keys[i]] = valid;
        // The class is checked before it is combined with passed, so a failure in the first does
        // not keep the later ones out of the report.
        passed = passed && valid;
    }
    const bool renderVerifies = !defaultSkipsLoadVerify(u"Render");
    const bool captureVerifies = !defaultSkipsLoadVerify(u"Capture");
    const auto text = library.u8string();
    // The path is copied byte by byte as UTF-8, since dump throws on text that is not valid UTF-8.
    report["dll"] = std::string(text.begin(), text.end());
    report["renderDefaultVerifies"] = renderVerifies;
    report["captureDefaultVerifies"] = captureVerifies;
    output << report.dump(2) << "\n";
    // Working classes are not enough: the exit code is 0 only if load verification is also on by
    // default for both directions.
    return passed && renderVerifies && captureVerifies ? 0 : kSelfTestFailed;
}

}  // namespace tallomir::windows
