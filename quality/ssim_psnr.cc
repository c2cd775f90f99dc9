#include "quality/ssim_psnr.h"

#include <math.h>
#include <stdlib.h>

#include "quality/ssim_psnr_kernels.h"

ssim_constants ssim_constants_8bit() { return {26634.0, 239708.0}; }

ssim_constants ssim_constants_for_depth(int depth) {
  switch (depth) {
    case 10:
      return {428658.0, 3857925.0};
    case 12:
      return {6868593.0, 61817334.0};
    default:
      return {0.0, 0.0};
  }
}

double psnr_peak_for_depth(int depth) {
  switch (depth) {
    case 10:
      return 1023.0;
    case 12:
      return 4095.0;
    default:
      return 255.0;
  }
}

// Every term inside the two factors of numerator and denominator is an
// integer below 2^53, so each factor is exact in double and only the two
// products and the quotient round. Any version that forms the same two
// factors therefore gets the same bits, whatever the order of its adds.
double block_similarity(uint32_t s, uint32_t r, uint32_t ss, uint32_t rr, uint32_t sr,
                        double c1, double c2) {
  const double ds = s, dr = r, dss = ss, drr = rr, dsr = sr;
  const double s_r2 = 2.0 * ds * dr;
  const double s_s = ds * ds, r_r = dr * dr;
  const double numerator = (s_r2 + c1) * (128.0 * dsr - s_r2 + c2);
  const double denominator = (s_s + r_r + c1) * (64.0 * dss - s_s + 64.0 * drr - r_r + c2);
  return numerator / denominator;
}

// ---- Reference versions: the definitions, window by window ---------------

namespace {

template <typename sample>
double reference_ssim(const sample *a, ptrdiff_t stride_a, const sample *b, ptrdiff_t stride_b,
                      int width, int height, double c1, double c2) {
  double total = 0.0;
  int64_t windows = 0;
  for (int64_t y = 0; y + 8 <= height; y += 4) {
    for (int64_t x = 0; x + 8 <= width; x += 4) {
      uint32_t s = 0, r = 0, ss = 0, rr = 0, sr = 0;
      for (int64_t row = y; row < y + 8; ++row) {
        const sample *pa = a + row * stride_a + x;
        const sample *pb = b + row * stride_b + x;
        for (int col = 0; col < 8; ++col) {
          // Widened first: a 16-bit square does not fit a signed int.
          const uint32_t va = pa[col], vb = pb[col];
          s += va;
          r += vb;
          ss += va * va;
          rr += vb * vb;
          sr += va * vb;
        }
      }
      total += block_similarity(s, r, ss, rr, sr, c1, c2);
      ++windows;
    }
  }
  return total / static_cast<double>(windows);
}

template <typename sample>
uint64_t reference_sse(const sample *a, ptrdiff_t stride_a, const sample *b, ptrdiff_t stride_b,
                       int width, int height) {
  uint64_t total = 0;
  for (int64_t y = 0; y < height; ++y) {
    const sample *pa = a + y * stride_a;
    const sample *pb = b + y * stride_b;
    for (int x = 0; x < width; ++x) {
      const int64_t d = static_cast<int64_t>(pa[x]) - pb[x];
      total += static_cast<uint64_t>(d * d);
    }
  }
  return total;
}

double reference_ssim_8(const uint8_t *a, ptrdiff_t stride_a, const uint8_t *b,
                        ptrdiff_t stride_b, int width, int height, double c1, double c2) {
  return reference_ssim(a, stride_a, b, stride_b, width, height, c1, c2);
}

double reference_ssim_16(const uint16_t *a, ptrdiff_t stride_a, const uint16_t *b,
                         ptrdiff_t stride_b, int width, int height, double c1, double c2) {
  return reference_ssim(a, stride_a, b, stride_b, width, height, c1, c2);
}

uint64_t reference_sse_8(const uint8_t *a, ptrdiff_t stride_a, const uint8_t *b,
                         ptrdiff_t stride_b, int width, int height) {
  return reference_sse(a, stride_a, b, stride_b, width, height);
}

uint64_t reference_sse_16(const uint16_t *a, ptrdiff_t stride_a, const uint16_t *b,
                          ptrdiff_t stride_b, int width, int height) {
  return reference_sse(a, stride_a, b, stride_b, width, height);
}

const ssim_psnr_kernels reference_kernels = {
    "reference", reference_ssim_8, reference_ssim_16, reference_sse_8, reference_sse_16,
};

// ---- The banded driver shared by the vector versions ---------------------

template <typename sample, typename band_sums_fn>
double banded_ssim(const band_kernels *kernels, band_sums_fn band_sums, const sample *a,
                   ptrdiff_t stride_a, const sample *b, ptrdiff_t stride_b, int width,
                   int height, double c1, double c2) {
  const int window_cols = width >= 8 ? (width - 8) / 4 + 1 : 0;
  const int window_rows = height >= 8 ? (height - 8) / 4 + 1 : 0;
  const int64_t windows = static_cast<int64_t>(window_cols) * window_rows;
  double total = 0.0;
  if (windows > 0) {
    // A band holds one block more than a window row has windows: window i
    // takes blocks i and i+1.
    const size_t blocks = static_cast<size_t>(window_cols) + 1;
    uint32_t *storage = static_cast<uint32_t *>(malloc(blocks * 10 * sizeof(uint32_t)));
    if (storage == nullptr)
      return reference_ssim(a, stride_a, b, stride_b, width, height, c1, c2);
    block_sums bands[2];
    for (int i = 0; i < 2; ++i) {
      uint32_t *base = storage + i * 5 * blocks;
      bands[i] = {base, base + blocks, base + 2 * blocks, base + 3 * blocks, base + 4 * blocks};
    }
    band_sums(a, stride_a, b, stride_b, static_cast<int>(blocks), &bands[0]);
    for (int row = 0; row < window_rows; ++row) {
      const ptrdiff_t next = static_cast<ptrdiff_t>(row + 1) * 4;
      block_sums *upper = &bands[row & 1];
      block_sums *lower = &bands[(row + 1) & 1];
      band_sums(a + next * stride_a, stride_a, b + next * stride_b, stride_b,
                static_cast<int>(blocks), lower);
      total = kernels->window_row(upper, lower, window_cols, c1, c2, total);
    }
    free(storage);
  }
  return total / static_cast<double>(windows);
}

}  // namespace

double banded_ssim_8(const band_kernels *kernels, const uint8_t *a, ptrdiff_t stride_a,
                     const uint8_t *b, ptrdiff_t stride_b, int width, int height, double c1,
                     double c2) {
  return banded_ssim(kernels, kernels->sums_8, a, stride_a, b, stride_b, width, height, c1, c2);
}

double banded_ssim_16(const band_kernels *kernels, const uint16_t *a, ptrdiff_t stride_a,
                      const uint16_t *b, ptrdiff_t stride_b, int width, int height, double c1,
                      double c2) {
  return banded_ssim(kernels, kernels->sums_16, a, stride_a, b, stride_b, width, height, c1,
                     c2);
}

// ---- Choice of version -----------------------------------------------------

const ssim_psnr_kernels *reference_ssim_psnr_kernels() { return &reference_kernels; }

bool cpu_has_sse2() { return __builtin_cpu_supports("sse2"); }

bool cpu_has_avx2() { return __builtin_cpu_supports("avx2"); }

const ssim_psnr_kernels *active_ssim_psnr_kernels() {
  static const ssim_psnr_kernels *const chosen = [] {
    if (cpu_has_avx2()) return avx2_ssim_psnr_kernels();
    if (cpu_has_sse2()) return sse2_ssim_psnr_kernels();
    return reference_ssim_psnr_kernels();
  }();
  return chosen;
}

// ---- The measures ------------------------------------------------------------

double plane_ssim(const uint8_t *a, int stride_a, const uint8_t *b, int stride_b, int width,
                  int height) {
  const ssim_constants k = ssim_constants_8bit();
  return active_ssim_psnr_kernels()->ssim_8(a, stride_a, b, stride_b, width, height, k.c1,
                                            k.c2);
}

double plane_ssim_high(const uint16_t *a, int stride_a, const uint16_t *b, int stride_b,
                       int width, int height, int depth) {
  const ssim_constants k = ssim_constants_for_depth(depth);
  return active_ssim_psnr_kernels()->ssim_16(a, stride_a, b, stride_b, width, height, k.c1,
                                             k.c2);
}

uint64_t plane_sse(const uint8_t *a, int stride_a, const uint8_t *b, int stride_b, int width,
                   int height) {
  return active_ssim_psnr_kernels()->sse_8(a, stride_a, b, stride_b, width, height);
}

uint64_t plane_sse_high(const uint16_t *a, int stride_a, const uint16_t *b, int stride_b,
                        int width, int height) {
  return active_ssim_psnr_kernels()->sse_16(a, stride_a, b, stride_b, width, height);
}

double sse_to_psnr(double samples, double peak, double sse) {
  if (sse > 0.0) {
    const double psnr = 10.0 * log10(peak * peak * samples / sse);
    return psnr > PSNR_CAP ? PSNR_CAP : psnr;
  }
  return PSNR_CAP;
}

// ---- Combining -----------------------------------------------------------------

double frame_ssim(double ssim_y, double ssim_u, double ssim_v) {
  return 0.8 * ssim_y + 0.1 * (ssim_u + ssim_v);
}

// The counts are formed in 64 bits so that very large pictures do not
// overflow; for every size that fits 32 bits they are the same numbers.
int64_t luma_sample_count(int width, int height) {
  return static_cast<int64_t>(width) * height;
}

int64_t chroma_sample_count(int width, int height) {
  return static_cast<int64_t>(width) * height / 4;
}

int64_t frame_sample_count(int width, int height) {
  return static_cast<int64_t>(width) * height * 6 / 4;
}

psnr_figures frame_psnr(int width, int height, double peak, uint64_t sse_y, uint64_t sse_u,
                        uint64_t sse_v) {
  const double luma = static_cast<double>(luma_sample_count(width, height));
  const double chroma = static_cast<double>(chroma_sample_count(width, height));
  const double all = static_cast<double>(frame_sample_count(width, height));
  const double total_sse =
      static_cast<double>(sse_y) + static_cast<double>(sse_u) + static_cast<double>(sse_v);
  return {sse_to_psnr(all, peak, total_sse), sse_to_psnr(luma, peak, static_cast<double>(sse_y)),
          sse_to_psnr(chroma, peak, static_cast<double>(sse_u)),
          sse_to_psnr(chroma, peak, static_cast<double>(sse_v))};
}

psnr_figures global_psnr(int frames, int width, int height, double peak, double sse_y,
                         double sse_u, double sse_v) {
  // Quarters of the luma area over the whole run: 6 for the picture, 4 for
  // luma, 1 for each chroma plane.
  const auto samples = [&](double quarters) {
    return static_cast<double>(frames) * width * height * quarters * 0.25;
  };
  return {sse_to_psnr(samples(6), peak, sse_y + sse_u + sse_v), sse_to_psnr(samples(4), peak, sse_y),
          sse_to_psnr(samples(1), peak, sse_u), sse_to_psnr(samples(1), peak, sse_v)};
}

double similarity_score(double average_ssim) { return 100.0 * pow(average_ssim, 8.0); }
