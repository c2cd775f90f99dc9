#include "libqel6/vp9/encoder/loop_filter_level.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "libqel6/dsp/vp9_dsp.h"
#include "libqel6/vp9/common/loop_filter.h"

namespace qel::vp9 {

int guess_filter_level(int qindex) { return std::clamp(qindex * 10 / 64 + 2, 0, max_loop_filter); }

uint64_t frame_sse(const frame_buffer &a, const frame_buffer &b) {
  uint64_t total = 0;
  for (int p = 0; p < 3; ++p) {
    const plane_buffer &pa = a.planes[p], &pb = b.planes[p];
    for (int y = 0; y < pa.height; ++y) {
      const uint8_t *ra = pa.row<uint8_t>(y), *rb = pb.row<uint8_t>(y);
      uint32_t row = 0;
      for (int x = 0; x < pa.width; ++x) {
        const int d = ra[x] - rb[x];
        row += static_cast<uint32_t>(d * d);
      }
      total += row;
    }
  }
  return total;
}

namespace {

void copy_samples(const frame_buffer &from, frame_buffer *to) {
  for (int p = 0; p < 3; ++p) {
    const plane_buffer &a = from.planes[p];
    std::memcpy(to->planes[p].storage.get(), a.storage.get(),
                static_cast<size_t>(a.stride) * a.stored_height * static_cast<size_t>(from.bytes_per_sample()));
  }
}

}  // namespace

int search_filter_level(const frame_header &h, const block_info *grid,
                        const frame_buffer &unfiltered, const frame_buffer &source,
                        frame_buffer *scratch, int guess, int trials) {
  frame_header trial = h;
  std::map<int, uint64_t> tried;
  auto error_at = [&](int level) {
    auto it = tried.find(level);
    if (it != tried.end()) return it->second;
    uint64_t sse;
    if (level == 0) {
      sse = frame_sse(unfiltered, source);
    } else {
      trial.loop_filter.level = static_cast<uint8_t>(level);
      copy_samples(unfiltered, scratch);
      loop_filter_frame(dsp::vp9_dsp(), trial, grid, scratch);
      sse = frame_sse(*scratch, source);
    }
    tried[level] = sse;
    return sse;
  };
  int best = std::clamp(guess, 0, max_loop_filter);
  uint64_t best_sse = error_at(best);
  // Steps of a quarter of the guess at first (at least one level), halving
  // whenever neither neighbour at the current step is better.
  for (int step = std::max(1, best / 4); step >= 1 && static_cast<int>(tried.size()) < trials; step /= 2) {
    bool moved = true;
    while (moved && static_cast<int>(tried.size()) < trials) {
      moved = false;
      for (int dir : {-1, 1}) {
        const int level = best + dir * step;
        if (level < 0 || level > max_loop_filter) continue;
        if (static_cast<int>(tried.size()) >= trials && !tried.count(level)) break;
        const uint64_t sse = error_at(level);
        if (sse < best_sse) {
          best_sse = sse;
          best = level;
          moved = true;
          break;
        }
      }
    }
  }
  return best;
}

}  // namespace qel::vp9
