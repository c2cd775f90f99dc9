// Choosing the vectors of a SPLITMV macroblock for one partitioning (top
// and bottom halves, left and right halves, quarters, or every 4x4
// sub-block): part by part in coding order, a motion search of the part's
// block, then the sub-vector mode that codes the vector most cheaply (the
// vector of the sub-block to the left, the one above, zero, or a new vector
// coded against the macroblock's best predicted vector). The neighbours'
// vectors a part's mode reads include the parts chosen before it.
#ifndef QEL_VP8_ENCODER_SPLIT_MV_SEARCH_H
#define QEL_VP8_ENCODER_SPLIT_MV_SEARCH_H

#include <cstdint>

#include "libqel6/vp8/common/frame_buffer.h"
#include "libqel6/vp8/common/macroblock_info.h"
#include "libqel6/vp8/common/mv_prediction.h"
#include "libqel6/vp8/encoder/mode_costs.h"
#include "libqel6/vp8/encoder/motion_search.h"

namespace qel::vp8 {

struct split_search_input {
  const uint8_t *src = nullptr;  // the macroblock's 16x16 luma source
  int src_stride = 0;
  const plane_buffer *ref = nullptr;  // the reference's luma, borders extended
  int mb_row = 0, mb_col = 0;
  mv_bounds bounds{};                 // of the macroblock
  motion_vector best;                 // what new vectors are coded against
  motion_vector start;                // a good 16x16 vector, where each search starts
  const macroblock_info *above = nullptr, *left = nullptr;  // null outside the frame
  const mode_costs *costs = nullptr;
  int lambda_sad = 16;  // weight of one bit against one unit of SAD, in 1/16
  motion_search_settings search;
};

struct split_choice {
  int partitioning = split_16x8;
  uint8_t b_modes[16] = {};        // sub-vector mode (left_4x4 .. new_4x4) per sub-block
  motion_vector sub_mvs[16];
  int bits = 0;        // partitioning, sub-vector modes and vectors, in 1/256 bit
  uint32_t sad = 0;    // of the luma prediction
  int64_t estimate = 0;  // sad * 16 plus the bits weighed by lambda_sad
};

// Chooses the part vectors of `partitioning` into *out.
void choose_split(const split_search_input &in, int partitioning, split_choice *out);

// The costs of the sub-vector modes, [context][mode - left_4x4].
struct sub_mv_mode_costs {
  int cost[5][4];
};
const sub_mv_mode_costs &sub_mv_costs();

}  // namespace qel::vp8

#endif  // QEL_VP8_ENCODER_SPLIT_MV_SEARCH_H
