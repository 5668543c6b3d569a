// The media reader on the FFmpeg libraries: libavformat finds the first audio stream,
// libavcodec decodes it and libswresample converts each decoded frame to interleaved float at the
// same rate and channel count, as the source reader's float output type does.
#include "platform/media/media_files.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <mutex>

namespace platform {

namespace {

// No single block of an audio file needs more than a few megabytes (a packet, a decoded frame, an
// embedded cover picture). The libraries otherwise allocate whatever a header claims, up to 2 GiB
// at once: a 2 KB WAVE whose tag list claims 2 GiB had that much zeroed before reading failed.
constexpr std::size_t kMaxLibraryAllocation = std::size_t{64} << 20;

void setUpLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        av_max_alloc(kMaxLibraryAllocation);
    });
}

// The containers a decoded file may be in: those of the soundboard's and the convolution
// responses' extensions (.wav .flac .aiff .aif .caf .ogg .oga .opus .mp3 .m4a .aac .wma).
// Playlists, concatenation scripts and image or video demuxers that reach other files or
// addresses are not among them.
constexpr const char* kAudioFormats = "wav,flac,aiff,caf,ogg,mp3,mov,aac,asf";

}  // namespace

struct MediaAudioReader::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* convert = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    bool draining = false;
    bool finished = false;

    ~State() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&convert);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

MediaAudioReader::MediaAudioReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
MediaAudioReader::~MediaAudioReader() = default;

std::unique_ptr<MediaAudioReader> MediaAudioReader::open(const std::filesystem::path& path) {
    setUpLibraries();
    auto s = std::make_unique<State>();
    // The path is always a local file: "file:" keeps a name such as "concat:a|b" from naming
    // another protocol, and the lists keep a container from opening anything but local files.
    const std::string name = "file:" + path.string();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kAudioFormats, 0);
    const int opened = avformat_open_input(&s->format, name.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return nullptr;
    if (avformat_find_stream_info(s->format, nullptr) < 0) return nullptr;
    const AVCodec* decoder = nullptr;
    s->stream = av_find_best_stream(s->format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (s->stream < 0 || decoder == nullptr) return nullptr;
    AVStream* stream = s->format->streams[s->stream];
    for (unsigned i = 0; i < s->format->nb_streams; ++i)
        if (static_cast<int>(i) != s->stream) s->format->streams[i]->discard = AVDISCARD_ALL;

    s->codec = avcodec_alloc_context3(decoder);
    if (s->codec == nullptr || avcodec_parameters_to_context(s->codec, stream->codecpar) < 0) return nullptr;
    if (avcodec_open2(s->codec, decoder, nullptr) < 0) return nullptr;
    const int rate = s->codec->sample_rate;
    const int channels = s->codec->ch_layout.nb_channels;
    if (rate <= 0 || channels < 1 || channels > 64) return nullptr;

    AVChannelLayout layout{};
    if (s->codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&layout, channels);
    else if (av_channel_layout_copy(&layout, &s->codec->ch_layout) < 0)
        return nullptr;
    const int made = swr_alloc_set_opts2(&s->convert, &layout, AV_SAMPLE_FMT_FLT, rate, &layout,
                                         s->codec->sample_fmt, rate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    if (made < 0 || swr_init(s->convert) < 0) return nullptr;
    s->packet = av_packet_alloc();
    s->frame = av_frame_alloc();
    if (s->packet == nullptr || s->frame == nullptr) return nullptr;

    std::optional<std::uint64_t> duration;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        duration = static_cast<std::uint64_t>(av_rescale_q(stream->duration, stream->time_base, AVRational{1, 10000000}));
    else if (s->format->duration != AV_NOPTS_VALUE && s->format->duration > 0)
        duration = static_cast<std::uint64_t>(av_rescale(s->format->duration, 10000000, AV_TIME_BASE));

    std::unique_ptr<MediaAudioReader> reader(new MediaAudioReader(std::move(s)));
    reader->sampleRate_ = static_cast<std::uint32_t>(rate);
    reader->channels_ = static_cast<std::uint32_t>(channels);
    reader->duration_ = duration;
    return reader;
}

MediaAudioReader::Block MediaAudioReader::readBlock(std::vector<float>& samples) {
    samples.clear();
    State& s = *state_;
    if (s.finished) return Block::End;
    for (;;) {
        const int got = avcodec_receive_frame(s.codec, s.frame);
        if (got == 0) {
            // The decoder's frame changes format only in odd streams; one that leaves the opened
            // layout is an error, as the source reader's media type change would be.
            if (s.frame->ch_layout.nb_channels != static_cast<int>(channels_) ||
                s.frame->sample_rate != static_cast<int>(sampleRate_)) {
                av_frame_unref(s.frame);
                s.finished = true;
                return Block::Error;
            }
            const int frames = s.frame->nb_samples;
            samples.resize(static_cast<std::size_t>(frames) * channels_);
            auto* out = reinterpret_cast<std::uint8_t*>(samples.data());
            const int converted = swr_convert(s.convert, &out, frames,
                                              const_cast<const std::uint8_t**>(s.frame->extended_data), frames);
            av_frame_unref(s.frame);
            if (converted < 0) {
                s.finished = true;
                return Block::Error;
            }
            samples.resize(static_cast<std::size_t>(converted) * channels_);
            return Block::Samples;
        }
        if (got == AVERROR_EOF) {
            s.finished = true;
            return Block::End;
        }
        if (got != AVERROR(EAGAIN)) {
            s.finished = true;
            return Block::Error;
        }
        if (s.draining) {
            s.finished = true;
            return Block::End;
        }
        const int read = av_read_frame(s.format, s.packet);
        if (read == AVERROR_EOF) {
            s.draining = true;
            avcodec_send_packet(s.codec, nullptr);
            continue;
        }
        if (read < 0) {
            s.finished = true;
            return Block::Error;
        }
        if (s.packet->stream_index != s.stream) {
            av_packet_unref(s.packet);
            continue;
        }
        const int sent = avcodec_send_packet(s.codec, s.packet);
        av_packet_unref(s.packet);
        // A damaged packet is dropped as the decoder reports it; the stream goes on.
        if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) {
            s.finished = true;
            return Block::Error;
        }
    }
}

}  // namespace platform
