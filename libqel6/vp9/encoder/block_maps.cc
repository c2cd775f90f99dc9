#include "libqel6/vp9/encoder/block_maps.h"

#include <algorithm>
#include <cmath>

#include "libqel6/api/detail_text.h"
#include "libqel6/vp9/encoder/bitstream_writer.h"

namespace qel::vp9 {

namespace {

// Branch counts of a binary probability and what coding them costs.
struct branch_counts {
  double zeros = 0, ones = 0;
};

// The probability (of a 0) that codes the counts best, 1..255; 255 where
// nothing is coded (the value a header need not send).
uint8_t best_probability(const branch_counts &c) {
  const double total = c.zeros + c.ones;
  if (total == 0) return 255;
  return static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(256.0 * c.zeros / total)), 1, 255));
}

double coded_bits(const branch_counts &c, uint8_t p) {
  const double p0 = p / 256.0;
  return -(c.zeros * std::log2(p0) + c.ones * std::log2(1.0 - p0));
}

// The counts of the seven nodes of the segment tree for one id.
void count_segment(int id, branch_counts nodes[max_segments - 1]) {
  auto add = [&](int node, bool one) { (one ? nodes[node].ones : nodes[node].zeros) += 1; };
  add(0, id >= 4);
  add(id >= 4 ? 2 : 1, (id & 2) != 0);
  add(3 + (id >> 1), (id & 1) != 0);
}

// Tree probabilities from counts, and the bits of the ids and of the
// probabilities in the header (a flag each, 8 bits for one sent).
double tree_cost(const branch_counts nodes[max_segments - 1], uint8_t probs[max_segments - 1]) {
  double bits = 0;
  for (int i = 0; i < max_segments - 1; ++i) {
    probs[i] = best_probability(nodes[i]);
    bits += coded_bits(nodes[i], probs[i]) + 1 + (probs[i] != 255 ? 8 : 0);
  }
  return bits;
}

bool same_features(const segmentation_params &a, const segmentation_params &b) {
  if (a.abs_or_delta_update != b.abs_or_delta_update) return false;
  for (int s = 0; s < max_segments; ++s)
    for (int f = 0; f < num_segment_features; ++f)
      if (a.feature_enabled[s][f] != b.feature_enabled[s][f] || a.feature_data[s][f] != b.feature_data[s][f])
        return false;
  return true;
}

// The loop filter delta of intra blocks: none while blocks must stay
// unfiltered (a delta would lift their segment's level above 0).
void set_intra_filter_delta(frame_header *h, int8_t delta) {
  loop_filter_params &lf = h->loop_filter;
  if (lf.ref_deltas[intra_frame] == delta) return;
  lf.ref_deltas[intra_frame] = delta;
  lf.update_ref_delta[intra_frame] = true;
  lf.mode_ref_delta_update = true;
}

// The 16x16 blocks a cyclic refresh takes per frame.
size_t refresh_count(const block_maps &maps) {
  return std::max<size_t>(1, static_cast<size_t>(maps.rows) * maps.cols / 10);
}

// How much finer the refreshed blocks are coded: a quarter of the frame's
// index (never down to index 0, which would be a lossless segment in a
// lossy frame).
int refresh_delta(const frame_header &h) {
  return std::min(h.quant.base_q_idx - 1, h.quant.base_q_idx / 4);
}

}  // namespace

void block_maps_init(block_maps *maps, int width, int height) {
  *maps = block_maps{};
  maps->rows = (height + 15) / 16;
  maps->cols = (width + 15) / 16;
}

bool set_active_map(block_maps *maps, const uint8_t *map, unsigned int rows, unsigned int cols,
                    std::string *error) {
  if (!map) {
    maps->active.clear();
    return true;
  }
  if (rows != static_cast<unsigned int>(maps->rows) || cols != static_cast<unsigned int>(maps->cols)) {
    *error = detail_text("the active map of %u rows x %u columns does not match the frame's %d x %d "
                         "blocks of 16x16",
                         rows, cols, maps->rows, maps->cols);
    return false;
  }
  maps->active.assign(map, map + static_cast<size_t>(rows) * cols);
  if (std::all_of(maps->active.begin(), maps->active.end(), [](uint8_t a) { return a != 0; }))
    maps->active.clear();
  return true;
}

void plan_segments(const block_maps &maps, const frame_header *previous, frame_header *h,
                   std::vector<uint8_t> *segments) {
  segments->clear();
  segmentation_params &seg = h->segmentation;
  const bool was_segmented = previous && previous->segmentation.enabled;
  const bool refresh = maps.cyclic_refresh && !h->frame_is_intra() && !h->lossless() && refresh_delta(*h) > 0;
  if ((maps.active.empty() && !refresh) || h->frame_is_intra()) {
    seg.enabled = false;
    if (!h->frame_is_intra()) set_intra_filter_delta(h, 1);
    return;
  }
  const int mi_rows = h->mi_rows(), mi_cols = h->mi_cols();
  const auto inactive = [&](int r, int c) {
    return r >= 0 && c >= 0 && !maps.active.empty() && !maps.active[static_cast<size_t>(r) * maps.cols + c];
  };
  const size_t blocks = static_cast<size_t>(maps.rows) * maps.cols, count = refresh_count(maps);
  const auto refreshed = [&](int r, int c) {
    const size_t k = static_cast<size_t>(r) * maps.cols + c;
    return refresh && (k + blocks - maps.refresh_next % blocks) % blocks < count;
  };
  segments->assign(static_cast<size_t>(mi_rows) * mi_cols, active_segment);
  for (int r = 0; r < mi_rows; ++r)
    for (int c = 0; c < mi_cols; ++c) {
      const int br = r >> 1, bc = c >> 1;
      uint8_t id = active_segment;
      if (inactive(br, bc))
        id = copied_segment;
      else if (inactive(br, bc - 1) || inactive(br - 1, bc))
        id = unfiltered_segment;
      else if (refreshed(br, bc))
        id = refreshed_segment;
      (*segments)[static_cast<size_t>(r) * mi_cols + c] = id;
    }
  seg.enabled = true;
  seg.update_map = true;
  seg.temporal_update = false;
  segmentation_params wanted = seg;
  wanted.abs_or_delta_update = false;
  for (auto &row : wanted.feature_enabled)
    for (bool &f : row) f = false;
  for (auto &row : wanted.feature_data)
    for (int16_t &d : row) d = 0;
  wanted.feature_enabled[copied_segment][seg_lvl_skip] = true;
  wanted.feature_enabled[copied_segment][seg_lvl_ref_frame] = true;
  wanted.feature_data[copied_segment][seg_lvl_ref_frame] = last_frame;
  if (!maps.active.empty())
    for (uint8_t s : {copied_segment, unfiltered_segment}) {
      wanted.feature_enabled[s][seg_lvl_alt_l] = true;
      wanted.feature_data[s][seg_lvl_alt_l] = -max_loop_filter;
    }
  if (refresh) {
    wanted.feature_enabled[refreshed_segment][seg_lvl_alt_q] = true;
    wanted.feature_data[refreshed_segment][seg_lvl_alt_q] = static_cast<int16_t>(-refresh_delta(*h));
  }
  // The features are sent when they change, and when segmentation comes
  // back after a frame without it (what a decoder keeps across such a
  // frame is not taken on trust).
  wanted.update_data = !was_segmented || !same_features(seg, wanted);
  seg = wanted;
  set_intra_filter_delta(h, maps.active.empty() ? 1 : 0);
}

void choose_map_coding(const block_maps &maps, const block_info *const *mi, frame_header *h,
                       const uint8_t **previous_ids) {
  *previous_ids = nullptr;
  segmentation_params &seg = h->segmentation;
  if (!seg.enabled) return;
  const int mi_rows = h->mi_rows(), mi_cols = h->mi_cols();
  const size_t mis = static_cast<size_t>(mi_rows) * mi_cols;
  const bool can_predict = !h->error_resilient_mode && maps.decoder_map.size() == mis;
  // A map the decoder holds already is kept, at no cost.
  bool same = can_predict;
  for (size_t i = 0; same && i < mis; ++i) same = mi[i]->segment_id == maps.decoder_map[i];
  seg.update_map = !same;
  if (same) {
    *previous_ids = maps.decoder_map.data();
    return;
  }
  branch_counts spatial[max_segments - 1], unpredicted[max_segments - 1], predicted[3];
  std::vector<uint8_t> predicted_flag(can_predict ? mis : 0, 0);
  for (int r = 0; r < mi_rows; ++r)
    for (int c = 0; c < mi_cols; ++c) {
      const size_t i = static_cast<size_t>(r) * mi_cols + c;
      const block_info *b = mi[i];
      // Each block once, at its top-left unit.
      if ((c > 0 && mi[i - 1] == b) || (r > 0 && mi[i - mi_cols] == b)) continue;
      count_segment(b->segment_id, spatial);
      if (!can_predict) continue;
      const bool hit = b->segment_id ==
                       predicted_segment_id(maps.decoder_map.data(), mi_rows, mi_cols, r, c, b->size);
      // The context: whether the blocks above and left (within the tile)
      // were predicted.
      const int tile_col = [&] {
        int t = 0;
        while (t + 1 < (1 << h->tile_cols_log2) && tile_start(t + 1, h->tile_cols_log2, mi_cols) <= c) ++t;
        return tile_start(t, h->tile_cols_log2, mi_cols);
      }();
      const int ctx = (r > 0 ? predicted_flag[i - mi_cols] : 0) + (c > tile_col ? predicted_flag[i - 1] : 0);
      (hit ? predicted[ctx].ones : predicted[ctx].zeros) += 1;
      if (!hit) count_segment(b->segment_id, unpredicted);
      const int bw = std::min<int>(num_8x8_blocks_wide_lookup[b->size], mi_cols - c);
      const int bh = std::min<int>(num_8x8_blocks_high_lookup[b->size], mi_rows - r);
      for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x) predicted_flag[i + static_cast<size_t>(y) * mi_cols + x] = hit;
    }
  uint8_t spatial_probs[max_segments - 1];
  const double spatial_bits = tree_cost(spatial, spatial_probs);
  std::copy(spatial_probs, spatial_probs + max_segments - 1, seg.tree_probs);
  std::fill(seg.pred_probs, seg.pred_probs + 3, 255);
  seg.temporal_update = false;
  if (!can_predict) return;
  uint8_t temporal_probs[max_segments - 1], pred_probs[3];
  double temporal_bits = tree_cost(unpredicted, temporal_probs);
  for (int ctx = 0; ctx < 3; ++ctx) {
    // The flag codes "predicted" as a 1: the probability is of a miss.
    const branch_counts &k = predicted[ctx];
    pred_probs[ctx] = best_probability(k);
    temporal_bits += coded_bits(k, pred_probs[ctx]) + 1 + (pred_probs[ctx] != 255 ? 8 : 0);
  }
  if (temporal_bits >= spatial_bits) return;
  seg.temporal_update = true;
  std::copy(temporal_probs, temporal_probs + max_segments - 1, seg.tree_probs);
  std::copy(pred_probs, pred_probs + 3, seg.pred_probs);
  *previous_ids = maps.decoder_map.data();
}

void block_maps_sent(block_maps *maps, const frame_header &h, const std::vector<uint8_t> &segments) {
  if (h.segmentation.enabled)
    maps->decoder_map = segments;
  else
    maps->decoder_map.clear();
  if (h.segmentation.enabled && h.segmentation.feature_enabled[refreshed_segment][seg_lvl_alt_q]) {
    const size_t blocks = static_cast<size_t>(maps->rows) * maps->cols;
    maps->refresh_next = (maps->refresh_next + refresh_count(*maps)) % blocks;
  }
}

}  // namespace qel::vp9
