// Rate-control settings from an encoder configuration, the same for every
// codec but for the range of its quantizer indices.
#ifndef QEL_RATECONTROL_RATE_SETTINGS_H
#define QEL_RATECONTROL_RATE_SETTINGS_H

#include "common/qel_codec.h"
#include "libqel6/ratecontrol/rate_control.h"
#include "libqel6/ratecontrol/two_pass.h"

namespace qel::rc {

// The configuration's 0..63 quantizer scale onto a codec's indices
// 0..top_index, none below lowest_index.
int qindex_for_quantizer(unsigned int quantizer, int top_index, int lowest_index);

// Mode, bitrate, frame rate, quantizer bounds, undershoot and overshoot,
// buffer, VBR sections and frame dropping; constrained quality never goes
// finer than its level, and fixed-quantizer mode (*constant_quantizer set)
// codes at it. The codec fills in its quantizer steps and picture size.
rate_control_settings rate_settings_from_config(const qel_enc_config &c, int top_index,
                                                int lowest_index, bool *constant_quantizer);

// The settings of the last pass of two: the allocation over the clip.
two_pass_settings two_pass_settings_from_config(const qel_enc_config &c);

}  // namespace qel::rc

#endif  // QEL_RATECONTROL_RATE_SETTINGS_H
