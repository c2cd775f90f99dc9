// Scene cuts: a picture that the picture before it predicts hardly better
// than the picture predicts itself, and far worse than the pictures before
// predicted each other, starts a new scene and is worth a key frame.
// Content that never predicts well (noise) is no cut: its error does not
// jump.
#ifndef QEL_VP8_ENCODER_KEY_FRAME_DETECTION_H
#define QEL_VP8_ENCODER_KEY_FRAME_DETECTION_H

#include "libqel6/vp8/encoder/first_pass.h"

namespace qel::vp8 {

// `before`: the analysis of the picture before `now` (null when `now` is
// the first, which is no cut).
bool is_scene_cut(const frame_analysis &now, const frame_analysis *before);

}  // namespace qel::vp8

#endif  // QEL_VP8_ENCODER_KEY_FRAME_DETECTION_H
