#include "libqel6/vp8/common/frame_header.h"

#include <cstring>

namespace qel::vp8 {

frame_header start_next_header(const frame_header &previous, bool key_frame) {
  frame_header next;
  next.key_frame = key_frame;
  if (key_frame) return next;
  next.width = previous.width;
  next.height = previous.height;
  next.horizontal_scale = previous.horizontal_scale;
  next.vertical_scale = previous.vertical_scale;
  next.color_space = previous.color_space;
  next.clamping_type = previous.clamping_type;
  next.segmentation.absolute_values = previous.segmentation.absolute_values;
  std::memcpy(next.segmentation.quantizer, previous.segmentation.quantizer,
              sizeof(next.segmentation.quantizer));
  std::memcpy(next.segmentation.filter_level, previous.segmentation.filter_level,
              sizeof(next.segmentation.filter_level));
  std::memcpy(next.ref_lf_deltas, previous.ref_lf_deltas, sizeof(next.ref_lf_deltas));
  std::memcpy(next.mode_lf_deltas, previous.mode_lf_deltas, sizeof(next.mode_lf_deltas));
  // An inter frame sends its reference updates; start from "none".
  next.refresh_golden = false;
  next.refresh_altref = false;
  next.refresh_last = false;
  return next;
}

}  // namespace qel::vp8
