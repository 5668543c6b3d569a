#pragma once
// Power-of-two Fourier transforms of the partitioned convolver.
// Forward transforms are unscaled; inverse transforms scale by 1/n, so a product
// of two forward spectra inverts to the plain circular convolution.
// Setup allocates; the transforms themselves never do and are real-time safe.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

namespace zemb {

using Complex32 = std::complex<float>;  // interleaved (re, im) in memory

// Hands out blocks that start on a cache line, so that a 512-bit step over a table or a
// transform's scratch never straddles two lines.
template <class T>
struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlignment{64};
    CacheLineAllocator() = default;
    template <class U>
    CacheLineAllocator(const CacheLineAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlignment)); }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, kAlignment); }
    template <class U>
    bool operator==(const CacheLineAllocator<U>&) const noexcept {
        return true;
    }
};
template <class T>
using CacheLineVector = std::vector<T, CacheLineAllocator<T>>;

// Smallest power of two >= x; 0 for x = 0 or x > 2^30.
std::uint32_t nextPowerOfTwo(std::uint32_t x);

// In-place radix-2 complex transform (decimation in time) of one size.
// Twiddles of every stage laid out for the two-butterflies-at-once loop: per butterfly
// (wr, wr) and the signed imaginary parts (-wi, wi) forward, (wi, -wi) inverse. Same
// values as the table; only the layout differs.
struct FftStageTwiddles {
    CacheLineVector<float> real, imagForward, imagInverse;  // each stage starts on a cache line
    void build(const std::vector<Complex32>& twiddles, std::uint32_t n);
    std::uint64_t capacityBytes() const;
};

class ComplexFft {
public:
    // False (nothing changed) unless n is a non-zero power of two. The twiddles are cos/sin of
    // the angle rounded to f32, taken in f32 (the convolver's), or with `doubleTrig` evaluated in
    // double and rounded once (the pitch shifter's).
    bool setup(std::uint32_t n, bool doubleTrig = false);
    // In place on exactly size() values; false when the span has another size or no setup was done.
    bool transform(std::span<Complex32> data, bool inverse) const;

    std::uint32_t size() const { return size_; }
    // Allocated capacity of the tables plus the object itself.
    std::uint64_t memoryBytes() const;

private:
    std::uint32_t size_ = 0;
    std::vector<std::uint32_t> bitReverse_;  // the permutation's swaps, as index pairs
    std::vector<Complex32> twiddles_;
    FftStageTwiddles stages_;
};

// Real-input transform of size n on a complex transform of size n/2.
// Owns its scratch, so one object serves one thread at a time.
class RealFft {
public:
    // False unless n is a power of two of at least 2.
    bool setup(std::uint32_t n);
    // n samples to n/2 + 1 bins; false (nothing written) on size mismatch or without setup.
    bool forward(std::span<const float> input, std::span<Complex32> output);
    // n/2 + 1 bins to n samples, scaled by 1/n; same checks.
    bool inverse(std::span<const Complex32> input, std::span<float> output);

    std::uint32_t size() const { return size_; }
    std::uint64_t memoryBytes() const;

private:
    std::uint32_t size_ = 0;
    std::uint32_t half_ = 0;
    std::vector<std::uint32_t> bitReverse_;    // the permutation's swaps, as index pairs
    std::vector<std::uint32_t> reverseTable_;  // entry i = i with its bits reversed
    std::vector<Complex32> twiddles_;
    std::vector<Complex32> postTwiddles_;
    CacheLineVector<Complex32> work_;
    FftStageTwiddles stages_;
};

}  // namespace zemb
