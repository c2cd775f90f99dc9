// Scalar pieces the vector versions use for the blocks, windows and
// samples left over at the right edge of a plane. Everything here has
// internal linkage: each vector file gets its own copy compiled with its
// own instruction set, so no copy built for AVX2 can be picked by the
// linker for the SSE2 path.
#ifndef QUALITY_SSIM_PSNR_SCALAR_H
#define QUALITY_SSIM_PSNR_SCALAR_H

#include <stddef.h>
#include <stdint.h>

#include "quality/ssim_psnr.h"
#include "quality/ssim_psnr_kernels.h"

// Sums of blocks first..last-1 of the 4 rows starting at a and b.
template <typename sample>
static inline void scalar_block_sums(const sample *a, ptrdiff_t stride_a, const sample *b,
                                     ptrdiff_t stride_b, int first, int last,
                                     const block_sums *out) {
  for (int block = first; block < last; ++block) {
    uint32_t s = 0, r = 0, ss = 0, rr = 0, sr = 0;
    for (int row = 0; row < 4; ++row) {
      const sample *pa = a + row * stride_a + static_cast<ptrdiff_t>(block) * 4;
      const sample *pb = b + row * stride_b + static_cast<ptrdiff_t>(block) * 4;
      for (int col = 0; col < 4; ++col) {
        const uint32_t va = pa[col], vb = pb[col];
        s += va;
        r += vb;
        ss += va * va;
        rr += vb * vb;
        sr += va * vb;
      }
    }
    out->s[block] = s;
    out->r[block] = r;
    out->ss[block] = ss;
    out->rr[block] = rr;
    out->sr[block] = sr;
  }
}

// Similarity of window i of a window row.
static inline double scalar_window_similarity(const block_sums *upper, const block_sums *lower,
                                              int i, double c1, double c2) {
  const auto sum = [&](uint32_t *block_sums::*field) {
    return (upper->*field)[i] + (upper->*field)[i + 1] + (lower->*field)[i] +
           (lower->*field)[i + 1];
  };
  return block_similarity(sum(&block_sums::s), sum(&block_sums::r), sum(&block_sums::ss),
                          sum(&block_sums::rr), sum(&block_sums::sr), c1, c2);
}

// Sum of squared differences of samples first..last-1 of one row.
template <typename sample>
static inline uint64_t scalar_row_sse(const sample *a, const sample *b, int first, int last) {
  uint64_t total = 0;
  for (int x = first; x < last; ++x) {
    const int64_t d = static_cast<int64_t>(a[x]) - b[x];
    total += static_cast<uint64_t>(d * d);
  }
  return total;
}

#endif
