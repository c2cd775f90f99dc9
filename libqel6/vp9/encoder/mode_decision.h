// Mode decision for one block: intra modes by the SAD of their
// predictions, inter modes from the last and golden references with
// their searched vectors, the transform size by rate-distortion cost, and
// the residual coded and reconstructed.
#ifndef QEL_VP9_ENCODER_MODE_DECISION_H
#define QEL_VP9_ENCODER_MODE_DECISION_H

#include <cstdint>

#include "libqel6/vp9/encoder/frame_work.h"

namespace qel::vp9 {

// Decides, codes and reconstructs the block of bsize at mi_row, mi_col;
// records it in the frame's mode info and returns its rate-distortion
// cost.
int64_t code_block(frame_work &w, int mi_row, int mi_col, int bsize);

}  // namespace qel::vp9

#endif  // QEL_VP9_ENCODER_MODE_DECISION_H
