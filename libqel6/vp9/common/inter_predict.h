// Inter prediction of a block from one or two references, of the frame's
// size or scaled (2x down to 16x up): sub-pixel positions per plane, the
// border vectors may reach, chroma vectors of sub-8x8 blocks, and the
// compound average.
#ifndef QEL_VP9_COMMON_INTER_PREDICT_H
#define QEL_VP9_COMMON_INTER_PREDICT_H

#include <cstdint>
#include <vector>

#include "libqel6/dsp/vp9_dsp.h"
#include "libqel6/vp9/common/block_info.h"
#include "libqel6/vp9/common/frame_buffer.h"

namespace qel::vp9 {

// How positions in the frame map into a reference of another size, in
// 1/16384 units, and the step between output samples in sixteenths.
struct scale_factors {
  int x_scale_fp = 1 << 14;
  int y_scale_fp = 1 << 14;
  int x_step_q4 = 16;
  int y_step_q4 = 16;
  bool scaled() const { return x_scale_fp != (1 << 14) || y_scale_fp != (1 << 14); }
};
scale_factors make_scale_factors(int ref_width, int ref_height, int width, int height);

// Where the block is in the frame (mode-info units) and the frame's size in
// mode-info units (for the border vectors are clamped to).
struct inter_block_position {
  int mi_row = 0, mi_col = 0;
  int mi_rows = 0, mi_cols = 0;
};

// Scratch space for reference samples near the picture's edges.
struct inter_scratch {
  std::vector<uint8_t> samples;
};

// Predicts block `b` into `frame` from refs[0] (and refs[1] for compound
// blocks, averaged), each with its scale factors: the first plane_count
// planes (an encoder's search may look at luma alone).
template <typename Pixel>
void predict_inter(const dsp::Vp9DspTable<Pixel> &dsp, const block_info &b,
                   const inter_block_position &pos, const frame_buffer *const refs[2],
                   const scale_factors *const scales[2], frame_buffer *frame,
                   inter_scratch *scratch, int plane_count = 3);

}  // namespace qel::vp9

#endif  // QEL_VP9_COMMON_INTER_PREDICT_H
