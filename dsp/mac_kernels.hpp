#pragma once
// Complex multiply-accumulate kernels over interleaved spectra: the bulk of the
// convolver's work. Real-time safe: no allocation, no lock.

#include <cstddef>

#include "dsp/fft.hpp"

namespace zemb {

// accA[i] += x[i]*hA[i] and accB[i] += x[i]*hB[i] for i < count.
// Uses the 512-bit path when the processor has AVX-512, else the 256-bit one when it has AVX2
// (asked once per process); every path computes the same products, bit for bit.
void multiplyAccumulatePair(Complex32* accA, Complex32* accB, const Complex32* x, const Complex32* hA,
                            const Complex32* hB, std::size_t count);

// t = x[i]*p[i]; accA[i] += t*hA[i]; accB[i] += t*hB[i] for i < count. Scalar only.
// A null accB skips the second side.
void multiplyAccumulateWeightedPair(Complex32* accA, Complex32* accB, const Complex32* x, const Complex32* hA,
                                    const Complex32* hB, const Complex32* p, std::size_t count);

// One-sided forms for partitions whose other side has no taps: acc[i] += x[i]*h[i]
// (weighted: acc[i] += (x[i]*p[i])*h[i]). Each product is computed exactly as in the pair kernels.
void multiplyAccumulate(Complex32* acc, const Complex32* x, const Complex32* h, std::size_t count);
void multiplyAccumulateWeighted(Complex32* acc, const Complex32* x, const Complex32* h, const Complex32* p,
                                std::size_t count);

// --- The two paths of multiplyAccumulatePair, for tests and benchmarks ---------

// True when this process may use the AVX2 path; the AVX-512 one, when that is true as well.
bool usesAvx2MultiplyAccumulate();
bool usesAvx512MultiplyAccumulate();
void multiplyAccumulatePairScalar(Complex32* accA, Complex32* accB, const Complex32* x, const Complex32* hA,
                                  const Complex32* hB, std::size_t count);
// Only call when usesAvx2MultiplyAccumulate() is true.
void multiplyAccumulatePairAvx2(Complex32* accA, Complex32* accB, const Complex32* x, const Complex32* hA,
                                const Complex32* hB, std::size_t count);
// Only call when usesAvx512MultiplyAccumulate() is true.
void multiplyAccumulatePairAvx512(Complex32* accA, Complex32* accB, const Complex32* x, const Complex32* hA,
                                  const Complex32* hB, std::size_t count);

}  // namespace zemb
