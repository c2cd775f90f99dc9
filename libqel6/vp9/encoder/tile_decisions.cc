#include "libqel6/vp9/encoder/tile_decisions.h"

#include <algorithm>
#include <atomic>

#include "libqel6/vp9/common/frame_header.h"
#include "libqel6/vp9/common/tables.h"
#include "libqel6/vp9/encoder/fast_decision.h"
#include "libqel6/vp9/encoder/partition_search.h"

namespace qel::vp9 {

namespace {

// What the threads of one frame share. The units of work are handed out
// in a fixed order (with row_mt: superblock rows, row by row across the
// tiles; without: whole tile columns), so that a unit only ever waits for
// one handed out before it, which is being decided or done.
struct tile_job {
  const frame_work *frame;
  frame_blocks *blocks;
  std::vector<inter_scratch> *scratch;
  int tile_cols = 1, sb_rows = 0;
  bool row_mt = false;
  bool waits = false;  // rows of one tile may run at once
  int units = 0;
  std::atomic<int> next{0};
  row_progress progress;  // superblocks done, by tile column and superblock row
};

void decide_row(frame_work &w, tile_job &job, int tile, int sb_row) {
  const int index = tile * job.sb_rows + sb_row;
  std::vector<block_info> &row_blocks = (*job.blocks)[index];
  // The records stay where they are when the vector is moved: the mode
  // info keeps pointing at them.
  w.blocks = std::move(row_blocks);
  w.blocks.clear();
  w.blocks.reserve(static_cast<size_t>(8) * (w.tile_col_end - w.tile_col_start));
  const int superblocks = (w.tile_col_end - w.tile_col_start + 7) >> 3;
  const bool waits = job.waits && sb_row > 0;
  int above_done = 0;
  for (int n = 0; n < superblocks; ++n) {
    const int need = std::min(n + 2, superblocks);
    if (waits && above_done < need) above_done = row_progress_wait(job.progress, index - 1, need);
    if (w.speed.fast_decisions)
      code_superblock_fast(w, sb_row * 8, w.tile_col_start + n * 8);
    else
      code_partition(w, sb_row * 8, w.tile_col_start + n * 8, block_64x64);
    if (job.waits) row_progress_set(&job.progress, index, n + 1);
  }
  row_blocks = std::move(w.blocks);
}

void decide_units(void *arg, int part) {
  tile_job &job = *static_cast<tile_job *>(arg);
  frame_work w = *job.frame;
  w.scratch = &(*job.scratch)[part];
  const frame_header &h = w.h;
  for (;;) {
    const int unit = job.next.fetch_add(1, std::memory_order_relaxed);
    if (unit >= job.units) break;
    const int tile = job.row_mt ? unit % job.tile_cols : unit;
    w.tile_col_start = tile_start(tile, h.tile_cols_log2, w.mi_cols);
    w.tile_col_end = tile_start(tile + 1, h.tile_cols_log2, w.mi_cols);
    if (job.row_mt)
      decide_row(w, job, tile, unit / job.tile_cols);
    else
      for (int r = 0; r < job.sb_rows; ++r) decide_row(w, job, tile, r);
  }
}

}  // namespace

void decide_superblocks(const frame_work &frame, bool row_mt, worker_pool *pool,
                        std::vector<inter_scratch> *scratch, frame_blocks *blocks) {
  tile_job job;
  job.frame = &frame;
  job.blocks = blocks;
  job.scratch = scratch;
  job.tile_cols = 1 << frame.h.tile_cols_log2;
  job.sb_rows = (frame.mi_rows + 7) >> 3;
  job.row_mt = row_mt;
  job.units = row_mt ? job.tile_cols * job.sb_rows : job.tile_cols;
  blocks->resize(static_cast<size_t>(job.tile_cols) * job.sb_rows);
  const int threads = pool ? worker_pool_threads(*pool) : 1;
  const int parts = std::clamp(std::min(threads, static_cast<int>(scratch->size())), 1, job.units);
  job.waits = row_mt && parts > 1;
  if (job.waits) row_progress_reset(&job.progress, job.tile_cols * job.sb_rows);
  if (parts > 1)
    worker_pool_run(pool, parts, decide_units, &job);
  else
    decide_units(&job, 0);
}

}  // namespace qel::vp9
