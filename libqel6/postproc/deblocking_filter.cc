// Deblocking of decoded pictures: smooths small steps on the block grid,
// keeps large ones.
#include <cstdlib>

#include "libqel6/postproc/post_filters.h"
#include "libqel6/postproc/sample_math.h"

namespace qel::postproc {

int deblock_step_limit(int level, int quantizer) {
  if (quantizer < 0) quantizer = assumed_quantizer;
  return (level * (quantizer + 8) + 16) / 32;
}

namespace {

// Filters one line of samples across an edge. `q0` is the first sample
// after the edge, `step` the distance between neighbours along the line,
// `reach` how many samples each side a ramp may change, `after` how many
// samples of the line lie at and after q0 (at least 1). The caller
// guarantees reach + 1 samples before the edge.
void filter_line(uint8_t *q0, ptrdiff_t step, int reach, int after, int limit) {
  auto at = [&](int i) -> int { return q0[i * step]; };  // at(-1) is p0
  const int p0 = at(-1);
  const int d = at(0) - p0;
  if (d == 0 || std::abs(d) > limit || after < 2) return;

  if (after >= reach + 1) {
    const int flat = limit / 4;
    bool both_flat = true;
    for (int i = 0; i < reach && both_flat; ++i) {
      both_flat = std::abs(at(-1 - i) - at(-2 - i)) <= flat && std::abs(at(i) - at(i + 1)) <= flat;
    }
    if (both_flat) {
      // Spread the step as a straight ramp from the last unchanged sample on
      // one side to the first unchanged one on the other: 2 * reach changed
      // samples between them make 2 * reach + 1 equal rises.
      const int intervals = 2 * reach + 1;
      for (int k = 0; k < reach; ++k) {
        const int c = div_round(d * (reach - k), intervals);
        q0[(-1 - k) * step] = clamp_sample(at(-1 - k) + c);
        q0[k * step] = clamp_sample(at(k) - c);
      }
      return;
    }
  }

  // Not flat: a step that stands out from its neighbours is halved; one
  // within a steep slope or texture is left alone.
  const int half = limit / 2;
  if (std::abs(at(-2) - p0) <= half && std::abs(at(1) - at(0)) <= half) {
    const int c = div_round(d, 4);
    q0[-step] = clamp_sample(p0 + c);
    q0[0] = clamp_sample(at(0) - c);
  }
}

// Both sides of an edge count; a coarse side makes the seam more likely an
// artefact, a fine side less, so the two are averaged.
int edge_quantizer(int q_before, int q_after) {
  if (q_before < 0 || q_after < 0) return -1;
  return (q_before + q_after + 1) / 2;
}

}  // namespace

void deblock_plane(const plane_view &plane, int level, int grid, const block_map &map) {
  if (level <= 0) return;
  const int reach = grid >= 8 ? 3 : 2;
  const int w = plane.width, h = plane.height;

  // Vertical edges: filter along each row.
  for (int y = 0; y < h; ++y) {
    uint8_t *row = plane.row(y);
    for (int x = grid; x < w; x += grid) {
      const int q = edge_quantizer(map.quantizer_at(x - 1, y), map.quantizer_at(x, y));
      filter_line(row + x, 1, reach, w - x, deblock_step_limit(level, q));
    }
  }
  // Horizontal edges: filter down each column, on the result of the first pass.
  for (int y = grid; y < h; y += grid) {
    uint8_t *row = plane.row(y);
    for (int x = 0; x < w; ++x) {
      const int q = edge_quantizer(map.quantizer_at(x, y - 1), map.quantizer_at(x, y));
      filter_line(row + x, plane.pitch, reach, h - y, deblock_step_limit(level, q));
    }
  }
}

}  // namespace qel::postproc
