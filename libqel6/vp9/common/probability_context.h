// The probability context: every adaptive probability a frame decodes with.
//
// Four contexts are saved between frames (frame_context_idx picks one). A
// frame starts from its saved context, applies the updates its compressed
// header sends, decodes, and (unless error resilient or frame parallel)
// adapts the result towards what it counted; with refresh_frame_context the
// result is saved back. Key frames, intra-only frames and error-resilient
// frames may reset some or all saved contexts to the defaults (see
// reset_frame_context in frame_header.h).
//
// Motion vector components are indexed 0 row (vertical), 1 column.
#ifndef QEL_VP9_COMMON_PROBABILITY_CONTEXT_H
#define QEL_VP9_COMMON_PROBABILITY_CONTEXT_H

#include <cstdint>

#include "libqel6/vp9/common/tables.h"

namespace qel::vp9 {

struct mv_component_probs {
  uint8_t sign;
  uint8_t classes[num_mv_classes - 1];
  uint8_t class0_bit;  // class0 integer part (0 or 1)
  uint8_t bits[mv_offset_bits];
  uint8_t class0_fr[mv_class0_size][mv_fr_size - 1];
  uint8_t fr[mv_fr_size - 1];
  uint8_t class0_hp;
  uint8_t hp;
};

struct probability_context {
  // Transform size of blocks in tx_mode_select frames, by the largest size
  // the block allows: [ctx][node].
  uint8_t tx_8x8[num_tx_size_contexts][1];
  uint8_t tx_16x16[num_tx_size_contexts][2];
  uint8_t tx_32x32[num_tx_size_contexts][3];
  // [tx size][plane type][ref type][band][ctx][more_coefs, zero, one].
  uint8_t coef[num_tx_sizes][num_plane_types][num_ref_types][num_coef_bands][num_coef_contexts]
              [num_unconstrained_nodes];
  uint8_t skip[num_skip_contexts];
  uint8_t inter_mode[num_inter_mode_contexts][num_inter_modes - 1];
  uint8_t interp_filter[num_interp_filter_contexts][num_switchable_filters - 1];
  uint8_t is_inter[num_is_inter_contexts];
  uint8_t comp_mode[num_comp_mode_contexts];
  uint8_t single_ref[num_ref_contexts][2];
  uint8_t comp_ref[num_ref_contexts];
  // Intra modes of inter frames: [size group][node]; uv by luma mode.
  uint8_t y_mode[num_block_size_groups][num_intra_modes - 1];
  uint8_t uv_mode[num_intra_modes][num_intra_modes - 1];
  // Partitions of inter frames (key and intra-only frames use
  // kf_partition_probs).
  uint8_t partition[num_partition_contexts][num_partition_types - 1];
  uint8_t mv_joint[num_mv_joints - 1];
  mv_component_probs mv[2];
};

// Symbol counts a frame gathers for backward adaptation, laid out like the
// probabilities they adapt (by symbol instead of by node).
struct mv_component_counts {
  uint32_t sign[2];
  uint32_t classes[num_mv_classes];
  uint32_t class0[mv_class0_size];
  uint32_t bits[mv_offset_bits][2];
  uint32_t class0_fr[mv_class0_size][mv_fr_size];
  uint32_t fr[mv_fr_size];
  uint32_t class0_hp[2];
  uint32_t hp[2];
};

struct frame_counts {
  uint32_t tx_8x8[num_tx_size_contexts][2];  // by chosen tx size
  uint32_t tx_16x16[num_tx_size_contexts][3];
  uint32_t tx_32x32[num_tx_size_contexts][4];
  // Tokens in the small form the adaptation uses: [..][zero, one, more
  // than one, end of block (more_coefs = 0)] ...
  uint32_t coef[num_tx_sizes][num_plane_types][num_ref_types][num_coef_bands][num_coef_contexts]
               [4];
  // ... and how often more_coefs was read at all.
  uint32_t eob_branch[num_tx_sizes][num_plane_types][num_ref_types][num_coef_bands]
                     [num_coef_contexts];
  uint32_t skip[num_skip_contexts][2];
  uint32_t inter_mode[num_inter_mode_contexts][num_inter_modes];  // by inter_mode_tree leaf
  uint32_t interp_filter[num_interp_filter_contexts][num_switchable_filters];
  uint32_t is_inter[num_is_inter_contexts][2];
  uint32_t comp_mode[num_comp_mode_contexts][2];
  uint32_t single_ref[num_ref_contexts][2][2];
  uint32_t comp_ref[num_ref_contexts][2];
  uint32_t y_mode[num_block_size_groups][num_intra_modes];
  uint32_t uv_mode[num_intra_modes][num_intra_modes];
  uint32_t partition[num_partition_contexts][num_partition_types];
  uint32_t mv_joint[num_mv_joints];
  mv_component_counts mv[2];
};

// Adds the counts of `from` to *to (the counts of tiles or rows counted
// apart, whose sums do not depend on the order).
void add_frame_counts(const frame_counts &from, frame_counts *to);

// The defaults every reset loads.
void set_default_probabilities(probability_context *context);

// The probability a coded update sets: `delta` is the value of the term
// sub-exponential code (0..253), `old` the probability before (1..255).
// The result is again 1..255.
uint8_t inv_remap_prob(int delta, int old);

}  // namespace qel::vp9

#endif  // QEL_VP9_COMMON_PROBABILITY_CONTEXT_H
