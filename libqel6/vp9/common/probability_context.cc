#include "libqel6/vp9/common/probability_context.h"

#include <cstring>

namespace qel::vp9 {

void set_default_probabilities(probability_context *c) {
  std::memcpy(c->tx_8x8, default_tx_probs_8x8, sizeof c->tx_8x8);
  std::memcpy(c->tx_16x16, default_tx_probs_16x16, sizeof c->tx_16x16);
  std::memcpy(c->tx_32x32, default_tx_probs_32x32, sizeof c->tx_32x32);
  std::memcpy(c->coef, default_coef_probs, sizeof c->coef);
  std::memcpy(c->skip, default_skip_probs, sizeof c->skip);
  std::memcpy(c->inter_mode, default_inter_mode_probs, sizeof c->inter_mode);
  std::memcpy(c->interp_filter, default_interp_filter_probs, sizeof c->interp_filter);
  std::memcpy(c->is_inter, default_is_inter_probs, sizeof c->is_inter);
  std::memcpy(c->comp_mode, default_comp_mode_probs, sizeof c->comp_mode);
  std::memcpy(c->single_ref, default_single_ref_probs, sizeof c->single_ref);
  std::memcpy(c->comp_ref, default_comp_ref_probs, sizeof c->comp_ref);
  std::memcpy(c->y_mode, default_y_mode_probs, sizeof c->y_mode);
  std::memcpy(c->uv_mode, default_uv_mode_probs, sizeof c->uv_mode);
  std::memcpy(c->partition, default_partition_probs, sizeof c->partition);
  std::memcpy(c->mv_joint, default_mv_joint_probs, sizeof c->mv_joint);
  for (int i = 0; i < 2; ++i) {
    mv_component_probs &m = c->mv[i];
    m.sign = default_mv_sign_probs[i];
    std::memcpy(m.classes, default_mv_class_probs[i], sizeof m.classes);
    m.class0_bit = default_mv_class0_bit_probs[i];
    std::memcpy(m.bits, default_mv_bits_probs[i], sizeof m.bits);
    std::memcpy(m.class0_fr, default_mv_class0_fr_probs[i], sizeof m.class0_fr);
    std::memcpy(m.fr, default_mv_fr_probs[i], sizeof m.fr);
    m.class0_hp = default_mv_class0_hp_probs[i];
    m.hp = default_mv_hp_probs[i];
  }
}

namespace {

// Undoes the folding of distances around m: even values above, odd below,
// and everything past 2m as it is.
int inv_recenter_nonneg(int v, int m) {
  if (v > 2 * m) return v;
  return (v & 1) ? m - ((v + 1) >> 1) : m + (v >> 1);
}

}  // namespace

void add_frame_counts(const frame_counts &from, frame_counts *to) {
  static_assert(sizeof(frame_counts) % sizeof(uint32_t) == 0);
  const uint32_t *a = reinterpret_cast<const uint32_t *>(&from);
  uint32_t *b = reinterpret_cast<uint32_t *>(to);
  for (size_t i = 0; i < sizeof(frame_counts) / sizeof(uint32_t); ++i) b[i] += a[i];
}

uint8_t inv_remap_prob(int delta, int old) {
  const int v = inv_map_table[delta];
  const int m = old - 1;
  if ((m << 1) <= max_prob) return static_cast<uint8_t>(1 + inv_recenter_nonneg(v, m));
  return static_cast<uint8_t>(max_prob - inv_recenter_nonneg(v, max_prob - 1 - m));
}

}  // namespace qel::vp9
