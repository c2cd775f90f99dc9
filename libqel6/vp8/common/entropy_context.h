// The probabilities that last from frame to frame: coefficient tokens,
// motion vector components and the inter-frame intra mode trees. A key
// frame resets them to their defaults before its header is read; every
// frame's header may then update them. When the frame has
// refresh_entropy_probs == 0, its updates hold for that frame only: the
// context as it was before the updates comes back after the frame.
#ifndef QEL_VP8_COMMON_ENTROPY_CONTEXT_H
#define QEL_VP8_COMMON_ENTROPY_CONTEXT_H

#include <cstdint>

#include "libqel6/vp8/common/frame_header.h"
#include "libqel6/vp8/common/tables.h"

namespace qel::vp8 {

struct entropy_context {
  uint8_t coeff_probs[num_block_types][num_coeff_bands][num_prev_coeff_contexts]
                     [num_entropy_nodes];
  uint8_t mv_probs[2][mv_prob_count];  // row, then column
  uint8_t ymode_probs[4];              // intra modes of inter frames
  uint8_t uv_mode_probs[3];
};

// The context a key frame starts from.
void set_default_entropy(entropy_context *context);

// Applies the coefficient, mode and motion vector probability updates the
// header carries (inter-frame mode and vector updates only on inter frames).
void apply_probability_updates(const frame_header &header, entropy_context *context);

}  // namespace qel::vp8

#endif  // QEL_VP8_COMMON_ENTROPY_CONTEXT_H
