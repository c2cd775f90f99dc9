#include "libqel6/vp9/encoder/loop_filter_level.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "libqel6/dsp/vp9_dsp.h"
#include "libqel6/util/level_search.h"
#include "libqel6/vp9/common/loop_filter.h"

namespace qel::vp9 {

int guess_filter_level(int qindex) { return std::clamp(qindex * 10 / 64 + 2, 0, max_loop_filter); }

namespace {

// The squared differences of band `part` of `parts` of the visible rows of
// each plane.
uint64_t band_sse(const frame_buffer &a, const frame_buffer &b, int part, int parts) {
  uint64_t total = 0;
  for (int p = 0; p < 3; ++p) {
    const plane_buffer &pa = a.planes[p], &pb = b.planes[p];
    const int y_end = pa.height * (part + 1) / parts;
    for (int y = pa.height * part / parts; y < y_end; ++y) {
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

// Band `part` of `parts` of every plane's samples, copied.
void copy_band(const frame_buffer &from, frame_buffer *to, int part, int parts) {
  for (int p = 0; p < 3; ++p) {
    const plane_buffer &a = from.planes[p];
    const size_t bytes = static_cast<size_t>(a.stride) * a.stored_height * static_cast<size_t>(from.bytes_per_sample());
    const size_t begin = bytes * part / parts, end = bytes * (part + 1) / parts;
    std::memcpy(to->planes[p].storage.get() + begin, a.storage.get() + begin, end - begin);
  }
}

// A trial's copy of the unfiltered picture, or the error of the filtered
// one, in bands on the pool's threads; the sum of the bands' errors does
// not depend on how they were shared.
struct band_job {
  const frame_buffer *unfiltered;
  const frame_buffer *source;
  frame_buffer *trial;
  bool copy = false;
  int parts = 1;
  std::vector<uint64_t> sse;  // per band
};

void run_band(void *arg, int part) {
  band_job &job = *static_cast<band_job *>(arg);
  if (job.copy)
    copy_band(*job.unfiltered, job.trial, part, job.parts);
  else
    job.sse[part] = band_sse(*job.trial, *job.source, part, job.parts);
}

void run_bands(worker_pool *pool, band_job *job) {
  if (job->parts > 1)
    worker_pool_run(pool, job->parts, run_band, job);
  else
    run_band(job, 0);
}

}  // namespace

uint64_t frame_sse(const frame_buffer &a, const frame_buffer &b) { return band_sse(a, b, 0, 1); }

int search_filter_level(const frame_header &h, const block_info *grid,
                        const frame_buffer &unfiltered, const frame_buffer &source,
                        frame_buffer *scratch, int guess, int trials, worker_pool *pool) {
  frame_header trial = h;
  auto measure = [&](int level) {
    if (level == 0) return frame_sse(unfiltered, source);
    trial.loop_filter.level = static_cast<uint8_t>(level);
    band_job job;
    job.unfiltered = &unfiltered;
    job.source = &source;
    job.trial = scratch;
    job.parts = pool ? worker_pool_threads(*pool) : 1;
    job.sse.assign(static_cast<size_t>(job.parts), 0);
    job.copy = true;
    run_bands(pool, &job);
    loop_filter_frame(dsp::vp9_dsp(), trial, grid, scratch, pool);
    job.copy = false;
    run_bands(pool, &job);
    uint64_t sse = 0;
    for (uint64_t band : job.sse) sse += band;
    return sse;
  };
  // Steps of a quarter of the guess at first (at least one level).
  const int first_step = std::max(1, std::clamp(guess, 0, max_loop_filter) / 4);
  return least_error_level(guess, max_loop_filter, first_step, trials, measure);
}

}  // namespace qel::vp9
