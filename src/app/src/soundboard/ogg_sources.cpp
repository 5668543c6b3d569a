// Ogg Opus through opusfile (always 48 kHz, decoded straight to stereo) and Ogg Vorbis through
// stb_vorbis (1 to 8 channels, folded to stereo in Vorbis channel order).
#include "audio_services/stereo_downmix.hpp"
#include "soundboard/downmix.hpp"
#include "soundboard/source_openers.hpp"
#include "soundboard/vorbis_headers.hpp"

#include <opusfile.h>

#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace audio_decode {

namespace {

// Holes (lost or damaged pages) skipped silently within one read; the eighth ends it.
constexpr int kHolesPerRead = 8;

// All of a Vorbis decoder's memory, setup and per-frame, comes from one block of this size that the
// source owns (real files need a few hundred kilobytes at most). Left to malloc, stb_vorbis asks
// for whatever a damaged setup header claims and, when that fails, frees pointers it never set.
constexpr int kVorbisArenaBytes = 8 << 20;

class OpusSource final : public SourceDecoder {
public:
    ~OpusSource() override {
        if (file_ != nullptr) op_free(file_);
    }

    bool open(const std::filesystem::path& path) {
        int error = 0;
        file_ = op_open_file(path.string().c_str(), &error);
        if (file_ == nullptr || error != 0) return false;
        const ogg_int64_t total = op_pcm_total(file_, -1);
        frameCount_ = total > 0 ? total : 0;
        return true;
    }

    std::uint32_t sampleRate() const override { return 48000; }
    std::uint64_t frameCount() const override { return static_cast<std::uint64_t>(frameCount_); }

    std::uint32_t read(float* out, std::uint32_t frames) override {
        std::uint32_t delivered = 0;
        int holes = 0;
        while (delivered < frames) {
            const std::uint64_t room = 2ull * (frames - delivered);
            const int r = op_read_float_stereo(file_, out + 2ull * delivered,
                                               static_cast<int>(std::min<std::uint64_t>(room, 0x7FFFFFFF)));
            if (r == OP_HOLE) {
                if (++holes >= kHolesPerRead) break;
                continue;
            }
            if (r <= 0) break;
            zeroNonFinite(out + 2ull * delivered, 2ull * static_cast<std::uint32_t>(r));
            delivered += static_cast<std::uint32_t>(r);
        }
        return delivered;
    }

private:
    OggOpusFile* file_ = nullptr;
    std::int64_t frameCount_ = 0;
};

class VorbisSource final : public SourceDecoder {
public:
    ~VorbisSource() override {
        if (decoder_ != nullptr) stb_vorbis_close(decoder_);
        if (file_ != nullptr) std::fclose(file_);
    }

    bool open(const std::filesystem::path& path) {
        // Headers that claim more than they hold would make the decoder write outside its memory.
        if (!vorbisHeadersProblem(path).empty()) return false;
        file_ = std::fopen(path.c_str(), "rb");
        if (file_ == nullptr) return false;
        int error = 0;
        arena_.reset(new char[kVorbisArenaBytes]);
        const stb_vorbis_alloc arena{arena_.get(), kVorbisArenaBytes};
        // The file stays ours: the decoder would close it on its own failed open too, which
        // makes "close it when there is no decoder" a second close.
        decoder_ = stb_vorbis_open_file(file_, 0, &error, &arena);
        if (decoder_ == nullptr) return false;
        const stb_vorbis_info info = stb_vorbis_get_info(decoder_);
        if (info.channels < 1 || info.channels > 8 || info.sample_rate < 4000) return false;
        channels_ = info.channels;
        sampleRate_ = info.sample_rate;
        frameCount_ = stb_vorbis_stream_length_in_samples(decoder_);
        return true;
    }

    std::uint32_t sampleRate() const override { return sampleRate_; }
    std::uint64_t frameCount() const override { return frameCount_; }

    std::uint32_t read(float* out, std::uint32_t frames) override {
        std::uint32_t delivered = 0;
        while (delivered < frames) {
            const std::uint32_t k = std::min<std::uint32_t>(frames - delivered, 1024);
            scratch_.resize(static_cast<std::size_t>(channels_) * k);
            const int d = stb_vorbis_get_samples_float_interleaved(decoder_, channels_, scratch_.data(),
                                                                  static_cast<int>(scratch_.size()));
            if (d <= 0) return delivered;
            zeroNonFinite(scratch_.data(), static_cast<std::uint64_t>(channels_) * static_cast<std::uint32_t>(d));
            zemb::downmixVorbisOrderToStereo(scratch_.data(), static_cast<std::uint32_t>(channels_),
                                             static_cast<std::uint32_t>(d), out + 2ull * delivered);
            delivered += static_cast<std::uint32_t>(d);
        }
        return delivered;
    }

private:
    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> arena_;  // declared before the decoder that lives in it
    stb_vorbis* decoder_ = nullptr;
    int channels_ = 0;
    std::uint32_t sampleRate_ = 0;
    std::uint32_t frameCount_ = 0;
    std::vector<float> scratch_;
};

}  // namespace

std::unique_ptr<SourceDecoder> openOpusSource(const std::filesystem::path& path) {
    auto source = std::make_unique<OpusSource>();
    if (!source->open(path)) return nullptr;
    return source;
}

std::unique_ptr<SourceDecoder> openVorbisSource(const std::filesystem::path& path) {
    auto source = std::make_unique<VorbisSource>();
    if (!source->open(path)) return nullptr;
    return source;
}

}  // namespace audio_decode
