// The loop filter strength of a macroblock and the limits derived from it.
#ifndef QEL_VP8_COMMON_FILTER_LEVEL_H
#define QEL_VP8_COMMON_FILTER_LEVEL_H

#include "libqel6/vp8/common/frame_header.h"
#include "libqel6/vp8/common/macroblock_info.h"

namespace qel::vp8 {

// The macroblock's level, 0..63 (0: not filtered): the frame level or the
// segment's (absolute or added), plus, with loop filter deltas enabled, the
// delta of its reference frame and of its mode (B_PRED; ZEROMV; NEARESTMV,
// NEARMV and NEWMV; SPLITMV; 16x16 intra modes have no mode delta), limited
// to 0..63 at the end. A frame whose own level is 0 is not filtered at all,
// whatever this gives.
int mb_filter_level(const frame_header &header, const macroblock_info &mb);

struct edge_limits {
  int mb_edge;   // limit across macroblock edges
  int sub_edge;  // limit across sub-block edges
  int interior;
  int hev;       // high edge variance threshold
};
edge_limits edge_limits_for(int level, int sharpness, bool key_frame);

}  // namespace qel::vp8

#endif  // QEL_VP8_COMMON_FILTER_LEVEL_H
