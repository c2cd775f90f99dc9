// Trials of a block's area: the state a try changes (reconstructed
// samples, quantised levels, mode info, block records) saved before it and
// put back when another try wins.
#ifndef QEL_VP9_ENCODER_BLOCK_AREA_H
#define QEL_VP9_ENCODER_BLOCK_AREA_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "libqel6/vp9/encoder/frame_work.h"

namespace qel::vp9 {

// What a trial of a block's area changes: the reconstructed samples, the
// levels and their token contexts, the mode info and the block records
// after `blocks`.
struct area_state {
  std::vector<uint8_t> samples[3];
  std::vector<int32_t> levels[3];
  std::vector<uint8_t> nonzero[3];
  std::vector<block_info> grid;
  std::vector<const block_info *> mi;
  std::vector<block_info> blocks;
  size_t block_count = 0;
};

struct area_rect {
  int x0[3], y0[3], w[3], h[3];
  int mi_row, mi_col, mi_w, mi_h;
};

// The area of bsize at mi_row, mi_col: its samples in each plane (the
// whole block, also past the frame's edge) and its mode-info units inside
// the frame.
area_rect rect_of(const frame_work &w, int mi_row, int mi_col, int bsize);

// Saves the area's state and the block records from first_block on.
void save_area(const frame_work &w, const area_rect &r, size_t first_block, area_state *st);

// Enters a decided block (a record in w.blocks) into the frame's mode
// info, over its area inside the frame.
void record_block(frame_work &w, const block_info *b, int mi_row, int mi_col);

// Puts a saved state back. Block records return to the same places, so the
// mode info's pointers to them hold again.
void restore_area(frame_work &w, const area_rect &r, const area_state &st);

}  // namespace qel::vp9

#endif  // QEL_VP9_ENCODER_BLOCK_AREA_H
