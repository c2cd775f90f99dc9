// How many bits a frame takes at a quantizer: a base curve of bits per
// macroblock against the quantizer step, scaled by a correction factor per
// frame kind that each coded frame pulls towards what it really took. The
// curve's shape stays fixed; the correction absorbs the content (detail,
// motion) and how well the encoder predicts it.
#ifndef QEL_RATECONTROL_RATE_MODEL_H
#define QEL_RATECONTROL_RATE_MODEL_H

#include <cstdint>

namespace qel::rc {

enum frame_kind : int { key_frame_kind = 0, inter_frame_kind = 1, frame_kinds = 2 };

struct rate_model {
  const int16_t *step_for_qindex = nullptr;  // the codec's (AC) quantizer step per index
  int qindex_count = 0;
  int macroblocks = 1;
  double correction[frame_kinds] = {1.0, 1.0};
};

rate_model make_rate_model(const int16_t *step_for_qindex, int qindex_count, int macroblocks);

// Predicted bits of a whole frame of this kind at this quantizer index.
double predicted_frame_bits(const rate_model &model, frame_kind kind, int qindex);

// The lowest index in min..max whose predicted bits do not exceed the
// target; max when even max is predicted to exceed it.
int qindex_for_target(const rate_model &model, frame_kind kind, double target_bits, int min_qindex,
                      int max_qindex);

// Moves the correction of `kind` towards actual / predicted. Each frame moves
// it only part of the way and by at most a factor of two, so one unusual
// frame (a scene cut, a still frame coded as all skips) does not throw the
// model off.
void update_rate_model(rate_model *model, frame_kind kind, int qindex, double actual_bits);

}  // namespace qel::rc

#endif  // QEL_RATECONTROL_RATE_MODEL_H
