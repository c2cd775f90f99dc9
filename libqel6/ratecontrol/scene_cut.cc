#include "libqel6/ratecontrol/scene_cut.h"

#include <algorithm>

namespace qel::rc {

namespace {

// Below this mean squared error per sample a change is too small to be
// worth a key frame, whatever the ratios say.
constexpr double kMinCutError = 24.0;
// The previous picture must predict `now` at least this much worse than
// the pictures of the scene so far predicted each other.
constexpr double kErrorJump = 2.5;
// ... and barely better than intra prediction does.
constexpr double kInterToIntra = 0.5;

}  // namespace

bool is_scene_cut(const frame_analysis &now, const scene_history &history) {
  if (history.count == 0) return false;
  if (now.inter_error < kMinCutError) return false;
  if (now.inter_error < kInterToIntra * now.intra_error && now.intra_fraction < 0.5) return false;
  const double best = *std::min_element(history.inter_error, history.inter_error + history.count);
  return now.inter_error > kErrorJump * std::max(best, kMinCutError / kErrorJump);
}

void scene_history_add(scene_history *history, const frame_analysis &analysis, bool cut) {
  if (cut) history->count = 0;
  if (history->count == scene_history::depth) {
    std::copy(history->inter_error + 1, history->inter_error + scene_history::depth,
              history->inter_error);
    --history->count;
  }
  history->inter_error[history->count++] = analysis.inter_error;
}

}  // namespace qel::rc
