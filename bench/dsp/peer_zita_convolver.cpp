/*
 * Convolves two channels, each with its own impulse response, in fixed cycles of quantum frames.
 * When the block size is a multiple of the quantum, process copies straight to and from the
 * convolver; otherwise input and output pass through FIFOs that start with enough silence to serve
 * every block. The constructor chooses between the two paths, and process must then be called with
 * the same block size, and only if ok() is true. Builds without zita-convolver get stubs that do
 * nothing.
 */
#include "peers.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#if ZEMB_BENCH_ZITA
#include <thread>
#include <zita-convolver.h>
#endif

namespace zemb::bench {

#if ZEMB_BENCH_ZITA
struct ZitaStereoConvolver::Impl {
    Convproc proc;
    std::uint32_t quantum = 0;
    // Non-zero exactly when the FIFO path is in use; process tests it to choose the path.
    std::uint32_t prefill = 0;
    bool ok = false;
    // FIFOs for blocks that are not whole cycles: filled and drained with memcpy, the few frames
    // left over moved to the front once per block.
    std::vector<float> inL, inR, outL, outR;
    std::uint32_t inCount = 0, outCount = 0;
};

bool ZitaStereoConvolver::available() { return true; }

ZitaStereoConvolver::ZitaStereoConvolver(const std::vector<float>& left, const std::vector<float>& right,
                                         std::uint32_t quantum, std::uint32_t blockFrames)
    : impl_(std::make_unique<Impl>()) {
    impl_->quantum = quantum;
    if (blockFrames % quantum != 0) {
        // Enough output in hand that every block can be served: the largest remainder of the
        // running input count modulo the cycle.
        std::uint32_t worst = 0;
        // Remainders repeat within quantum steps, so this loop meets them all; the 64-bit k keeps
        // the product from overflowing. With quantum 256 and blocks of 480 they are multiples of
        // 32, and the largest is 224.
        for (std::uint64_t k = 1; k <= quantum; ++k)
            worst = std::max<std::uint32_t>(worst, static_cast<std::uint32_t>(k * blockFrames % quantum));
        impl_->prefill = worst;
        impl_->inL.assign(quantum + blockFrames, 0.0f);
        impl_->inR.assign(quantum + blockFrames, 0.0f);
        impl_->outL.assign(worst + blockFrames + quantum, 0.0f);
        impl_->outR.assign(worst + blockFrames + quantum, 0.0f);
        // The FIFO starts with this many zero frames. From here on inCount + outCount equals
        // prefill after every block: with 256 and 480, the first block leaves 224 + 0 and the
        // second 192 + 32.
        impl_->outCount = worst;
    }
    const auto size = static_cast<std::uint32_t>(std::max(left.size(), right.size()));
    // The library accepts no partition below MINPART, so a smaller quantum still gets that size.
    const std::uint32_t minpart = std::max<std::uint32_t>(quantum, Convproc::MINPART);
    impl_->proc.set_options(Convproc::OPT_FFTW_MEASURE | Convproc::OPT_VECTOR_MODE);
    if (impl_->proc.configure(2, 2, size, quantum, minpart, Convproc::MAXPART, 0.0f) != 0) return;
    // Input 0 goes only to output 0 and input 1 only to output 1, so the channels never mix. The
    // cast is there because the library's parameter is not const.
    impl_->proc.impdata_create(0, 0, 1, const_cast<float*>(left.data()), 0, static_cast<int>(left.size()));
    impl_->proc.impdata_create(1, 1, 1, const_cast<float*>(right.data()), 0, static_cast<int>(right.size()));
    // Policy 0 is the ordinary time-sharing policy: no real-time privileges needed.
    impl_->ok = impl_->proc.start_process(0, 0) == 0;
}

ZitaStereoConvolver::~ZitaStereoConvolver() {
    if (impl_->ok) {
        // The worker threads must have ended before cleanup frees the buffers they use, so poll
        // until they have.
        impl_->proc.stop_process();
        while (!impl_->proc.check_stop()) std::this_thread::yield();
    }
    impl_->proc.cleanup();
}

bool ZitaStereoConvolver::ok() const { return impl_->ok; }

std::uint32_t ZitaStereoConvolver::latencyFrames() const { return impl_->quantum + impl_->prefill; }

void ZitaStereoConvolver::process(const float* left, const float* right, float* outLeft, float* outRight,
                                  std::uint32_t frames) {
    const std::uint32_t q = impl_->quantum;
    if (impl_->prefill != 0) {
        Impl& z = *impl_;
        const std::size_t bytes = std::size_t{frames} * sizeof(float);
        std::memcpy(z.inL.data() + z.inCount, left, bytes);
        std::memcpy(z.inR.data() + z.inCount, right, bytes);
        z.inCount += frames;
        std::uint32_t used = 0;
        // Runs as many whole cycles as the input holds: 704 waiting frames with a quantum of 256
        // give two cycles and leave 192.
        for (; used + q <= z.inCount; used += q) {
            std::memcpy(z.proc.inpdata(0), z.inL.data() + used, q * sizeof(float));
            std::memcpy(z.proc.inpdata(1), z.inR.data() + used, q * sizeof(float));
            z.proc.process(true);
            std::memcpy(z.outL.data() + z.outCount, z.proc.outdata(0), q * sizeof(float));
            std::memcpy(z.outR.data() + z.outCount, z.proc.outdata(1), q * sizeof(float));
            z.outCount += q;
        }
        z.inCount -= used;
        // Source and destination can overlap here, which memmove allows and memcpy does not.
        std::memmove(z.inL.data(), z.inL.data() + used, z.inCount * sizeof(float));
        std::memmove(z.inR.data(), z.inR.data() + used, z.inCount * sizeof(float));
        std::memcpy(outLeft, z.outL.data(), bytes);
        std::memcpy(outRight, z.outR.data(), bytes);
        z.outCount -= frames;
        std::memmove(z.outL.data(), z.outL.data() + frames, z.outCount * sizeof(float));
        std::memmove(z.outR.data(), z.outR.data() + frames, z.outCount * sizeof(float));
        return;
    }
    // Only whole cycles are handled, so frames has to be a multiple of the quantum on this path.
    for (std::uint32_t done = 0; done + q <= frames; done += q) {
        std::copy_n(left + done, q, impl_->proc.inpdata(0));
        std::copy_n(right + done, q, impl_->proc.inpdata(1));
        // Synchronous: every level's work for this cycle is finished before returning.
        impl_->proc.process(true);
        std::copy_n(impl_->proc.outdata(0), q, outLeft + done);
        std::copy_n(impl_->proc.outdata(1), q, outRight + done);
    }
}
#else
struct ZitaStereoConvolver::Impl {};
bool ZitaStereoConvolver::available() { return false; }
ZitaStereoConvolver::ZitaStereoConvolver(const std::vector<float>&, const std::vector<float>&, std::uint32_t,
                                         std::uint32_t) {}
std::uint32_t ZitaStereoConvolver::latencyFrames() const { return 0; }
ZitaStereoConvolver::~ZitaStereoConvolver() = default;
bool ZitaStereoConvolver::ok() const { return false; }
void ZitaStereoConvolver::process(const float*, const float*, float*, float*, std::uint32_t) {}
#endif

}  // namespace zemb::bench
