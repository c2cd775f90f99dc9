#include "libqel6/vp8/encoder/key_frame_detection.h"

#include <algorithm>

namespace qel::vp8 {

namespace {

// Below this mean squared error per sample a change is too small to be
// worth a key frame, whatever the ratios say.
constexpr double kMinCutError = 24.0;
// The previous picture must predict `now` at least this much worse than
// the picture before predicted it.
constexpr double kErrorJump = 2.5;
// ... and barely better than intra prediction does.
constexpr double kInterToIntra = 0.5;

}  // namespace

bool is_scene_cut(const frame_analysis &now, const frame_analysis *before) {
  if (!before) return false;
  if (now.inter_error < kMinCutError) return false;
  if (now.inter_error < kInterToIntra * now.intra_error && now.intra_fraction < 0.5) return false;
  return now.inter_error > kErrorJump * std::max(before->inter_error, kMinCutError / kErrorJump);
}

}  // namespace qel::vp8
