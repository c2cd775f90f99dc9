// How much work the encoder does for a frame, from the caller's deadline
// (best quality, good quality, real time) and speed setting (CPU_USED,
// -16..16; its magnitude counts, higher is faster): the effort of the
// macroblock decisions, the loop filter level search, and how often a frame
// far off its bit target may be coded again.
#ifndef QEL_VP8_ENCODER_SPEED_SETTINGS_H
#define QEL_VP8_ENCODER_SPEED_SETTINGS_H

#include "libqel6/vp8/encoder/mode_decision.h"

namespace qel::vp8 {

enum class encode_speed { best, good, realtime };

struct speed_plan {
  decision_settings decisions;
  int filter_trials = 0;  // 0: the guessed level
  int retries = 0;        // codings of a frame beyond the first when far off target
};

// screen_content: 0 camera pictures, 1 screen content, 2 screen content
// that scrolls and changes a lot.
speed_plan plan_speed(encode_speed speed, int cpu_used, int screen_content);

}  // namespace qel::vp8

#endif  // QEL_VP8_ENCODER_SPEED_SETTINGS_H
