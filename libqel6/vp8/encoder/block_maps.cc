#include "libqel6/vp8/encoder/block_maps.h"

#include <algorithm>
#include <cstdlib>

#include "libqel6/api/detail_text.h"
#include "libqel6/vp8/common/tables.h"
#include "libqel6/vp8/encoder/probability_update.h"

namespace qel::vp8 {

namespace {

// A quantizer change of the 0..63 scale on the 0..127 index scale, by the
// same rounding as the configuration's quantizer bounds.
int delta_qindex_for(int delta) {
  const int magnitude = (std::abs(delta) * 127 + 31) / 63;
  return delta < 0 ? -magnitude : magnitude;
}

bool grid_matches(const block_maps &maps, unsigned int rows, unsigned int cols, const char *what,
                  std::string *error) {
  if (rows == static_cast<unsigned int>(maps.mb_rows) &&
      cols == static_cast<unsigned int>(maps.mb_cols))
    return true;
  *error = detail_text("%s of %u rows x %u columns does not match the frame's %d x %d blocks of "
                       "16x16",
                       what, rows, cols, maps.mb_rows, maps.mb_cols);
  return false;
}

// The segment of the blocks that must not be loop filtered, when no
// region-of-interest map uses the segments.
constexpr uint8_t unfiltered_segment = 1;

}  // namespace

void block_maps_init(block_maps *maps, int mb_rows, int mb_cols) {
  *maps = block_maps{};
  maps->mb_rows = mb_rows;
  maps->mb_cols = mb_cols;
}

bool set_roi_map(block_maps *maps, const roi_request &r, std::string *error) {
  if (!r.map) {
    maps->roi = false;
    maps->segments.clear();
    return true;
  }
  if (!grid_matches(*maps, r.rows, r.cols, "the region-of-interest map", error)) return false;
  const size_t count = static_cast<size_t>(r.rows) * r.cols;
  for (size_t i = 0; i < count; ++i)
    if (r.map[i] >= max_segments) {
      *error = detail_text("the region-of-interest map gives block %zu (row %zu, column %zu) "
                           "segment %u; VP8 has segments 0 to 3",
                           i, i / r.cols, i % r.cols, unsigned(r.map[i]));
      return false;
    }
  for (int s = max_segments; s < 8; ++s)
    if (r.delta_q[s] || r.delta_lf[s] || r.skip[s]) {
      *error = detail_text("the region-of-interest map sets values for segment %d; VP8 has "
                           "segments 0 to 3",
                           s);
      return false;
    }
  roi_segment values[max_segments];
  bool changes = false;
  for (int s = 0; s < max_segments; ++s) {
    if (r.delta_q[s] < -63 || r.delta_q[s] > 63) {
      *error = detail_text("segment_delta_q[%d] %d is outside -63 to 63", s, r.delta_q[s]);
      return false;
    }
    if (r.delta_lf[s] < -63 || r.delta_lf[s] > 63) {
      *error = detail_text("segment_delta_lf[%d] %d is outside -63 to 63", s, r.delta_lf[s]);
      return false;
    }
    values[s].delta_qindex = delta_qindex_for(r.delta_q[s]);
    values[s].delta_filter = r.delta_lf[s];
    values[s].static_threshold = r.static_threshold[s];
    values[s].skip = r.skip[s] != 0;
    changes |= values[s].delta_qindex || values[s].delta_filter || values[s].static_threshold ||
               values[s].skip;
  }
  // A map whose segments all code alike needs no segmentation at all.
  maps->roi = changes;
  maps->segments.assign(r.map, r.map + (changes ? count : 0));
  std::copy(values, values + max_segments, maps->values);
  return true;
}

bool set_active_map(block_maps *maps, const uint8_t *map, unsigned int rows, unsigned int cols,
                    std::string *error) {
  if (!map) {
    maps->active.clear();
    return true;
  }
  if (!grid_matches(*maps, rows, cols, "the active map", error)) return false;
  const size_t count = static_cast<size_t>(rows) * cols;
  maps->active.assign(map, map + count);
  if (std::all_of(maps->active.begin(), maps->active.end(), [](uint8_t a) { return a != 0; }))
    maps->active.clear();
  return true;
}

void plan_block_maps(const block_maps &maps, bool last_usable, frame_header *h,
                     frame_block_plan *plan) {
  plan->constraints.clear();
  plan->no_loop_filter = false;
  h->segmentation = segmentation_params{};
  const int rows = maps.mb_rows, cols = maps.mb_cols, count = rows * cols;
  const bool copies = !h->key_frame && last_usable;
  if (!maps.roi && (!copies || maps.active.empty()) && maps.static_threshold == 0) return;

  plan->constraints.assign(count, mb_constraint{});
  bool any_copy = false;
  for (int i = 0; i < count; ++i) {
    mb_constraint &c = plan->constraints[i];
    c.static_threshold = maps.static_threshold;
    if (maps.roi) {
      const roi_segment &v = maps.values[maps.segments[i]];
      c.segment_id = maps.segments[i];
      c.static_threshold = std::max(c.static_threshold, v.static_threshold);
      c.copy_last = copies && v.skip;
    }
    if (copies && !maps.active.empty() && !maps.active[i]) c.copy_last = true;
    any_copy |= c.copy_last;
  }
  if (!maps.roi && !any_copy) return;  // the static threshold needs no segments

  segmentation_params &seg = h->segmentation;
  seg.enabled = true;
  seg.absolute_values = false;
  if (maps.roi) {
    for (int s = 0; s < max_segments; ++s) {
      seg.quantizer[s] = static_cast<int8_t>(std::clamp(maps.values[s].delta_qindex, -127, 127));
      seg.filter_level[s] = static_cast<int8_t>(maps.values[s].delta_filter);
    }
    // The segments are the caller's; the copies keep their samples only if
    // nothing is filtered.
    plan->no_loop_filter = any_copy;
  } else {
    // A copy and the blocks that filter an edge of it (those right of and
    // below it) go unfiltered.
    seg.filter_level[unfiltered_segment] = -max_filter_level;
    for (int i = 0; i < count; ++i) {
      const int row = i / cols, col = i % cols;
      const bool unfiltered = plan->constraints[i].copy_last ||
                              (col > 0 && plan->constraints[i - 1].copy_last) ||
                              (row > 0 && plan->constraints[i - cols].copy_last);
      if (unfiltered) plan->constraints[i].segment_id = unfiltered_segment;
    }
  }

  // Sent again whenever the decoder might not hold it; otherwise when it
  // changed.
  const bool fresh = h->key_frame || !maps.decoder_segmented;
  bool map_changed = fresh || static_cast<int>(maps.decoder_map.size()) != count;
  for (int i = 0; i < count && !map_changed; ++i)
    map_changed = maps.decoder_map[i] != plan->constraints[i].segment_id;
  bool values_changed = fresh;
  for (int s = 0; s < max_segments; ++s)
    values_changed |= seg.quantizer[s] != maps.decoder_quantizer[s] ||
                      seg.filter_level[s] != maps.decoder_filter[s];
  seg.update_map = map_changed;
  seg.update_data = values_changed;
  if (seg.update_map) {
    uint64_t n[max_segments] = {};
    for (const mb_constraint &c : plan->constraints) ++n[c.segment_id];
    seg.tree_probs[0] = best_probability(n[0] + n[1], n[2] + n[3], 255);
    seg.tree_probs[1] = best_probability(n[0], n[1], 255);
    seg.tree_probs[2] = best_probability(n[2], n[3], 255);
  }
}

void block_maps_sent(block_maps *maps, const frame_header &h, const macroblock_info *mbs) {
  const segmentation_params &seg = h.segmentation;
  maps->decoder_segmented = seg.enabled;
  if (!seg.enabled) return;
  if (seg.update_map) {
    const int count = maps->mb_rows * maps->mb_cols;
    maps->decoder_map.resize(count);
    for (int i = 0; i < count; ++i) maps->decoder_map[i] = mbs[i].segment_id;
  }
  if (seg.update_data)
    for (int s = 0; s < max_segments; ++s) {
      maps->decoder_quantizer[s] = seg.quantizer[s];
      maps->decoder_filter[s] = seg.filter_level[s];
    }
}

}  // namespace qel::vp8
