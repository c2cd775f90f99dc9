// The superblocks of a frame decided tile column by tile column, and with
// row multi-threading superblock row by superblock row inside each tile,
// on the encoder's threads. A superblock row starts a superblock only once
// the row above it in the same tile is two superblocks ahead, past
// everything the superblock reads of it (vector candidates, above edges),
// so the decisions are the same for any number of threads.
#ifndef QEL_VP9_ENCODER_TILE_DECISIONS_H
#define QEL_VP9_ENCODER_TILE_DECISIONS_H

#include <vector>

#include "libqel6/util/worker_pool.h"
#include "libqel6/vp9/common/block_info.h"
#include "libqel6/vp9/common/inter_predict.h"
#include "libqel6/vp9/encoder/frame_work.h"

namespace qel::vp9 {

// The block records of a frame, one vector per tile column and superblock
// row (tile column by tile column); the frame's mode info points into
// them.
using frame_blocks = std::vector<std::vector<block_info>>;

// Decides every superblock of the frame `frame` describes (its shared
// areas in place; the tile edges, block records and scratch are each
// thread's own) into its mode info, levels and picture. Runs on the
// pool's threads when there is a pool, at most one a tile column without
// row_mt; `scratch` holds one scratch area per thread that can take part.
void decide_superblocks(const frame_work &frame, bool row_mt, worker_pool *pool,
                        std::vector<inter_scratch> *scratch, frame_blocks *blocks);

}  // namespace qel::vp9

#endif  // QEL_VP9_ENCODER_TILE_DECISIONS_H
