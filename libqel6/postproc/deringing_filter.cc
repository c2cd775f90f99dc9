// De-ringing: a thresholded 3x3 smoothing inside blocks that hold a strong
// edge.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "libqel6/postproc/post_filters.h"
#include "libqel6/postproc/sample_math.h"

namespace qel::postproc {

int dering_threshold(int level, int quantizer) { return deblock_step_limit(level, quantizer) / 2; }

namespace {

constexpr int block_size = 8;

// A block must span this much (largest minus smallest sample) before its
// small variations count as ringing rather than texture.
int strong_edge_range(int threshold) { return 4 * threshold + 32; }

int block_range(const const_plane_view &src, int x0, int y0, int x1, int y1) {
  int lo = 255, hi = 0;
  for (int y = y0; y < y1; ++y) {
    const uint8_t *row = src.row(y);
    for (int x = x0; x < x1; ++x) {
      lo = std::min<int>(lo, row[x]);
      hi = std::max<int>(hi, row[x]);
    }
  }
  return hi - lo;
}

void smooth_block(const const_plane_view &src, const plane_view &dst, int x0, int y0, int x1,
                  int y1, int threshold) {
  const int last_x = src.width - 1, last_y = src.height - 1;
  for (int y = y0; y < y1; ++y) {
    // Rows and columns beyond the picture repeat its border.
    const uint8_t *rows[3] = {src.row(std::max(y - 1, 0)), src.row(y),
                              src.row(std::min(y + 1, last_y))};
    uint8_t *out = dst.row(y);
    for (int x = x0; x < x1; ++x) {
      const int cols[3] = {std::max(x - 1, 0), x, std::min(x + 1, last_x)};
      const int c = rows[1][x];
      // Half the sample plus a sixteenth of each neighbour; a neighbour
      // beyond the threshold (across an edge) stands in as the sample
      // itself, so the edge does not bleed.
      int delta = 0;
      for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
          const int n = rows[r][cols[k]] - c;
          if (std::abs(n) <= threshold) delta += n;
        }
      }
      out[x] = clamp_sample(c + div_round(delta, 16));
    }
  }
}

}  // namespace

void dering_plane(const const_plane_view &src, const plane_view &dst, int level,
                  const block_map &map) {
  for (int y = 0; y < src.height; ++y)
    std::memcpy(dst.row(y), src.row(y), static_cast<size_t>(src.width));
  if (level <= 0) return;

  for (int y0 = 0; y0 < src.height; y0 += block_size) {
    const int y1 = std::min(y0 + block_size, src.height);
    for (int x0 = 0; x0 < src.width; x0 += block_size) {
      const int x1 = std::min(x0 + block_size, src.width);
      const int threshold = dering_threshold(level, map.quantizer_at(x0, y0));
      if (threshold <= 0) continue;
      if (block_range(src, x0, y0, x1, y1) < strong_edge_range(threshold)) continue;
      smooth_block(src, dst, x0, y0, x1, y1, threshold);
    }
  }
}

}  // namespace qel::postproc
