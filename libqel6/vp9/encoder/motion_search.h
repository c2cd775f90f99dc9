// Motion search: whole-sample vectors from the candidates' start points
// by a shrinking cross, then half, quarter and (where the frame allows)
// eighth samples around the best, each scored by the luma SAD of the
// block's real prediction; and a quicker search for real time, a few
// small steps from the best start point with fewer sub-sample tries.
#ifndef QEL_VP9_ENCODER_MOTION_SEARCH_H
#define QEL_VP9_ENCODER_MOTION_SEARCH_H

#include <vector>

#include "libqel6/vp9/encoder/frame_work.h"

namespace qel::vp9 {

// A block's candidate vectors for one reference (from its neighbours and
// the last frame's mode info, stopping at the tile's edges), at the
// frame's precision.
struct mv_candidates {
  motion_vector nearest, near;
  int mode_context = 0;  // of the block's inter mode symbol
};
mv_candidates candidate_vectors(const frame_work &w, int mi_row, int mi_col, int bsize, int ref);

// The rates of vector differences under a frame's probabilities, by
// table up to mv_rate_reach eighth samples each way; mv_rate gives what
// mv_cost gives, for a fraction of its work.
inline constexpr int mv_rate_reach = 256;
struct mv_rates {
  bool allow_hp = false;
  int joint[4] = {};
  // [row, column][eighths allowed][difference + mv_rate_reach], without the
  // joint (the eighths' tables empty where the frame allows none).
  std::vector<int> component[2][2];
};
void make_mv_rates(const probability_context &p, bool allow_hp, mv_rates *out);
int mv_rate(const mv_rates &t, const probability_context &p, motion_vector mv, motion_vector best);

// The bw x bh block (64 x 64 at most) of the reference at rx, ry as
// prediction sees it, the reference's last samples repeated past its
// edges: a pointer into the reference where the block lies inside it,
// else into scratch, filled; *stride gets the block's row stride.
const uint8_t *reference_block(const plane_buffer &ref, int rx, int ry, int bw, int bh, uint8_t *scratch,
                               int *stride);

// The SAD of the bw x bh source block at x, y against the reference
// displaced by whole samples dx, dy, the reference's edges repeated
// outside it; the second form for n x n blocks.
int whole_sample_sad(const plane_buffer &src, const plane_buffer &ref, int x, int y, int bw, int bh,
                     int dx, int dy);
inline int whole_sample_sad(const plane_buffer &src, const plane_buffer &ref, int x, int y, int n, int dx,
                            int dy) {
  return whole_sample_sad(src, ref, x, y, n, n, dx, dy);
}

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

// The luma SAD of block b (its reference set) predicted with v: where the
// speed approximates sub-sample predictions, the block is square and 8x8
// or more and its samples lie inside the reference, against the bilinear
// prediction (the reference's own samples for whole-sample vectors);
// otherwise as inter_sad, with the prediction left in the picture.
int approximate_sad(frame_work &w, block_info *b, motion_vector v, int mi_row, int mi_col);

// The real-time search of block b's vector: whole samples in steps
// halving from the speed's first (4, 2, 1; within its range) from the best
// of `starts`, scored
// by SAD plus the weighted rate of the vector against `nearest`, then
// sub-sample steps down to the speed's finest fraction, each trying the
// four neighbours along the axes and the diagonal between the better two,
// all by approximate_sad. *sad gets that SAD of the result; the luma
// prediction in the picture is left at whatever was tried last.
motion_vector search_motion_fast(frame_work &w, block_info *b, int mi_row, int mi_col, int ref,
                                 const motion_vector *starts, int start_count, motion_vector nearest, int *sad);

}  // namespace qel::vp9

#endif  // QEL_VP9_ENCODER_MOTION_SEARCH_H
