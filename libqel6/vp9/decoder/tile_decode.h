// Decoding the tile data of a frame: the tiles, their partition trees, each
// block's mode info, residual tokens and reconstruction.
//
// The frame's mode-info grid holds one block_info per 8x8 luma area, a copy
// of the record of the block covering it. The entropy contexts above the
// current block row are frame wide (cleared at the start of the frame:
// tiles see the rows of the tile row above), those to the left the tile's
// own (cleared at the start of each superblock row).
#ifndef QEL_VP9_DECODER_TILE_DECODE_H
#define QEL_VP9_DECODER_TILE_DECODE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/qel_codec.h"
#include "libqel6/dsp/vp9_dsp.h"
#include "libqel6/util/bool_decoder.h"
#include "libqel6/util/worker_pool.h"
#include "libqel6/vp9/common/block_info.h"
#include "libqel6/vp9/common/entropy_edges.h"
#include "libqel6/vp9/common/frame_buffer.h"
#include "libqel6/vp9/common/frame_header.h"
#include "libqel6/vp9/common/inter_predict.h"
#include "libqel6/vp9/common/loop_filter.h"
#include "libqel6/vp9/common/probability_context.h"

namespace qel::vp9 {

// What a frame's blocks are decoded with and into.
struct frame_decode {
  const frame_header *h = nullptr;
  const compressed_header *ch = nullptr;
  frame_buffer *frame = nullptr;
  // The references of last, golden and altref (inter frames).
  const frame_buffer *refs[refs_per_frame] = {};
  scale_factors scales[refs_per_frame];
  int mi_cols = 0;
  int mi_rows = 0;
  std::vector<block_info> *grid = nullptr;  // mi_rows x mi_cols
  // Segment ids by mode-info position: the previous frame's map (what
  // temporal prediction and frames that do not update the map read) and
  // this frame's.
  const std::vector<uint8_t> *previous_segments = nullptr;
  std::vector<uint8_t> *segments = nullptr;
  // Dequantisation factors by segment: [segment][plane > 0][0 dc, 1 ac].
  int32_t dequant[max_segments][2][2] = {};
  bool count_symbols = false;  // the frame adapts its probabilities afterwards
  // The previous frame's grid when its vectors may be used, else null.
  const block_info *previous_grid = nullptr;
  compound_references compound;
  const dsp::Vp9Dsp *dsp = nullptr;

  // Above contexts, frame wide (the bitstream writer keeps the same).
  above_edges above;
};

// Decodes the tiles in `size` bytes at `data` (what follows the compressed
// header) into fd->frame and fd->grid, and their symbol counts into
// *counts when fd->count_symbols; with `filter` (a plan for fd->frame and
// fd->grid), the frame comes out loop filtered. On one thread each
// superblock row is filtered as soon as the row below it is decoded; with
// a pool of several threads, tile columns are decoded in parallel (each
// column's tile rows in order) and the frame filtered on all threads
// afterwards. The result is the same.
qel_codec_err_t decode_tiles(frame_decode *fd, const uint8_t *data, size_t size,
                             worker_pool *pool, frame_counts *counts,
                             const loop_filter_plan *filter, std::string *detail);

// ---- Stages used by decode_tiles -------------------------------------------------

// One tile's position and its left contexts.
struct tile_context {
  bool_decoder d;
  int mi_row_start = 0, mi_row_end = 0;
  int mi_col_start = 0, mi_col_end = 0;
  left_edges left;
  inter_scratch scratch;
  frame_counts *counts = nullptr;  // where the tile counts its symbols; null: not counted
  // Where a block that the format forbids is described (the tile then
  // stops).
  std::string *detail = nullptr;
  // One transform block's coefficients, all zero between blocks: the
  // inverse transform clears the positions the token reader wrote, so no
  // block pays for clearing the whole 32x32 area.
  alignas(32) int32_t coeffs[32 * 32] = {};
};

// Where a block is: its position, size and neighbours (null when not
// available: above at the frame's top, left at the tile's left edge).
struct block_position {
  int mi_row = 0, mi_col = 0;
  int size = block_8x8;
  int bw = 1, bh = 1;  // in mode-info units, at least 1
  const block_info *above = nullptr;
  const block_info *left = nullptr;
};

// Reads the mode info of a block of a key frame or an intra-only frame.
void read_intra_frame_mode_info(const frame_decode &fd, tile_context *t, const block_position &p,
                                block_info *b);

// Reads the mode info of a block of an inter frame. False, with *t->detail
// set, for a block the format forbids: an inter block below 8x8 in a
// segment with the skip feature, or a vector outside the range references
// may be addressed with.
bool read_inter_frame_mode_info(const frame_decode &fd, tile_context *t, const block_position &p,
                                block_info *b);

// Reads the residual of one transform block into coeffs (raster order,
// dequantised; the caller keeps coeffs zero between blocks). Returns the end
// of block: the number of scan positions read (0: no coefficients).
int read_coefficients(const frame_decode &fd, tile_context *t, const block_info &b, int plane,
                      int tx_size, int tx_type, int ctx, int32_t *coeffs);

}  // namespace qel::vp9

#endif  // QEL_VP9_DECODER_TILE_DECODE_H
