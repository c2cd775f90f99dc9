#include "libqel6/vp9/encoder/motion_search.h"

#include <algorithm>
#include <cstdlib>

#include "libqel6/dsp/sad.h"
#include "libqel6/vp9/common/mv_prediction.h"
#include "libqel6/vp9/common/tables.h"

namespace qel::vp9 {

namespace {

// The SAD of the source block at x, y against the reference displaced by
// whole samples dx, dy, the reference's edges repeated outside it.
int full_sample_sad(const plane_buffer &src, const plane_buffer &ref, int x, int y, int n, int dx,
                    int dy) {
  const int rx = x + dx, ry = y + dy;
  if (rx >= 0 && ry >= 0 && rx + n <= ref.width && ry + n <= ref.height)
    return static_cast<int>(dsp::block_metrics_for_cpu().vp9_sad[dsp::vp9_metric_index(n, n)](
        src.row<uint8_t>(y) + x, static_cast<int>(src.stride), ref.row<uint8_t>(ry) + rx,
        static_cast<int>(ref.stride)));
  int sad = 0;
  for (int r = 0; r < n; ++r) {
    const uint8_t *ps = src.row<uint8_t>(y + r) + x;
    const uint8_t *pr = ref.row<uint8_t>(std::clamp(ry + r, 0, ref.height - 1));
    for (int c = 0; c < n; ++c) sad += std::abs(ps[c] - pr[std::clamp(rx + c, 0, ref.width - 1)]);
  }
  return sad;
}

}  // namespace

int block_sad(const plane_buffer &a, const plane_buffer &b, int x, int y, int w, int h) {
  const int index = dsp::vp9_metric_index(w, h);
  if (index >= 0)
    return static_cast<int>(dsp::block_metrics_for_cpu().vp9_sad[index](
        a.row<uint8_t>(y) + x, static_cast<int>(a.stride), b.row<uint8_t>(y) + x, static_cast<int>(b.stride)));
  int sad = 0;
  for (int r = 0; r < h; ++r) {
    const uint8_t *pa = a.row<uint8_t>(y + r) + x;
    const uint8_t *pb = b.row<uint8_t>(y + r) + x;
    for (int c = 0; c < w; ++c) sad += std::abs(pa[c] - pb[c]);
  }
  return sad;
}

void predict_block_inter(frame_work &w, const block_info &b, int mi_row, int mi_col, int plane_count) {
  inter_block_position pos{mi_row, mi_col, w.mi_rows, w.mi_cols};
  const int r = b.ref_frame[0] - last_frame;
  const frame_buffer *refs[2] = {w.refs[r], nullptr};
  const scale_factors *scales[2] = {&w.scales[r], nullptr};
  predict_inter(encoder_dsp(), b, pos, refs, scales, w.picture.get(), w.scratch, plane_count);
}

int inter_sad(frame_work &w, block_info *b, motion_vector v, int mi_row, int mi_col) {
  for (auto &q : b->mv) q[0] = v;
  predict_block_inter(w, *b, mi_row, mi_col, 1);
  const int n = 8 * num_8x8_blocks_wide_lookup[b->size];
  return block_sad(w.s->source.planes[0], w.picture->planes[0], mi_col * 8, mi_row * 8, n, n);
}

motion_vector search_motion(frame_work &w, block_info *b, int mi_row, int mi_col, int ref,
                            motion_vector nearest, motion_vector near, int *sad) {
  const bool allow_hp = w.h.allow_high_precision_mv;
  // Whole samples: the best start point, then a shrinking cross.
  const plane_buffer &src = w.s->source.planes[0], &ref_plane = w.refs[ref - last_frame]->planes[0];
  const int n = 8 * num_8x8_blocks_wide_lookup[b->size], x = mi_col * 8, y = mi_row * 8;
  auto whole = [](int v) { return (v + (v >= 0 ? 4 : -4)) / 8; };
  const int starts[3][2] = {{0, 0}, {whole(nearest.col), whole(nearest.row)}, {whole(near.col), whole(near.row)}};
  int best_dx = 0, best_dy = 0, best_sad = full_sample_sad(src, ref_plane, x, y, n, 0, 0);
  for (const auto &st : starts) {
    const int sad = full_sample_sad(src, ref_plane, x, y, n, st[0], st[1]);
    if (sad < best_sad) {
      best_sad = sad;
      best_dx = st[0];
      best_dy = st[1];
    }
  }
  const int cx = best_dx, cy = best_dy, range = w.speed.search_range;
  for (int stepsize = std::min(16, range); stepsize >= 1; stepsize >>= 1) {
    bool moved = true;
    for (int rounds = 0; moved && rounds < 8; ++rounds) {
      moved = false;
      static const int dirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
      const int ox = best_dx, oy = best_dy;
      for (const auto &d : dirs) {
        const int dx = ox + d[0] * stepsize, dy = oy + d[1] * stepsize;
        if (std::abs(dx - cx) > range || std::abs(dy - cy) > range) continue;
        const int sad = full_sample_sad(src, ref_plane, x, y, n, dx, dy);
        if (sad < best_sad) {
          best_sad = sad;
          best_dx = dx;
          best_dy = dy;
          moved = true;
        }
      }
    }
  }
  // Half, then quarter samples around the best whole-sample vector, and
  // eighths where the frame and the candidate new vectors are coded
  // against allow them.
  motion_vector best{static_cast<int16_t>(best_dy * 8), static_cast<int16_t>(best_dx * 8)};
  best_sad = inter_sad(w, b, best, mi_row, mi_col);
  const int finest = std::max(allow_hp && use_mv_hp(nearest) ? 1 : 2, w.speed.finest_subpel);
  for (int frac = 4; frac >= finest; frac >>= 1) {
    const motion_vector centre = best;
    for (int dr = -1; dr <= 1; ++dr)
      for (int dc = -1; dc <= 1; ++dc) {
        if (!dr && !dc) continue;
        const motion_vector v{static_cast<int16_t>(centre.row + dr * frac), static_cast<int16_t>(centre.col + dc * frac)};
        const int sad = inter_sad(w, b, v, mi_row, mi_col);
        if (sad < best_sad) {
          best_sad = sad;
          best = v;
        }
      }
  }
  *sad = best_sad;
  return best;
}

}  // namespace qel::vp9
