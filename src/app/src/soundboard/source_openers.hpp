#pragma once
// The built-in decoders' openers, each beside its source in its own file; only the dispatch of
// source_decoders.cpp calls them. Each gives a source only when it opened.

#include "soundboard/source_decoder.hpp"

namespace audio_decode {

std::unique_ptr<SourceDecoder> openWavSource(const std::filesystem::path& path);
std::unique_ptr<SourceDecoder> openOpusSource(const std::filesystem::path& path);
std::unique_ptr<SourceDecoder> openVorbisSource(const std::filesystem::path& path);

}  // namespace audio_decode
