#include "peers.hpp"

#include <algorithm>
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
    std::uint32_t prefill = 0;
    bool ok = false;
    std::vector<float> inL, inR, outL, outR;  // FIFOs for blocks that are not whole cycles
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
        for (std::uint64_t k = 1; k <= quantum; ++k)
            worst = std::max<std::uint32_t>(worst, static_cast<std::uint32_t>(k * blockFrames % quantum));
        impl_->prefill = worst;
        impl_->outL.assign(worst, 0.0f);
        impl_->outR.assign(worst, 0.0f);
    }
    const auto size = static_cast<std::uint32_t>(std::max(left.size(), right.size()));
    const std::uint32_t minpart = std::max<std::uint32_t>(quantum, Convproc::MINPART);
    impl_->proc.set_options(Convproc::OPT_FFTW_MEASURE | Convproc::OPT_VECTOR_MODE);
    if (impl_->proc.configure(2, 2, size, quantum, minpart, Convproc::MAXPART, 0.0f) != 0) return;
    impl_->proc.impdata_create(0, 0, 1, const_cast<float*>(left.data()), 0, static_cast<int>(left.size()));
    impl_->proc.impdata_create(1, 1, 1, const_cast<float*>(right.data()), 0, static_cast<int>(right.size()));
    // Policy 0 is the ordinary time-sharing policy: no real-time privileges needed.
    impl_->ok = impl_->proc.start_process(0, 0) == 0;
}

ZitaStereoConvolver::~ZitaStereoConvolver() {
    if (impl_->ok) {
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
        z.inL.insert(z.inL.end(), left, left + frames);
        z.inR.insert(z.inR.end(), right, right + frames);
        std::size_t used = 0;
        for (; used + q <= z.inL.size(); used += q) {
            std::copy_n(z.inL.data() + used, q, z.proc.inpdata(0));
            std::copy_n(z.inR.data() + used, q, z.proc.inpdata(1));
            z.proc.process(true);
            z.outL.insert(z.outL.end(), z.proc.outdata(0), z.proc.outdata(0) + q);
            z.outR.insert(z.outR.end(), z.proc.outdata(1), z.proc.outdata(1) + q);
        }
        z.inL.erase(z.inL.begin(), z.inL.begin() + static_cast<std::ptrdiff_t>(used));
        z.inR.erase(z.inR.begin(), z.inR.begin() + static_cast<std::ptrdiff_t>(used));
        std::copy_n(z.outL.data(), frames, outLeft);
        std::copy_n(z.outR.data(), frames, outRight);
        z.outL.erase(z.outL.begin(), z.outL.begin() + frames);
        z.outR.erase(z.outR.begin(), z.outR.begin() + frames);
        return;
    }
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
