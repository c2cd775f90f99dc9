// Partition search over a superblock: each square block is coded whole,
// as four quarters (recursively, down to 8x8; in intra frames an 8x8 area
// also as 4x4 blocks) and as two horizontal or vertical halves, and the
// cheapest by rate-distortion cost is kept, the area's state saved and
// restored between the tries.
#ifndef QEL_VP9_ENCODER_PARTITION_SEARCH_H
#define QEL_VP9_ENCODER_PARTITION_SEARCH_H

#include <cstdint>

#include "libqel6/vp9/encoder/frame_work.h"

namespace qel::vp9 {

// Codes the area of bsize at mi_row, mi_col with the partition whose
// rate-distortion cost is lowest; returns the cost.
int64_t code_partition(frame_work &w, int mi_row, int mi_col, int bsize);

}  // namespace qel::vp9

#endif  // QEL_VP9_ENCODER_PARTITION_SEARCH_H
