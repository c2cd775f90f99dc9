// VP9 inter prediction: separable 8-tap interpolation at sixteenth-sample
// positions with per-sample steps (16 for an unscaled reference), and the
// rounding average of compound prediction.
#include <algorithm>

#include "libqel6/dsp/vp9_convolve_core.h"
#include "libqel6/dsp/vp9_dsp.h"
#include "libqel6/dsp/vp9_dsp_init.h"

namespace qel::dsp {
namespace {

template <typename Pixel>
inline Pixel filter_clip(int sum, int max) {
  return static_cast<Pixel>(std::clamp((sum + 64) >> 7, 0, max));
}

template <typename Pixel, bool kAvg>
void convolve(const Pixel *src, ptrdiff_t src_stride, Pixel *dst, ptrdiff_t dst_stride, int filter,
              int x_q4, int x_step_q4, int y_q4, int y_step_q4, int w, int h, int bd) {
  const int max = (1 << bd) - 1;
  const int16_t(*kernels)[8] = kVp9SubpelFilters[filter];
  // A pass whose positions are all whole samples applies the identity
  // kernel: it copies, reading no samples beside the block.
  const bool x_whole = x_q4 == 0 && x_step_q4 == 16, y_whole = y_q4 == 0 && y_step_q4 == 16;
  const int above = y_whole ? 0 : 3;
  const int rows = y_whole ? h : vp9_convolve_rows(y_q4, y_step_q4, h);
  Pixel tmp[kVp9ConvolveTmpRows * kVp9MaxBlockSide];

  // Horizontal pass over reference rows -above .. rows - above - 1.
  const Pixel *s = src - above * src_stride;
  for (int r = 0; r < rows; ++r, s += src_stride) {
    for (int c = 0; c < w; ++c) {
      if (x_whole) {
        tmp[r * kVp9MaxBlockSide + c] = s[c];
        continue;
      }
      const int pos = x_q4 + c * x_step_q4;
      const Pixel *p = s + (pos >> 4) - 3;
      const int16_t *k = kernels[pos & 15];
      int sum = 0;
      for (int t = 0; t < 8; ++t) sum += k[t] * p[t];
      tmp[r * kVp9MaxBlockSide + c] = filter_clip<Pixel>(sum, max);
    }
  }
  // Vertical pass over the intermediate rows.
  for (int r = 0; r < h; ++r) {
    const int pos = y_q4 + r * y_step_q4;
    const Pixel *p = tmp + (pos >> 4) * kVp9MaxBlockSide;
    const int16_t *k = kernels[pos & 15];
    Pixel *d = dst + r * dst_stride;
    for (int c = 0; c < w; ++c) {
      Pixel v = tmp[r * kVp9MaxBlockSide + c];
      if (!y_whole) {
        int sum = 0;
        for (int t = 0; t < 8; ++t) sum += k[t] * p[t * kVp9MaxBlockSide + c];
        v = filter_clip<Pixel>(sum, max);
      }
      d[c] = kAvg ? static_cast<Pixel>((d[c] + v + 1) >> 1) : v;
    }
  }
}

template <typename Pixel>
void fill(Vp9DspTable<Pixel> &t) {
  t.convolve[kVp9ConvolvePut] = convolve<Pixel, false>;
  t.convolve[kVp9ConvolveAvg] = convolve<Pixel, true>;
}

}  // namespace

void vp9_convolve_init_reference(Vp9Dsp &dsp) {
  fill(dsp.low);
  fill(dsp.high);
}

}  // namespace qel::dsp
