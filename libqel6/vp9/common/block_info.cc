#include "libqel6/vp9/common/block_info.h"

#include <algorithm>

namespace qel::vp9 {

plane_area plane_area_4x4(int block_size, int subsampling_x, int subsampling_y) {
  const int size = std::max(block_size, int{block_8x8});
  plane_area a;
  a.w4 = std::max(1, num_4x4_blocks_wide_lookup[size] >> subsampling_x);
  a.h4 = std::max(1, num_4x4_blocks_high_lookup[size] >> subsampling_y);
  return a;
}

}  // namespace qel::vp9
