// Estimated costs of the first partition's per-macroblock symbols under the
// probabilities a frame will be coded with: intra modes (with the key-frame
// sub-block contexts), the intra/inter and skip flags, reference frame and
// motion vectors.
#ifndef QEL_VP8_ENCODER_MODE_COSTS_H
#define QEL_VP8_ENCODER_MODE_COSTS_H

#include <cstdint>

#include "libqel6/vp8/common/entropy_context.h"
#include "libqel6/vp8/common/frame_header.h"
#include "libqel6/vp8/common/macroblock_info.h"
#include "libqel6/vp8/common/mv_prediction.h"

namespace qel::vp8 {

inline constexpr int max_mv_component = 1023;

struct mode_costs {
  int ymode[num_intra_ymodes];  // by mb_mode dc_pred .. b_pred, for this kind of frame
  int uv_mode[num_uv_modes];
  int kf_bmode[num_intra_bmodes][num_intra_bmodes][num_intra_bmodes];  // [above][left][mode]
  int bmode[num_intra_bmodes];  // inter frames: no context
  int skip[2];                  // by flag value, when the frame codes the flag
  int is_inter[2];              // inter frames: the intra/inter flag
  int ref_frame[num_ref_frames]; // inter frames: choosing each reference (intra entry unused)
  // Motion vector component differences -1023..1023, [0 row, 1 column].
  int mv_component[2][2 * max_mv_component + 1];
};

// Costs for a frame coded with `header` (its key_frame, prob_skip_false,
// prob_intra, prob_last and prob_golden fields) and the entropy context it will use.
void make_mode_costs(const frame_header &header, const entropy_context &entropy,
                     mode_costs *costs);

// The cost of coding `mv` as a NEWMV vector against the predicted `best`;
// differences beyond the coded range cost as much as the range's end.
inline int mv_cost(const mode_costs &c, motion_vector mv, motion_vector best) {
  auto component = [](int d) {
    return d < -max_mv_component ? -max_mv_component : d > max_mv_component ? max_mv_component : d;
  };
  return c.mv_component[0][component(mv.row - best.row) + max_mv_component] +
         c.mv_component[1][component(mv.col - best.col) + max_mv_component];
}

// The costs of the inter modes nearest_mv .. split_mv (indexed by mode -
// nearest_mv) for this macroblock's census.
void inter_mode_costs(const near_mvs &near, int costs[5]);

}  // namespace qel::vp8

#endif  // QEL_VP8_ENCODER_MODE_COSTS_H
