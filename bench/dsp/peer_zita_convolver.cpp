#include "peers.hpp"

#include <algorithm>

#if ZEMB_BENCH_ZITA
#include <thread>
#include <zita-convolver.h>
#endif

namespace zemb::bench {

#if ZEMB_BENCH_ZITA
struct ZitaStereoConvolver::Impl {
    Convproc proc;
    std::uint32_t quantum = 0;
    bool ok = false;
};

bool ZitaStereoConvolver::available() { return true; }

ZitaStereoConvolver::ZitaStereoConvolver(const std::vector<float>& left, const std::vector<float>& right,
                                         std::uint32_t quantum)
    : impl_(std::make_unique<Impl>())
{
    impl_->quantum = quantum;
    const auto size = static_cast<std::uint32_t>(std::max(left.size(), right.size()));
    const std::uint32_t minpart = std::max<std::uint32_t>(quantum, Convproc::MINPART);
    if (impl_->proc.configure(2, 2, size, quantum, minpart, Convproc::MAXPART, 0.0f) != 0) return;
    impl_->proc.impdata_create(0, 0, 1, const_cast<float*>(left.data()), 0, static_cast<int>(left.size()));
    impl_->proc.impdata_create(1, 1, 1, const_cast<float*>(right.data()), 0, static_cast<int>(right.size()));
    // Policy 0 is the ordinary time-sharing policy: no real-time privileges needed.
    impl_->ok = impl_->proc.start_process(0, 0) == 0;
}

ZitaStereoConvolver::~ZitaStereoConvolver()
{
    if (impl_->ok) {
        impl_->proc.stop_process();
        while (!impl_->proc.check_stop()) std::this_thread::yield();
    }
    impl_->proc.cleanup();
}

bool ZitaStereoConvolver::ok() const { return impl_->ok; }

void ZitaStereoConvolver::process(const float* left, const float* right, float* outLeft, float* outRight,
                                  std::uint32_t frames)
{
    const std::uint32_t q = impl_->quantum;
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
ZitaStereoConvolver::ZitaStereoConvolver(const std::vector<float>&, const std::vector<float>&, std::uint32_t) {}
ZitaStereoConvolver::~ZitaStereoConvolver() = default;
bool ZitaStereoConvolver::ok() const { return false; }
void ZitaStereoConvolver::process(const float*, const float*, float*, float*, std::uint32_t) {}
#endif

}  // namespace zemb::bench
