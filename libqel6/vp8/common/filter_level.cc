#include "libqel6/vp8/common/filter_level.h"

#include <algorithm>

#include "libqel6/vp8/common/tables.h"

namespace qel::vp8 {

int mb_filter_level(const frame_header &header, const macroblock_info &mb) {
  int level = header.filter_level;
  const segmentation_params &seg = header.segmentation;
  if (seg.enabled) {
    int value = seg.filter_level[mb.segment_id & 3];
    level = seg.absolute_values ? value : level + value;
  }
  if (header.lf_deltas_enabled) {
    level += header.ref_lf_deltas[mb.ref_frame & 3];
    if (mb.ref_frame == intra_frame) {
      if (mb.y_mode == b_pred) level += header.mode_lf_deltas[0];
    } else if (mb.y_mode == zero_mv) {
      level += header.mode_lf_deltas[1];
    } else if (mb.y_mode == split_mv) {
      level += header.mode_lf_deltas[3];
    } else {
      level += header.mode_lf_deltas[2];
    }
  }
  return std::clamp(level, 0, max_filter_level);
}

edge_limits edge_limits_for(int level, int sharpness, bool key_frame) {
  edge_limits l;
  l.interior = interior_limits[sharpness & 7][level & 63];
  l.mb_edge = (level + 2) * 2 + l.interior;
  l.sub_edge = level * 2 + l.interior;
  l.hev = hev_thresholds[key_frame ? 0 : 1][level & 63];
  return l;
}

}  // namespace qel::vp8
