// The caller's maps over the frame's 16x16 blocks and what they make of
// each frame.
//
// A region-of-interest map puts every block into one of four segments, each
// with a quantizer change, a loop-filter change, a static threshold (blocks
// whose prediction is that close are coded without residual) and a skip
// switch (blocks coded as unchanged copies of the last frame). The encoder
// sends it through the frame header's segmentation, in delta form, so the
// frame's own quantizer and filter level still apply.
//
// An active map marks blocks inactive: they are coded as skipped copies of
// the last frame (zero vector, no residual), and the loop filter leaves
// them alone, so a decoder shows exactly the samples it had. The edges an
// inactive block shares with the blocks right of and below it belong to
// those blocks' filtering, so those neighbours are not filtered either.
// Without a region-of-interest map this takes a segment of its own;
// with one, the frame is not filtered while blocks are inactive.
//
// Segment maps and values are sent again on key frames and after frames
// without segmentation, never taken on trust across them (decoders differ
// there); between such frames a map or values equal to what the decoder
// holds are not sent again.
#ifndef QEL_VP8_ENCODER_BLOCK_MAPS_H
#define QEL_VP8_ENCODER_BLOCK_MAPS_H

#include <cstdint>
#include <string>
#include <vector>

#include "libqel6/vp8/common/frame_header.h"
#include "libqel6/vp8/common/macroblock_info.h"
#include "libqel6/vp8/encoder/mode_decision.h"

namespace qel::vp8 {

// A region-of-interest map as the caller gives it.
struct roi_request {
  const uint8_t *map = nullptr;  // rows x cols segment ids, raster order; null: no map
  unsigned int rows = 0, cols = 0;
  const int *delta_q = nullptr;      // 8 entries, quantizer steps of the 0..63 scale
  const int *delta_lf = nullptr;     // 8 entries, loop filter levels
  const unsigned int *static_threshold = nullptr;  // 4 entries
  const int *skip = nullptr;         // 8 entries, non-zero: code the segment's blocks as copies
};

struct roi_segment {
  int delta_qindex = 0;  // on VP8's 0..127 quantizer index scale
  int delta_filter = 0;
  uint32_t static_threshold = 0;
  bool skip = false;
};

struct block_maps {
  int mb_rows = 0, mb_cols = 0;
  bool roi = false;                // a region-of-interest map is in force
  std::vector<uint8_t> segments;   // its segment id per macroblock
  roi_segment values[max_segments];
  std::vector<uint8_t> active;     // per macroblock, 0 inactive; empty: every block active
  uint32_t static_threshold = 0;   // for every block, besides the segments' own

  // What a decoder holds after the frames sent so far: whether the last
  // frame was segmented, and that frame's map and values.
  bool decoder_segmented = false;
  std::vector<uint8_t> decoder_map;
  int8_t decoder_quantizer[max_segments] = {};
  int8_t decoder_filter[max_segments] = {};
};

void block_maps_init(block_maps *maps, int mb_rows, int mb_cols);

// Takes a region-of-interest map, or drops it (null map, or one that
// changes nothing). False, with *error saying what is wrong, for a map of
// another size than the frame's grid, a segment id above 3, values out of
// range or given for segments 4 to 7, which VP8 does not have.
bool set_roi_map(block_maps *maps, const roi_request &request, std::string *error);

// Takes an active map (non-zero bytes active), or makes every block
// active again (null). False, with *error, for a map of another size than
// the frame's grid.
bool set_active_map(block_maps *maps, const uint8_t *map, unsigned int rows, unsigned int cols,
                    std::string *error);

// What the maps make of one frame.
struct frame_block_plan {
  // Per macroblock (raster); empty when no block has a constraint.
  std::vector<mb_constraint> constraints;
  bool no_loop_filter = false;  // the frame must not be loop filtered
};

// Sets the header's segmentation (for its kind of frame) and plans the
// macroblocks. last_usable: the frame may predict from the last frame
// (else no block can be a copy).
void plan_block_maps(const block_maps &maps, bool last_usable, frame_header *header,
                     frame_block_plan *plan);

// Records what the decoder holds once `header` and its macroblocks (their
// segment ids) have been sent.
void block_maps_sent(block_maps *maps, const frame_header &header, const macroblock_info *mbs);

}  // namespace qel::vp8

#endif  // QEL_VP8_ENCODER_BLOCK_MAPS_H
