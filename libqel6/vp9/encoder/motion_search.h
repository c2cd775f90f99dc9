// Motion search: whole-sample vectors from the candidates' start points
// by a shrinking cross, then half, quarter and (where the frame allows)
// eighth samples around the best, each scored by the luma SAD of the
// block's real prediction.
#ifndef QEL_VP9_ENCODER_MOTION_SEARCH_H
#define QEL_VP9_ENCODER_MOTION_SEARCH_H

#include "libqel6/vp9/encoder/frame_work.h"

namespace qel::vp9 {

// The SAD of a w x h area at x, y of two planes.
int block_sad(const plane_buffer &a, const plane_buffer &b, int x, int y, int w, int h);

// Predicts an inter block into the picture from its references (the
// first plane_count planes).
void predict_block_inter(frame_work &w, const block_info &b, int mi_row, int mi_col, int plane_count = 3);

// Predicts the block's luma with vector v into the picture and returns its
// SAD.
int inter_sad(frame_work &w, block_info *b, motion_vector v, int mi_row, int mi_col);

// The best vector of block b (of reference ref, last_frame or later) from
// the start points nearest and near (already at the frame's precision);
// *sad gets its luma SAD. The block's prediction in the picture is left
// at whatever vector was tried last.
motion_vector search_motion(frame_work &w, block_info *b, int mi_row, int mi_col, int ref,
                            motion_vector nearest, motion_vector near, int *sad);

}  // namespace qel::vp9

#endif  // QEL_VP9_ENCODER_MOTION_SEARCH_H
