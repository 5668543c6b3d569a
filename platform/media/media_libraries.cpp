// The media libraries are opened the first time a file is decoded, not at every start: linked
// directly, they and their hundred dependencies are mapped and relocated before main (about 25 ms
// of processor time per start), while most runs decode nothing before their first frame.
// Each function the decoder calls is defined here under its own name and forwards to the one
// in the library, found with dlsym once. When a library cannot be opened, the calls fail the
// way the libraries report failures (a negative error, a null pointer), so opening a file
// answers with a reason instead of ending the program.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <dlfcn.h>

#include <cerrno>
#include <string>

namespace {

enum class MediaLibrary { Util, Codec, Format, Resample };

void* mediaLibraryHandle(MediaLibrary library) {
    // Each library is opened once, under the major version these headers describe; the loader
    // opens its dependencies (libavcodec needs libavutil, and so on) itself.
    static void* const handles[] = {
        dlopen(("libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR)).c_str(), RTLD_NOW | RTLD_LOCAL),
        dlopen(("libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR)).c_str(), RTLD_NOW | RTLD_LOCAL),
        dlopen(("libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR)).c_str(), RTLD_NOW | RTLD_LOCAL),
        dlopen(("libswresample.so." + std::to_string(LIBSWRESAMPLE_VERSION_MAJOR)).c_str(), RTLD_NOW | RTLD_LOCAL),
    };
    return handles[static_cast<int>(library)];
}

template <typename Function>
Function mediaFunction(MediaLibrary library, const char* name) {
    void* handle = mediaLibraryHandle(library);
    return handle == nullptr ? nullptr : reinterpret_cast<Function>(dlsym(handle, name));
}

constexpr int kMediaUnavailable = AVERROR(ENOSYS);

}  // namespace

// One forwarder per function: `failed` is what the call answers when the function is missing.
#define ZEMB_MEDIA_FORWARD(library, result, name, failed, params, args)                              \
    extern "C" result name params {                                                                  \
        static const auto target = mediaFunction<decltype(&::name)>(MediaLibrary::library, #name);  \
        if (target == nullptr) return failed;                                                        \
        return target args;                                                                          \
    }
#define ZEMB_MEDIA_FORWARD_VOID(library, name, params, args)                                         \
    extern "C" void name params {                                                                    \
        static const auto target = mediaFunction<decltype(&::name)>(MediaLibrary::library, #name);  \
        if (target != nullptr) target args;                                                          \
    }

// libavutil
ZEMB_MEDIA_FORWARD_VOID(Util, av_log_set_level, (int level), (level))
ZEMB_MEDIA_FORWARD_VOID(Util, av_max_alloc, (size_t max), (max))
ZEMB_MEDIA_FORWARD(Util, int, av_dict_set, kMediaUnavailable,
                   (AVDictionary * *pm, const char* key, const char* value, int flags), (pm, key, value, flags))
ZEMB_MEDIA_FORWARD_VOID(Util, av_dict_free, (AVDictionary * *m), (m))
ZEMB_MEDIA_FORWARD(Util, AVFrame*, av_frame_alloc, nullptr, (void), ())
ZEMB_MEDIA_FORWARD_VOID(Util, av_frame_free, (AVFrame * *frame), (frame))
ZEMB_MEDIA_FORWARD_VOID(Util, av_frame_unref, (AVFrame * frame), (frame))
ZEMB_MEDIA_FORWARD_VOID(Util, av_channel_layout_default, (AVChannelLayout * layout, int channels),
                        (layout, channels))
ZEMB_MEDIA_FORWARD(Util, int, av_channel_layout_copy, kMediaUnavailable,
                   (AVChannelLayout * dst, const AVChannelLayout* src), (dst, src))
ZEMB_MEDIA_FORWARD_VOID(Util, av_channel_layout_uninit, (AVChannelLayout * layout), (layout))
ZEMB_MEDIA_FORWARD(Util, int64_t, av_rescale, 0, (int64_t a, int64_t b, int64_t c), (a, b, c))
ZEMB_MEDIA_FORWARD(Util, int64_t, av_rescale_q, 0, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq))

// libavcodec
ZEMB_MEDIA_FORWARD(Codec, AVCodecContext*, avcodec_alloc_context3, nullptr, (const AVCodec* codec), (codec))
ZEMB_MEDIA_FORWARD_VOID(Codec, avcodec_free_context, (AVCodecContext * *context), (context))
ZEMB_MEDIA_FORWARD(Codec, int, avcodec_parameters_to_context, kMediaUnavailable,
                   (AVCodecContext * codec, const AVCodecParameters* par), (codec, par))
ZEMB_MEDIA_FORWARD(Codec, int, avcodec_open2, kMediaUnavailable,
                   (AVCodecContext * context, const AVCodec* codec, AVDictionary** options),
                   (context, codec, options))
ZEMB_MEDIA_FORWARD(Codec, int, avcodec_send_packet, kMediaUnavailable,
                   (AVCodecContext * context, const AVPacket* packet), (context, packet))
ZEMB_MEDIA_FORWARD(Codec, int, avcodec_receive_frame, kMediaUnavailable,
                   (AVCodecContext * context, AVFrame* frame), (context, frame))
ZEMB_MEDIA_FORWARD(Codec, AVPacket*, av_packet_alloc, nullptr, (void), ())
ZEMB_MEDIA_FORWARD_VOID(Codec, av_packet_free, (AVPacket * *packet), (packet))
ZEMB_MEDIA_FORWARD_VOID(Codec, av_packet_unref, (AVPacket * packet), (packet))

// libavformat
ZEMB_MEDIA_FORWARD(Format, int, avformat_open_input, kMediaUnavailable,
                   (AVFormatContext * *ps, const char* url, const AVInputFormat* fmt, AVDictionary** options),
                   (ps, url, fmt, options))
ZEMB_MEDIA_FORWARD(Format, int, avformat_find_stream_info, kMediaUnavailable,
                   (AVFormatContext * ic, AVDictionary** options), (ic, options))
ZEMB_MEDIA_FORWARD(Format, int, av_find_best_stream, kMediaUnavailable,
                   (AVFormatContext * ic, enum AVMediaType type, int wanted, int related,
                    const AVCodec** decoder, int flags),
                   (ic, type, wanted, related, decoder, flags))
ZEMB_MEDIA_FORWARD(Format, int, av_read_frame, kMediaUnavailable, (AVFormatContext * s, AVPacket* packet),
                   (s, packet))
ZEMB_MEDIA_FORWARD_VOID(Format, avformat_close_input, (AVFormatContext * *s), (s))

// libswresample
ZEMB_MEDIA_FORWARD(Resample, int, swr_alloc_set_opts2, kMediaUnavailable,
                   (SwrContext * *ps, AVChannelLayout* outLayout, enum AVSampleFormat outFormat, int outRate,
                    AVChannelLayout* inLayout, enum AVSampleFormat inFormat, int inRate, int logOffset,
                    void* logContext),
                   (ps, outLayout, outFormat, outRate, inLayout, inFormat, inRate, logOffset, logContext))
ZEMB_MEDIA_FORWARD(Resample, int, swr_init, kMediaUnavailable, (SwrContext * s), (s))
ZEMB_MEDIA_FORWARD_VOID(Resample, swr_free, (SwrContext * *s), (s))
ZEMB_MEDIA_FORWARD(Resample, int, swr_convert, kMediaUnavailable,
                   (SwrContext * s, uint8_t** out, int outCount, const uint8_t** in, int inCount),
                   (s, out, outCount, in, inCount))

#undef ZEMB_MEDIA_FORWARD
#undef ZEMB_MEDIA_FORWARD_VOID
