// A quick look at each picture before it is coded: how well it predicts
// from itself (intra) and from the picture before it (a whole-sample motion
// search), how much of it moves, and what it would cost at a fixed
// quantizer. The first of two passes sends these figures out; scene-cut
// detection and the two-pass allocation read them.
#ifndef QEL_VP8_ENCODER_FIRST_PASS_H
#define QEL_VP8_ENCODER_FIRST_PASS_H

#include <cstdint>

#include "libqel6/vp8/common/frame_buffer.h"

namespace qel::vp8 {

struct frame_analysis {
  double intra_error = 0;      // mean squared error per sample of the best simple intra prediction
  double inter_error = 0;      // ... of the best whole-sample match in the previous picture
  double zero_motion_error = 0;  // ... of the co-located block of the previous picture
  double motion_fraction = 0;  // share of macroblocks whose best match moved
  double intra_fraction = 0;   // share of macroblocks that predict better from themselves
  double mean_motion = 0;      // mean length of the moving vectors, in samples
  double intra_bits = 0;       // estimated bits of the picture coded alone, at the analysis quantizer
  double coded_bits = 0;       // estimated bits coded against the previous picture (intra where better)
};

// The quantizer index the bit estimates are made at.
inline constexpr int analysis_qindex = 16;

// Analyses the luma plane of `picture` (borders extended) against
// `previous` (the picture before it, same size, borders extended; null for
// the first picture, which is analysed as intra only). quick (for real
// time; the figures come out a little less exact): a block whose match
// near the starting vectors already predicts it far better than intra
// prediction takes that match without the wide search, and a picture of 16
// or more macroblock rows is measured on every other row.
void analyse_picture(const frame_buffer &picture, const frame_buffer *previous, bool quick,
                     frame_analysis *out);

}  // namespace qel::vp8

#endif  // QEL_VP8_ENCODER_FIRST_PASS_H
