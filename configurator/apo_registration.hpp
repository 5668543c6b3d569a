#pragma once
// The registration of the object's three classes for one module: the exact list of values
// (the registration set) that registers each class as an in-process server and as an audio
// processing object, and the registry store that reads and writes those values below
// HKEY_LOCAL_MACHINE. Nothing here applies the set; the registration journal does.
//
// Threads: the command's thread.

#include "configurator/apo_classes.hpp"
#include "tallomir/windows/endpoint_platform/component_registration.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tallomir::windows {

// 30 writes per class in the order of `classes`: the class key and its InprocServer32 (module,
// "Both"), then the audio processing object's properties; "APOInterface1".."15" must not exist.
std::vector<ComponentRegistrationWrite> registerApoClasses(const std::filesystem::path& modulePath,
                                                           const std::array<ApoClassDescription, 3>& classes);
// The UTF-16LE units of `text` and one zero unit, of the given type.
RegistryValueSnapshot stringRegistryValue(std::string_view text, std::uint32_t type = 1);

// Status 0 success, 1 access denied, 2 other failure. A read never creates a key; a missing key
// or value reads as absent. Writing an absent value deletes it and never creates its key.
class Win32ComponentRegistrationStore final : public IComponentRegistrationStore {
public:
    ComponentRegistrationRead readValue(const std::string& keyPath, const std::string& valueName) override;
    std::uint32_t writeValue(const std::string& keyPath, const std::string& valueName,
                             const RegistryValueSnapshot& value) override;
};

}  // namespace tallomir::windows
