// The filters of the post-processor, one plane (or one picture) at a time.
// Internal to the post-processor and its tests; post_processing.h explains
// what each filter does and why.
//
// Every filter touches only the width x height samples of its planes,
// whatever the pitch (which may be negative), for any size from 1x1 up.
#ifndef QEL_POSTPROC_POST_FILTERS_H
#define QEL_POSTPROC_POST_FILTERS_H

#include <cstddef>
#include <cstdint>

#include "libqel6/postproc/post_processing.h"

namespace qel::postproc {

struct plane_view {
  uint8_t *data;  // first sample of the top row
  ptrdiff_t pitch;
  int width, height;
  uint8_t *row(int y) const { return data + static_cast<ptrdiff_t>(y) * pitch; }
};

struct const_plane_view {
  const uint8_t *data;
  ptrdiff_t pitch;
  int width, height;
  const uint8_t *row(int y) const { return data + static_cast<ptrdiff_t>(y) * pitch; }
};

inline const_plane_view as_const(const plane_view &p) {
  return {p.data, p.pitch, p.width, p.height};
}

// Finds the macroblock facts of a plane's samples. `mb_shift` is log2 of a
// macroblock's size in the plane's samples: 4 for luma, 3 for 4:2:0 chroma.
struct block_map {
  const block_side_info *info;  // null: nothing known
  int mb_shift;

  // Quantizer index of the macroblock holding sample (x, y), capped at
  // max_quantizer_index; -1 when unknown.
  int quantizer_at(int x, int y) const {
    if (!info || !info->quantizer) return -1;
    const int q =
        info->quantizer[static_cast<ptrdiff_t>(y >> mb_shift) * info->stride + (x >> mb_shift)];
    return q > max_quantizer_index ? max_quantizer_index : q;
  }
};

// The quantizer assumed when the decoder gives none: a middling one, for
// which the deblocking step limit is twice the level.
inline constexpr int assumed_quantizer = 56;

// Largest step across a block edge that deblocking takes for an artefact;
// `quantizer` -1 when unknown.
int deblock_step_limit(int level, int quantizer);
// Largest difference to a neighbour that de-ringing still smooths.
int dering_threshold(int level, int quantizer);
// Largest per-sample change temporal smoothing blends; 0 at level 0.
int temporal_sample_limit(int level);

// Deblocks the edges of a `grid` x `grid` block grid (4 or 8) in place.
void deblock_plane(const plane_view &plane, int level, int grid, const block_map &map);

// Writes every sample of `dst` (same size as `src`, not overlapping it):
// de-ringed in 8x8 blocks that hold a strong edge, copied elsewhere.
void dering_plane(const const_plane_view &src, const plane_view &dst, int level,
                  const block_map &map);

// Blends the static 16x16 blocks of `cur` (Y, U, V) with `kept`, the
// previous picture of the same size, in place.
void smooth_static_blocks(const plane_view cur[3], const const_plane_view kept[3], int level,
                          const block_side_info *info);

// Adds noise in -level..level to every sample, clamped to 0..255. The value
// at (x, y) depends only on seed, frame_index, x and y.
void add_noise(const plane_view &plane, int level, uint32_t seed, uint32_t frame_index);
// The noise value add_noise uses at (x, y), before clamping.
int noise_at(int level, uint32_t seed, uint32_t frame_index, int x, int y);

}  // namespace qel::postproc

#endif  // QEL_POSTPROC_POST_FILTERS_H
