// Real-time block decisions, without trial coding: a superblock's
// partition from the variance of its difference from the last frame at a
// superblock vector (in key frames, of the source itself); each block's
// mode from the SADs and estimated bits of its candidate vectors and a
// quick vector search, with four intra modes tried only where inter
// prediction is poor; blocks predicted closely enough skipped without a
// transform, the others coded once at their largest transform size (up
// to the frame's).
#ifndef QEL_VP9_ENCODER_FAST_DECISION_H
#define QEL_VP9_ENCODER_FAST_DECISION_H

#include "libqel6/vp9/encoder/frame_work.h"

namespace qel::vp9 {

// Decides, codes and reconstructs the superblock at mi_row, mi_col and
// records its blocks in the frame's mode info. The frame codes the
// largest transform of each block (no transform size of its own).
void code_superblock_fast(frame_work &w, int mi_row, int mi_col);

}  // namespace qel::vp9

#endif  // QEL_VP9_ENCODER_FAST_DECISION_H
