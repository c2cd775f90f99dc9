// Compound prediction: a block predicted by the average of two references,
// the frame's fixed one (the alternate reference, made from a picture
// shown later, whose vectors point the other way) and one of the variable
// ones (the last or the golden frame). Averaging a picture before and one
// after halves the noise of both and follows content that neither holds
// alone as well.
#ifndef QEL_VP9_ENCODER_COMPOUND_PREDICTION_H
#define QEL_VP9_ENCODER_COMPOUND_PREDICTION_H

#include "libqel6/vp9/encoder/frame_work.h"

namespace qel::vp9 {

// The reference mode of a frame: per-block selection where a usable
// reference has another sign bias than a usable one of the others (sets
// w->compound), single references otherwise.
void choose_reference_mode(frame_work *w);

// With the single references searched for the block (w.found), tries the
// pairs of the fixed reference with each variable one, each with its
// vectors of zero, the nearest and near candidates or the searched ones.
// Where one costs less than `single_cost` (luma SAD plus weighted rate)
// it replaces *b, *mode_rate gets its rate, and its cost is returned;
// otherwise `single_cost`.
int choose_compound(frame_work &w, block_info *b, int mi_row, int mi_col, int single_cost, int *mode_rate);

}  // namespace qel::vp9

#endif  // QEL_VP9_ENCODER_COMPOUND_PREDICTION_H
