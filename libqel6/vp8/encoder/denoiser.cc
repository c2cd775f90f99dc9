#include "libqel6/vp8/encoder/denoiser.h"

#include <cstdlib>

#include "libqel6/dsp/sad.h"

namespace qel::vp8 {

namespace {

struct denoise_params {
  int threshold;  // the largest difference taken for noise
  int weight;     // of the previous picture, in 1/16
};

denoise_params params_for(int strength) { return {2 + 2 * strength, 4 + strength}; }

void filter_block(uint8_t *cur, int cur_stride, const uint8_t *prev, int prev_stride, int size,
                  const denoise_params &p) {
  for (int y = 0; y < size; ++y) {
    uint8_t *c = cur + y * cur_stride;
    const uint8_t *q = prev + y * prev_stride;
    for (int x = 0; x < size; ++x) {
      const int d = q[x] - c[x];
      if (std::abs(d) <= p.threshold) c[x] = static_cast<uint8_t>(c[x] + ((d * p.weight + 8) >> 4));
    }
  }
}

}  // namespace

bool denoiser_configure(denoiser *d, int strength, int width, int height) {
  if (strength == d->strength) return true;
  d->strength = strength;
  d->have_previous = false;
  if (strength > 0 && !d->previous.y.storage && !allocate_frame(&d->previous, width, height)) {
    d->strength = 0;
    return false;
  }
  return true;
}

void denoiser_reset(denoiser *d) { d->have_previous = false; }

void denoise_picture(denoiser *d, frame_buffer *picture) {
  if (d->strength <= 0) return;
  if (d->have_previous) {
    const denoise_params p = params_for(d->strength);
    const dsp::block_metrics &metrics = dsp::block_metrics_for_cpu();
    frame_buffer &prev = d->previous;
    for (int row = 0; row < picture->mb_rows; ++row)
      for (int col = 0; col < picture->mb_cols; ++col) {
        uint8_t *y = picture->y.row(row * 16) + col * 16;
        uint8_t *u = picture->u.row(row * 8) + col * 8;
        uint8_t *v = picture->v.row(row * 8) + col * 8;
        const uint8_t *py = prev.y.row(row * 16) + col * 16;
        const uint8_t *pu = prev.u.row(row * 8) + col * 8;
        const uint8_t *pv = prev.v.row(row * 8) + col * 8;
        const uint32_t sad = metrics.sad[dsp::metric_16x16](y, picture->y.stride, py, prev.y.stride) +
                             metrics.sad[dsp::metric_8x8](u, picture->u.stride, pu, prev.u.stride) +
                             metrics.sad[dsp::metric_8x8](v, picture->v.stride, pv, prev.v.stride);
        // 384 samples; noise averages well under the threshold per sample.
        if (sad * 2 > static_cast<uint32_t>(p.threshold) * 384) continue;
        filter_block(y, picture->y.stride, py, prev.y.stride, 16, p);
        filter_block(u, picture->u.stride, pu, prev.u.stride, 8, p);
        filter_block(v, picture->v.stride, pv, prev.v.stride, 8, p);
      }
  }
  copy_frame(*picture, &d->previous);
  d->have_previous = true;
}

}  // namespace qel::vp8
