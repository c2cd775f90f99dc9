// Temporal smoothing: static blocks move half-way towards the previous
// picture, which calms flicker and noise where nothing moves.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "libqel6/postproc/post_filters.h"

namespace qel::postproc {

int temporal_sample_limit(int level) { return level <= 0 ? 0 : level / 2 + 2; }

namespace {

struct block_rect {
  int x0, y0, x1, y1;
};

// The part of macroblock (bx, by) inside a plane whose macroblocks are
// 1 << shift samples wide.
block_rect macroblock_rect(const plane_view &p, int bx, int by, int shift) {
  const int size = 1 << shift;
  return {bx * size, by * size, std::min((bx + 1) * size, p.width),
          std::min((by + 1) * size, p.height)};
}

uint32_t rect_sad(const plane_view &cur, const const_plane_view &kept, const block_rect &r) {
  uint32_t sad = 0;
  for (int y = r.y0; y < r.y1; ++y) {
    const uint8_t *a = cur.row(y), *b = kept.row(y);
    for (int x = r.x0; x < r.x1; ++x) sad += static_cast<uint32_t>(std::abs(a[x] - b[x]));
  }
  return sad;
}

void blend_rect(const plane_view &cur, const const_plane_view &kept, const block_rect &r,
                int limit) {
  for (int y = r.y0; y < r.y1; ++y) {
    uint8_t *a = cur.row(y);
    const uint8_t *b = kept.row(y);
    for (int x = r.x0; x < r.x1; ++x) {
      const int d = b[x] - a[x];
      // Division truncates towards zero, that is towards the new value: a
      // still picture settles on what was decoded.
      if (std::abs(d) <= limit) a[x] = static_cast<uint8_t>(a[x] + d / 2);
    }
  }
}

}  // namespace

void smooth_static_blocks(const plane_view cur[3], const const_plane_view kept[3], int level,
                          const block_side_info *info) {
  const int limit = temporal_sample_limit(level);
  if (limit <= 0) return;
  const int cols = (cur[0].width + 15) / 16, rows = (cur[0].height + 15) / 16;
  for (int by = 0; by < rows; ++by) {
    for (int bx = 0; bx < cols; ++bx) {
      block_rect rects[3];
      uint64_t sad = 0, count = 0;
      for (int i = 0; i < 3; ++i) {
        rects[i] = macroblock_rect(cur[i], bx, by, i == 0 ? 4 : 3);
        const block_rect &r = rects[i];
        sad += rect_sad(cur[i], kept[i], r);
        count += static_cast<uint64_t>(r.x1 - r.x0) * static_cast<uint64_t>(r.y1 - r.y0);
      }
      const bool flagged = info && info->unchanged &&
                           info->unchanged[static_cast<ptrdiff_t>(by) * info->stride + bx] != 0;
      // Mean absolute difference at most half the per-sample limit.
      const bool still = 2 * sad <= static_cast<uint64_t>(limit) * count;
      if (!flagged && !still) continue;
      for (int i = 0; i < 3; ++i) blend_rect(cur[i], kept[i], rects[i], limit);
    }
  }
}

}  // namespace qel::postproc
