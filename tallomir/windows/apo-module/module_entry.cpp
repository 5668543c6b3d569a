// The processing object's library: the two entry points an in-process server exports, and the
// version note that tells one build of the file from another. Everything else stays inside.
#include "platform/modules.hpp"
#include "product_version.hpp"
#include "tallomir/windows/apo-prepared/prepared_audio_engine.hpp"
#include "tallomir/windows/apo-runtime/class_factory.hpp"

#include <string_view>

namespace {
// The same tag the program checks a library against, so that the two never drift apart.
constexpr auto kVersionText = zemb::versionTextOf<zemb::apoVersionTag>();
}  // namespace

TALLOMIR_VERSION_NOTE(std::string_view(kVersionText.data(), kVersionText.size()));

namespace {
// The objects of this library play prepared audio: the side is installed as the library loads.
[[maybe_unused]] const bool preparedAudioInstalled =
    (tallomir::windows::installPreparedAudioSideFactory(&tallomir::windows::createPreparedAudioEngine), true);
}  // namespace

extern "C" __attribute__((visibility("default"))) platform::HRESULT DllGetClassObject(
    const platform::com::CLSID& clsid, const platform::com::IID& riid, void** ppv) {
    return tallomir::apo::getClassObject(clsid, riid, ppv);
}

extern "C" __attribute__((visibility("default"))) platform::HRESULT DllCanUnloadNow() {
    return tallomir::apo::canUnloadNow();
}
