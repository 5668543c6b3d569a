/*
 * Pushes one fixed test block through an FFmpeg filter graph again and again and throws the
 * filtered audio away. The constructor links a source, one equalizer per band and a sink, then
 * fills the input frame once; processBlock feeds that frame and drains the sink. All state sits in
 * Impl, and ok() turns true only at the end of a constructor run with no early return, so check it
 * before processing. Builds without FFmpeg get stubs that report the peer as unavailable.
 */
#include "peers.hpp"

#include <string>

#if ZEMB_BENCH_FFMPEG
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}
#endif

namespace zemb::bench {

#if ZEMB_BENCH_FFMPEG
struct FfmpegEqualizerChain::Impl {
    AVFilterGraph* graph = nullptr;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    AVFrame* input = nullptr;
    AVFrame* output = nullptr;
    int blockFrames = 0;
    std::int64_t pts = 0;
    // Set as the constructor's last step, so each early return leaves it false and the destructor
    // frees whatever had been created by then.
    bool ok = false;
};

bool FfmpegEqualizerChain::available() { return true; }

FfmpegEqualizerChain::FfmpegEqualizerChain(const std::vector<Band>& bands, int sampleRate, int blockFrames,
                                           int channels)
    : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.blockFrames = blockFrames;
    m.graph = avfilter_graph_alloc();
    // One thread: the comparison is per core.
    m.graph->nb_threads = 1;
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    char layoutName[64] = {};
    av_channel_layout_describe(&layout, layoutName, sizeof layoutName);
    // Two channels at 48000 Hz give
    // "sample_rate=48000:sample_fmt=fltp:channel_layout=stereo:time_base=1/48000". With this time
    // base one pts tick is one sample frame.
    const std::string sourceArgs = "sample_rate=" + std::to_string(sampleRate) + ":sample_fmt=fltp:channel_layout=" +
                                   layoutName + ":time_base=1/" + std::to_string(sampleRate);
    if (avfilter_graph_create_filter(&m.source, avfilter_get_by_name("abuffer"), "in", sourceArgs.c_str(), nullptr,
                                     m.graph) < 0)
        return;
    if (avfilter_graph_create_filter(&m.sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, m.graph) <
        0)
        return;
    AVFilterContext* previous = m.source;
    int index = 0;
    for (const auto& band : bands) {
        AVFilterContext* eq = nullptr;
        // A band of 1000 Hz, Q 0.7 and 3 dB becomes "f=1000.000000:t=q:w=0.700000:g=3.000000"; t=q
        // makes w a Q factor.
        const std::string args = "f=" + std::to_string(band.frequency) + ":t=q:w=" + std::to_string(band.q) +
                                 ":g=" + std::to_string(band.gainDb);
        const std::string name = "eq" + std::to_string(index++);
        if (avfilter_graph_create_filter(&eq, avfilter_get_by_name("equalizer"), name.c_str(), args.c_str(), nullptr,
                                         m.graph) < 0)
            return;
        if (avfilter_link(previous, 0, eq, 0) < 0) return;
        previous = eq;
    }
    // With no bands, previous is still the source, which then feeds the sink directly.
    if (avfilter_link(previous, 0, m.sink, 0) < 0 || avfilter_graph_config(m.graph, nullptr) < 0) return;
    m.input = av_frame_alloc();
    m.output = av_frame_alloc();
    m.input->nb_samples = blockFrames;
    m.input->format = AV_SAMPLE_FMT_FLTP;
    m.input->sample_rate = sampleRate;
    av_channel_layout_default(&m.input->ch_layout, channels);
    if (av_frame_get_buffer(m.input, 0) < 0) return;
    for (int c = 0; c < channels; ++c) {
        // Planar format: one plane per channel, and extended_data reaches planes beyond the eight
        // that data can hold.
        auto* data = reinterpret_cast<float*>(m.input->extended_data[c]);
        // A repeatable signal from -1 to 1: for i = 1, c = 0, 7919 % 2001 = 1916 gives 0.916.
        for (int i = 0; i < blockFrames; ++i) data[i] = static_cast<float>(((i * 7919 + c * 13) % 2001) / 1000.0 - 1.0);
    }
    m.ok = true;
}

FfmpegEqualizerChain::~FfmpegEqualizerChain() {
    av_frame_free(&impl_->input);
    av_frame_free(&impl_->output);
    avfilter_graph_free(&impl_->graph);
}

bool FfmpegEqualizerChain::ok() const { return impl_->ok; }

bool FfmpegEqualizerChain::processBlock() {
    Impl& m = *impl_;
    m.input->pts = m.pts;
    // Timestamps advance by one block per call, so the repeated frame looks like a continuous
    // stream.
    m.pts += m.blockFrames;
    // KEEP_REF leaves the caller's reference in place; without it the source would take over the
    // frame's contents and the next call would have no samples to send.
    if (av_buffersrc_add_frame_flags(m.source, m.input, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) return false;
    while (av_buffersink_get_frame(m.sink, m.output) >= 0) av_frame_unref(m.output);
    return true;
}
#else
struct FfmpegEqualizerChain::Impl {};
bool FfmpegEqualizerChain::available() { return false; }
FfmpegEqualizerChain::FfmpegEqualizerChain(const std::vector<Band>&, int, int, int) {}
FfmpegEqualizerChain::~FfmpegEqualizerChain() = default;
bool FfmpegEqualizerChain::ok() const { return false; }
bool FfmpegEqualizerChain::processBlock() { return false; }
#endif

}  // namespace zemb::bench
