// The caller's active map over the frame's 16x16 blocks and what it makes
// of each frame.
//
// Inactive blocks are coded as skipped copies of the last frame through
// the frame's segmentation: their segment has the skip feature (no
// residual, a zero vector) and names the last frame as its reference, so
// nothing but the segment id is coded for them, and their blocks are 8x8
// or larger, as the skip feature requires. Their segment and that of the
// blocks right of and below them (whose filtering covers the edges they
// share) have the loop filter off, and intra blocks take no filter delta
// while that lasts, so a decoder shows exactly the samples it had. Key
// frames code every block.
//
// With cyclic refresh (adaptive quantisation) each inter frame codes a
// tenth of the active blocks, the next ones in raster order after those of
// the frame before, in a segment of its own at a finer quantizer, so that
// every part of a static picture is refined in turn.
//
// A segment map the decoder holds already is kept; another is coded
// against the previous frame's map where that costs fewer bits, with
// probabilities from the counts of the frame's segment ids.
#ifndef QEL_VP9_ENCODER_BLOCK_MAPS_H
#define QEL_VP9_ENCODER_BLOCK_MAPS_H

#include <cstdint>
#include <string>
#include <vector>

#include "libqel6/vp9/common/block_info.h"
#include "libqel6/vp9/common/frame_header.h"

namespace qel::vp9 {

// The segments of a frame with inactive blocks.
inline constexpr uint8_t active_segment = 0;
inline constexpr uint8_t copied_segment = 1;      // inactive: skipped copies of the last frame
inline constexpr uint8_t unfiltered_segment = 2;  // active, right of or below an inactive block
inline constexpr uint8_t refreshed_segment = 3;   // active, coded finer this frame (cyclic refresh)

struct block_maps {
  int rows = 0, cols = 0;        // the grid of 16x16 blocks
  std::vector<uint8_t> active;   // per block, 0 inactive; empty: every block active
  // The segment ids (one per 8x8 mode-info unit) of the last frame coded,
  // when it was segmented and a later frame may predict its map from them;
  // empty otherwise.
  std::vector<uint8_t> decoder_map;
  bool cyclic_refresh = false;
  size_t refresh_next = 0;  // the first 16x16 block the next refresh takes
};

void block_maps_init(block_maps *maps, int width, int height);

// Takes an active map (non-zero bytes active), or makes every block active
// again (null). False, with *error, for a map of another size than the
// frame's grid.
bool set_active_map(block_maps *maps, const uint8_t *map, unsigned int rows, unsigned int cols,
                    std::string *error);

// The segmentation of the frame h (its other fields chosen; `previous` the
// header of the frame before, `have_previous` whether there was one), and
// the segment id of every mode-info unit (empty when the frame is not
// segmented).
void plan_segments(const block_maps &maps, const frame_header *previous, frame_header *h,
                   std::vector<uint8_t> *segments);

// Chooses how the frame's segment map is coded (kept, or sent with tree
// probabilities and perhaps predicted from the previous map) from the
// blocks of the frame's mode info (mi_rows x mi_cols); sets *previous_ids
// to the map it keeps or is predicted from, or null.
void choose_map_coding(const block_maps &maps, const block_info *const *mi, frame_header *h,
                       const uint8_t **previous_ids);

// After a frame is coded: the map a later frame may predict from.
void block_maps_sent(block_maps *maps, const frame_header &h, const std::vector<uint8_t> &segments);

}  // namespace qel::vp9

#endif  // QEL_VP9_ENCODER_BLOCK_MAPS_H
