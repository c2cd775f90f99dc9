#include "libqel6/vp8/common/quant.h"

#include <algorithm>

namespace qel::vp8 {

int segment_qindex(const frame_header &header, int segment_id) {
  const segmentation_params &seg = header.segmentation;
  if (!seg.enabled) return header.y_ac_qi;
  int value = seg.quantizer[segment_id & 3];
  return seg.absolute_values ? value : header.y_ac_qi + value;
}

namespace {
int limited(int q) { return std::clamp(q, 0, max_qindex); }
}  // namespace

dequant_factors dequant_factors_for(const frame_header &header, int q) {
  dequant_factors f;
  f.y_dc = dc_qlookup[limited(q + header.y_dc_delta)];
  f.y_ac = ac_qlookup[limited(q)];
  f.y2_dc = static_cast<int16_t>(dc_qlookup[limited(q + header.y2_dc_delta)] * 2);
  f.y2_ac = static_cast<int16_t>(std::max(ac_qlookup[limited(q + header.y2_ac_delta)] * 155 / 100, 8));
  f.uv_dc = static_cast<int16_t>(std::min<int>(dc_qlookup[limited(q + header.uv_dc_delta)], 132));
  f.uv_ac = ac_qlookup[limited(q + header.uv_ac_delta)];
  return f;
}

}  // namespace qel::vp8
