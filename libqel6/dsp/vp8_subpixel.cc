// Sub-pixel interpolation of VP8 inter prediction: six-tap and bilinear
// filters for the four block sizes, applied horizontally then vertically.
#include <cstring>

#include "libqel6/dsp/vp8_dsp.h"
#include "libqel6/dsp/vp8_dsp_init.h"
#include "libqel6/dsp/vp8_subpixel_filters.h"

namespace qel::dsp {

static inline uint8_t clamp_pixel(int v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

static void copy_block(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int w,
                       int h) {
  for (int y = 0; y < h; ++y) std::memcpy(dst + y * dst_stride, src + y * src_stride, w);
}

// One 1-D pass: out(x, y) = clamp((sum_t taps[t] * in(x, y) at (t - 2) steps + 64) >> 7).
// Taps that are zero are skipped, which changes nothing in the result.
static void filter_pass(const uint8_t *src, int src_stride, int step, const int16_t taps[6],
                        uint8_t *dst, int dst_stride, int w, int h) {
  for (int y = 0; y < h; ++y) {
    const uint8_t *s = src + y * src_stride;
    uint8_t *d = dst + y * dst_stride;
    for (int x = 0; x < w; ++x) {
      int sum = 0;
      for (int t = 0; t < 6; ++t) {
        if (taps[t]) sum += taps[t] * s[x + (t - 2) * step];
      }
      d[x] = clamp_pixel((sum + 64) >> 7);
    }
  }
}

// Both predictors share the two-pass order; they differ in their taps and
// so in how many rows above (`before`) and below (`after`) the block the
// horizontal pass must produce for the vertical one.
static void predict_two_pass(const int16_t (*filters)[6], int before, int after,
                             const uint8_t *src, int src_stride, int mx, int my, uint8_t *dst,
                             int dst_stride, int w, int h) {
  if (mx == 0 && my == 0) {
    copy_block(src, src_stride, dst, dst_stride, w, h);
  } else if (my == 0) {
    filter_pass(src, src_stride, 1, filters[mx], dst, dst_stride, w, h);
  } else if (mx == 0) {
    filter_pass(src, src_stride, src_stride, filters[my], dst, dst_stride, w, h);
  } else {
    uint8_t tmp[(16 + 5) * 16];
    const int rows = h + before + after;
    filter_pass(src - before * src_stride, src_stride, 1, filters[mx], tmp, w, w, rows);
    filter_pass(tmp + before * w, w, w, filters[my], dst, dst_stride, w, h);
  }
}

template <int W, int H>
static void sixtap_reference(const uint8_t *src, int src_stride, int mx, int my, uint8_t *dst,
                             int dst_stride) {
  predict_two_pass(kVp8SixtapFilters, 2, 3, src, src_stride, mx, my, dst, dst_stride, W, H);
}

template <int W, int H>
static void bilinear_reference(const uint8_t *src, int src_stride, int mx, int my, uint8_t *dst,
                               int dst_stride) {
  predict_two_pass(kVp8BilinearFilters, 0, 1, src, src_stride, mx, my, dst, dst_stride, W, H);
}

static void sixtap_uv8x8_reference(const uint8_t *src_u, const uint8_t *src_v, int src_stride,
                                   int mx, int my, uint8_t *dst_u, uint8_t *dst_v,
                                   int dst_stride) {
  sixtap_reference<8, 8>(src_u, src_stride, mx, my, dst_u, dst_stride);
  sixtap_reference<8, 8>(src_v, src_stride, mx, my, dst_v, dst_stride);
}

static void sixtap_h16_reference(const uint8_t *src, int src_stride, int mx, uint8_t *dst,
                                 int dst_stride, int rows) {
  filter_pass(src, src_stride, 1, kVp8SixtapFilters[mx], dst, dst_stride, 16, rows);
}

static void sixtap_v16_reference(const uint8_t *src, int src_stride, int my, uint8_t *dst,
                                 int dst_stride, int rows) {
  filter_pass(src, src_stride, src_stride, kVp8SixtapFilters[my], dst, dst_stride, 16, rows);
}

static void sixtap_v16_sads_reference(const uint8_t *src, int src_stride, const int *my,
                                      const int *which, int count, const uint8_t *block,
                                      int block_stride, uint32_t *sads) {
  for (int k = 0; k < count; ++k) {
    const int rows = which[k] & 2 ? 17 : 16;
    uint8_t pass[17 * 16];
    filter_pass(src, src_stride, src_stride, kVp8SixtapFilters[my[k]], pass, 16, 16, rows);
    for (int s = 0; s < 2; ++s) {
      if (!(which[k] >> s & 1)) continue;
      uint32_t total = 0;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          const int d = block[y * block_stride + x] - pass[(y + s) * 16 + x];
          total += static_cast<uint32_t>(d < 0 ? -d : d);
        }
      sads[2 * k + s] = total;
    }
  }
}

void vp8_subpixel_init_reference(Vp8Dsp &dsp) {
  dsp.sixtap_h16 = sixtap_h16_reference;
  dsp.sixtap_v16 = sixtap_v16_reference;
  dsp.sixtap_v16_sads = sixtap_v16_sads_reference;
  dsp.sixtap_uv8x8 = sixtap_uv8x8_reference;
  dsp.sixtap[kVp8Block16x16] = sixtap_reference<16, 16>;
  dsp.sixtap[kVp8Block8x8] = sixtap_reference<8, 8>;
  dsp.sixtap[kVp8Block8x4] = sixtap_reference<8, 4>;
  dsp.sixtap[kVp8Block4x4] = sixtap_reference<4, 4>;
  dsp.bilinear[kVp8Block16x16] = bilinear_reference<16, 16>;
  dsp.bilinear[kVp8Block8x8] = bilinear_reference<8, 8>;
  dsp.bilinear[kVp8Block8x4] = bilinear_reference<8, 4>;
  dsp.bilinear[kVp8Block4x4] = bilinear_reference<4, 4>;
}

}  // namespace qel::dsp
