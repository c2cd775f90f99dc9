// The search both encoders make for a frame's loop-filter level: the level
// of least error from a guess, stepping towards whichever neighbour at the
// current step measures better and halving the step when neither does,
// with at most `trials` different levels measured (each measured once).
#ifndef QEL_UTIL_LEVEL_SEARCH_H
#define QEL_UTIL_LEVEL_SEARCH_H

#include <algorithm>
#include <cstdint>
#include <map>

namespace qel {

// measure(level) gives the error at a level of 0..max_level; the search
// starts at the guess (clamped) with steps of first_step.
template <class Measure>
int least_error_level(int guess, int max_level, int first_step, int trials, Measure measure) {
  std::map<int, uint64_t> tried;
  auto error_at = [&](int level) {
    auto it = tried.find(level);
    if (it != tried.end()) return it->second;
    const uint64_t error = measure(level);
    tried[level] = error;
    return error;
  };
  int best = std::clamp(guess, 0, max_level);
  uint64_t best_error = error_at(best);
  for (int step = first_step; step >= 1 && static_cast<int>(tried.size()) < trials; step /= 2) {
    bool moved = true;
    while (moved && static_cast<int>(tried.size()) < trials) {
      moved = false;
      for (int dir : {-1, 1}) {
        const int level = best + dir * step;
        if (level < 0 || level > max_level) continue;
        if (static_cast<int>(tried.size()) >= trials && !tried.count(level)) break;
        const uint64_t error = error_at(level);
        if (error < best_error) {
          best_error = error;
          best = level;
          moved = true;
          break;
        }
      }
    }
  }
  return best;
}

}  // namespace qel

#endif  // QEL_UTIL_LEVEL_SEARCH_H
