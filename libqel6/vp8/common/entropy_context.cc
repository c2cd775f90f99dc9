#include "libqel6/vp8/common/entropy_context.h"

#include <cstring>

namespace qel::vp8 {

void set_default_entropy(entropy_context *context) {
  std::memcpy(context->coeff_probs, default_coeff_probs, sizeof(context->coeff_probs));
  std::memcpy(context->mv_probs, default_mv_probs, sizeof(context->mv_probs));
  std::memcpy(context->ymode_probs, default_ymode_probs, sizeof(context->ymode_probs));
  std::memcpy(context->uv_mode_probs, default_uv_mode_probs, sizeof(context->uv_mode_probs));
}

void apply_probability_updates(const frame_header &header, entropy_context *context) {
  for (int t = 0; t < num_block_types; ++t)
    for (int b = 0; b < num_coeff_bands; ++b)
      for (int c = 0; c < num_prev_coeff_contexts; ++c)
        for (int n = 0; n < num_entropy_nodes; ++n)
          if (header.coeff_prob_update[t][b][c][n])
            context->coeff_probs[t][b][c][n] = header.coeff_prob_values[t][b][c][n];
  if (header.key_frame) return;
  if (header.ymode_probs_update)
    std::memcpy(context->ymode_probs, header.ymode_probs, sizeof(context->ymode_probs));
  if (header.uv_mode_probs_update)
    std::memcpy(context->uv_mode_probs, header.uv_mode_probs, sizeof(context->uv_mode_probs));
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < mv_prob_count; ++j)
      if (header.mv_prob_update[i][j]) context->mv_probs[i][j] = header.mv_prob_values[i][j];
}

}  // namespace qel::vp8
