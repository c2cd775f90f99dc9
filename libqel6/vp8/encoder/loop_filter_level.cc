#include "libqel6/vp8/encoder/loop_filter_level.h"

#include <algorithm>

#include "libqel6/dsp/sad.h"
#include "libqel6/util/level_search.h"

namespace qel::vp8 {

int guess_filter_level(int qindex, bool key_frame) {
  // Roughly what the searches settle on for natural content: nothing at the
  // finest quantizers, then growing with the step; key frames a little less
  // (their intra prediction already smooths).
  int level = (qindex * 5) / 16 - (key_frame ? 4 : 2);
  return std::clamp(level, 0, max_filter_level);
}

namespace {

uint64_t plain_sse(const plane_buffer &a, const plane_buffer &b, int x0, int y0, int width,
                   int height) {
  uint64_t total = 0;
  for (int y = y0; y < y0 + height; ++y) {
    const uint8_t *p = a.row(y), *q = b.row(y);
    uint32_t row = 0;
    for (int x = x0; x < x0 + width; ++x) {
      const int d = p[x] - q[x];
      row += static_cast<uint32_t>(d * d);
    }
    total += row;
  }
  return total;
}

// Whole 16x16 blocks through the block metrics, the right and bottom
// remainders sample by sample.
uint64_t plane_sse(const plane_buffer &a, const plane_buffer &b, int width, int height) {
  const auto sse16 = dsp::block_metrics_for_cpu().sse[dsp::metric_16x16];
  const int whole_w = width & ~15, whole_h = height & ~15;
  uint64_t total = 0;
  for (int y = 0; y < whole_h; y += 16)
    for (int x = 0; x < whole_w; x += 16) total += sse16(a.row(y) + x, a.stride, b.row(y) + x, b.stride);
  total += plain_sse(a, b, whole_w, 0, width - whole_w, whole_h);
  total += plain_sse(a, b, 0, whole_h, width, height - whole_h);
  return total;
}

}  // namespace

uint64_t frame_sse(const frame_buffer &a, const frame_buffer &b) {
  const int cw = (a.width + 1) >> 1, ch = (a.height + 1) >> 1;
  return plane_sse(a.y, b.y, a.width, a.height) + plane_sse(a.u, b.u, cw, ch) +
         plane_sse(a.v, b.v, cw, ch);
}

void compute_filter_params(const frame_header &header, const macroblock_info *mbs,
                           const uint8_t *has_coeffs, int count, std::vector<mb_filter_params> *out) {
  out->resize(count);
  for (int i = 0; i < count; ++i) (*out)[i] = filter_params_for(header, mbs[i], has_coeffs[i] != 0);
}

int search_filter_level(frame_header *header, const macroblock_info *mbs, const uint8_t *has_coeffs,
                        const frame_buffer &unfiltered, const frame_buffer &source,
                        frame_buffer *scratch, int guess, int trials) {
  const int saved = header->filter_level;
  const int count = unfiltered.mb_rows * unfiltered.mb_cols;
  std::vector<mb_filter_params> params;
  const int best = least_error_level(guess, max_filter_level, 8, trials, [&](int level) {
    if (level == 0) return frame_sse(unfiltered, source);
    header->filter_level = static_cast<uint8_t>(level);
    compute_filter_params(*header, mbs, has_coeffs, count, &params);
    copy_frame(unfiltered, scratch);
    loop_filter_frame(*header, params.data(), scratch);
    return frame_sse(*scratch, source);
  });
  header->filter_level = static_cast<uint8_t>(saved);
  return best;
}

}  // namespace qel::vp8
