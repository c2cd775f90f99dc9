// The sample-crunching behind the quality measures, in interchangeable
// versions: a plain C++ reference that follows the definition window by
// window, and SSE2 and AVX2 versions that share one banded driver. Every
// version gives bit-identical results; the measures of ssim_psnr.h use the
// best one the running CPU supports, picked once.
//
// The banded driver splits each plane into bands of 4 rows and each band
// into blocks of 4x4 samples, forms the five sums of every block once, and
// builds each 8x8 window from 2x2 blocks of two neighbouring bands. Integer
// sums are unsigned 32-bit and wrap the same way in every version, so any
// grouping gives the same sums; the windows' similarities are added to the
// running total one by one in row-major order in every version, so the
// floating-point result is the same too.
#ifndef QUALITY_SSIM_PSNR_KERNELS_H
#define QUALITY_SSIM_PSNR_KERNELS_H

#include <stddef.h>
#include <stdint.h>

// A plane-level implementation of the four measures. The ssim functions
// take the constants of the plane's depth.
struct ssim_psnr_kernels {
  const char *name;
  double (*ssim_8)(const uint8_t *a, ptrdiff_t stride_a, const uint8_t *b, ptrdiff_t stride_b,
                   int width, int height, double c1, double c2);
  double (*ssim_16)(const uint16_t *a, ptrdiff_t stride_a, const uint16_t *b,
                    ptrdiff_t stride_b, int width, int height, double c1, double c2);
  uint64_t (*sse_8)(const uint8_t *a, ptrdiff_t stride_a, const uint8_t *b, ptrdiff_t stride_b,
                    int width, int height);
  uint64_t (*sse_16)(const uint16_t *a, ptrdiff_t stride_a, const uint16_t *b,
                     ptrdiff_t stride_b, int width, int height);
};

// The five sums of each 4x4 block of one band, one array per sum, entry i
// for the block at columns 4i..4i+3.
struct block_sums {
  uint32_t *s;
  uint32_t *r;
  uint32_t *ss;
  uint32_t *rr;
  uint32_t *sr;
};

// What a vector version supplies to the banded driver.
struct band_kernels {
  // Sums of `block_count` blocks of the 4 rows starting at a and b.
  void (*sums_8)(const uint8_t *a, ptrdiff_t stride_a, const uint8_t *b, ptrdiff_t stride_b,
                 int block_count, const block_sums *out);
  void (*sums_16)(const uint16_t *a, ptrdiff_t stride_a, const uint16_t *b, ptrdiff_t stride_b,
                  int block_count, const block_sums *out);
  // Adds to `total`, in order, the similarity of windows 0..window_count-1
  // of one window row; window i is made of blocks i and i+1 of the upper
  // and of the lower band (so each band holds window_count + 1 blocks).
  double (*window_row)(const block_sums *upper, const block_sums *lower, int window_count,
                       double c1, double c2, double total);
};

// The banded SSIM driver; falls back to the reference when it cannot get
// memory for two bands.
double banded_ssim_8(const band_kernels *kernels, const uint8_t *a, ptrdiff_t stride_a,
                     const uint8_t *b, ptrdiff_t stride_b, int width, int height, double c1,
                     double c2);
double banded_ssim_16(const band_kernels *kernels, const uint16_t *a, ptrdiff_t stride_a,
                      const uint16_t *b, ptrdiff_t stride_b, int width, int height, double c1,
                      double c2);

const ssim_psnr_kernels *reference_ssim_psnr_kernels();
const ssim_psnr_kernels *sse2_ssim_psnr_kernels();
const ssim_psnr_kernels *avx2_ssim_psnr_kernels();

// Whether the running CPU can run the SSE2 / AVX2 versions.
bool cpu_has_sse2();
bool cpu_has_avx2();

// The version the measures use: AVX2, else SSE2, else the reference.
const ssim_psnr_kernels *active_ssim_psnr_kernels();

#endif
