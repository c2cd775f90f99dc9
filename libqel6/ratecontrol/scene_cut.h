// Scene cuts: a picture that the picture before it predicts hardly better
// than the picture predicts itself, and far worse than the pictures of its
// scene so far predicted each other, starts a new scene and is worth a key
// frame. Content that never predicts well (noise) is no cut: its error
// does not jump.
#ifndef QEL_RATECONTROL_SCENE_CUT_H
#define QEL_RATECONTROL_SCENE_CUT_H

#include "libqel6/ratecontrol/picture_analysis.h"

namespace qel::rc {

// How well the last few pictures of the current scene predicted from the
// picture before each: the inter errors of up to three pictures since the
// last cut, the cut's own included. A picture is compared with the best of
// them, so that one picture whose motion happened to predict badly does
// not hide the cut after it.
struct scene_history {
  static constexpr int depth = 3;
  double inter_error[depth] = {};
  int count = 0;  // 0: no picture yet
};

bool is_scene_cut(const frame_analysis &now, const scene_history &history);

// Adds a picture's analysis after is_scene_cut judged it; a cut starts the
// history anew.
void scene_history_add(scene_history *history, const frame_analysis &analysis, bool cut);

}  // namespace qel::rc

#endif  // QEL_RATECONTROL_SCENE_CUT_H
