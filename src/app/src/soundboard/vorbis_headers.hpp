#pragma once
// The checks an Ogg Vorbis file's three header packets must pass before stb_vorbis reads them.
// stb_vorbis sizes its memory from lengths and counts in the comment and setup headers as 32-bit
// signed products without checking them against the packet: a vendor length of 0xFFFFFFFF writes
// before its memory, a comment count of 2^29 or a codebook of 2^16 entries by 2^14 dimensions
// writes far past it. A file whose headers claim more than they hold is refused here.
#include <filesystem>
#include <string>

namespace audio_decode {

// Empty when the headers are sound; otherwise why the file is refused, as a sentence.
std::string vorbisHeadersProblem(const std::filesystem::path& path);

}  // namespace audio_decode
