#include "libqel6/vp9/encoder/speed_settings.h"

#include <algorithm>
#include <cstdlib>

namespace qel::vp9 {

speed_settings plan_speed(encode_speed speed, int cpu_used) {
  const int level = std::min(std::abs(cpu_used), 9);
  speed_settings p;
  switch (speed) {
    case encode_speed::best:
      p.keep_skipped_whole = false;
      p.rect_partitions = true;
      p.intra_by_rd = true;
      p.retries = 2;
      break;
    case encode_speed::good: {
      const int g = std::min(level, 5);
      p.tx_sizes = g >= 4 ? 1 : g >= 1 ? 2 : 3;
      p.intra_modes = g >= 2 ? 4 : 10;
      p.sub8x8_intra = g < 2;
      p.search_range = g >= 4 ? 16 : g >= 2 ? 32 : 64;
      p.finest_subpel = g >= 3 ? 2 : 1;
      p.smallest_partition = g >= 5 ? block_16x16 : block_8x8;
      p.try_golden = g < 5;
      p.retries = g >= 4 ? 0 : 1;
      p.filter_trials = g >= 4 ? 3 : 6;
      break;
    }
    case encode_speed::realtime: {
      const int r = std::max(level, 5);
      p.fast_decisions = true;
      p.sub8x8_intra = false;
      p.choose_filters = false;
      p.rd_quantization = false;
      p.retries = 0;
      p.filter_trials = r >= 7 ? 0 : 2;
      p.search_range = r >= 9 ? 4 : r >= 8 ? 8 : r >= 6 ? 16 : 32;
      // From 8 on the candidates are trusted to start within a few samples.
      p.first_step = r >= 8 ? 1 : 4;
      // Eighth samples where the frame allows them pay on camera pictures
      // at the rates real time codes; the fastest speed stops at quarters.
      p.finest_subpel = r >= 9 ? 2 : 1;
      p.approximate_subpel = r >= 8;
      p.split_variance = r >= 9 ? 48 : 32;
      p.intra_sad_per_sample = r >= 9 ? 64 : r >= 8 ? 40 : 24;
      // The golden reference's candidates at the slowest speed only.
      p.try_golden = r <= 5;
      p.skip_sse_share = r >= 9 ? 32 : r >= 8 ? 24 : 16;
      // On camera pictures the updates' gain is a hundredth of a dB at
      // the same rate, and the second walk over the tokens about 9% of
      // the time.
      p.forward_updates = r < 8;
      break;
    }
  }
  return p;
}

}  // namespace qel::vp9
