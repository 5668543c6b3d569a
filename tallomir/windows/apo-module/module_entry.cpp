// The processing object's library: the two entry points an in-process server exports, and the
// version note that tells one build of the file from another. Everything else stays inside.
#include "platform/modules.hpp"
#include "tallomir/windows/apo-prepared/prepared_audio_engine.hpp"
#include "tallomir/windows/apo-runtime/class_factory.hpp"

TALLOMIR_VERSION_NOTE("W.1.3");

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
