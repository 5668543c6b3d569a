// Choosing the built-in decoder by the file's extension.
#include "soundboard/source_decoder.hpp"
#include "soundboard/source_openers.hpp"

namespace audio_decode {

std::string lowercaseExtension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    // Only ASCII letters are changed, so the result does not depend on the locale: ".OGG" becomes
    // ".ogg".
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

// Must name the same extensions as the branches of openSourceDecoder.
bool isSupportedSourceExtension(const std::filesystem::path& path) {
    const std::string e = lowercaseExtension(path);
    return e == ".wav" || e == ".ogg" || e == ".oga" || e == ".opus";
}

std::unique_ptr<SourceDecoder> openSourceDecoder(const std::filesystem::path& path) {
    const std::string e = lowercaseExtension(path);
    if (e == ".wav") return openWavSource(path);
    // Opus and Vorbis share the Ogg container, so the extension only decides which is tried first;
    // null comes back when both refuse.
    if (e == ".opus") {
        if (auto source = openOpusSource(path)) return source;
        return openVorbisSource(path);
    }
    if (e == ".ogg" || e == ".oga") {
        if (auto source = openVorbisSource(path)) return source;
        return openOpusSource(path);
    }
    return nullptr;
}

}  // namespace audio_decode
