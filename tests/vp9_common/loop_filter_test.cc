// The loop filter on several threads: superblock rows filtered at once
// (each a superblock behind the row above) leave exactly the samples of
// the filter in raster order, over picture shapes (one superblock row, narrow
// and tall, wide and short, partial superblocks at the edges), block
// layouts, levels and sharpness.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "libqel6/dsp/vp9_dsp.h"
#include "libqel6/util/worker_pool.h"
#include "libqel6/vp9/common/frame_buffer.h"
#include "libqel6/vp9/common/frame_header.h"
#include "libqel6/vp9/common/loop_filter.h"

namespace {

using namespace qel::vp9;

// Covers the area of bsize at mi_row, mi_col with blocks split at random,
// each with its own transform size, skip flag and prediction.
void random_blocks(std::mt19937 &rng, int mi_rows, int mi_cols, int mi_row, int mi_col, int bsize,
                   std::vector<block_info> *grid) {
  if (mi_row >= mi_rows || mi_col >= mi_cols) return;
  const int n8 = num_8x8_blocks_wide_lookup[bsize];
  const bool fits = mi_row + n8 <= mi_rows && mi_col + n8 <= mi_cols;
  if (bsize > block_8x8 && (!fits || rng() % 3 == 0)) {
    const int sub = subsize_lookup[partition_split][bsize];
    const int half = n8 / 2;
    random_blocks(rng, mi_rows, mi_cols, mi_row, mi_col, sub, grid);
    random_blocks(rng, mi_rows, mi_cols, mi_row, mi_col + half, sub, grid);
    random_blocks(rng, mi_rows, mi_cols, mi_row + half, mi_col, sub, grid);
    random_blocks(rng, mi_rows, mi_cols, mi_row + half, mi_col + half, sub, grid);
    return;
  }
  block_info b;
  b.size = static_cast<uint8_t>(bsize);
  b.tx_size = static_cast<uint8_t>(rng() % (max_txsize_lookup[bsize] + 1));
  b.skip = rng() % 3 == 0;
  b.is_inter = rng() % 2 == 0;
  b.ref_frame[0] = static_cast<int8_t>(b.is_inter ? int(last_frame + rng() % 3) : int(intra_frame));
  b.y_mode = static_cast<uint8_t>(b.is_inter ? int(rng() % 2 ? zero_mv : new_mv) : int(rng() % 10));
  for (int y = 0; y < n8 && mi_row + y < mi_rows; ++y)
    for (int x = 0; x < n8 && mi_col + x < mi_cols; ++x)
      (*grid)[static_cast<size_t>(mi_row + y) * mi_cols + mi_col + x] = b;
}

// A picture with block edges worth filtering: a gradient, a step at every
// 8x8 block and a little noise.
void random_picture(std::mt19937 &rng, frame_buffer *f) {
  for (int p = 0; p < 3; ++p) {
    plane_buffer &pl = f->planes[p];
    std::vector<int> steps(static_cast<size_t>((pl.stored_width / 8 + 1) * (pl.stored_height / 8 + 1)));
    for (int &s : steps) s = static_cast<int>(rng() % 13) - 6;
    for (int y = 0; y < pl.stored_height; ++y)
      for (int x = 0; x < pl.stored_width; ++x) {
        const int v = 60 + (x + 2 * y) % 120 + steps[(y / 8) * (pl.stored_width / 8 + 1) + x / 8] +
                      static_cast<int>(rng() % 3);
        pl.row<uint8_t>(y)[x] = static_cast<uint8_t>(v);
      }
  }
}

TEST(Vp9LoopFilterThreads, RowsAtOnceLeaveTheSamplesOfRasterOrder) {
  const struct {
    int width, height;
  } sizes[] = {{64, 64}, {200, 330}, {1000, 136}, {130, 1100}, {72, 72}};
  const int threads[] = {2, 3, 8};
  std::vector<std::unique_ptr<qel::worker_pool>> pools;
  for (int t : threads) {
    pools.push_back(std::make_unique<qel::worker_pool>());
    ASSERT_TRUE(qel::worker_pool_resize(pools.back().get(), t));
  }
  std::mt19937 rng(7);
  int cases = 0, changed_cases = 0;
  for (const auto &size : sizes) {
    for (int trial = 0; trial < 3; ++trial) {
      frame_header h;
      h.width = size.width;
      h.height = size.height;
      h.bit_depth = 8;
      h.subsampling_x = h.subsampling_y = 1;
      h.loop_filter.level = static_cast<uint8_t>(1 + rng() % max_loop_filter);
      h.loop_filter.sharpness = static_cast<uint8_t>(rng() % 8);
      SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " level " +
                   std::to_string(h.loop_filter.level) + " sharpness " + std::to_string(h.loop_filter.sharpness));
      std::vector<block_info> grid(static_cast<size_t>(h.mi_rows()) * h.mi_cols());
      for (int r = 0; r < h.mi_rows(); r += 8)
        for (int c = 0; c < h.mi_cols(); c += 8) random_blocks(rng, h.mi_rows(), h.mi_cols(), r, c, block_64x64, &grid);
      frame_buffer source;
      ASSERT_TRUE(allocate_frame(&source, h.width, h.height, 8, 1, 1));
      random_picture(rng, &source);
      frame_buffer serial;
      ASSERT_TRUE(allocate_frame(&serial, h.width, h.height, 8, 1, 1));
      auto copy = [](const frame_buffer &from, frame_buffer *to) {
        for (int p = 0; p < 3; ++p)
          std::memcpy(to->planes[p].storage.get(), from.planes[p].storage.get(),
                      static_cast<size_t>(from.planes[p].stride) * from.planes[p].stored_height);
      };
      copy(source, &serial);
      loop_filter_frame(qel::dsp::vp9_dsp(), h, grid.data(), &serial);
      for (size_t k = 0; k < pools.size(); ++k) {
        frame_buffer parallel;
        ASSERT_TRUE(allocate_frame(&parallel, h.width, h.height, 8, 1, 1));
        copy(source, &parallel);
        loop_filter_frame(qel::dsp::vp9_dsp(), h, grid.data(), &parallel, pools[k].get());
        for (int p = 0; p < 3; ++p) {
          const plane_buffer &a = serial.planes[p], &b = parallel.planes[p];
          for (int y = 0; y < a.stored_height; ++y)
            ASSERT_EQ(std::memcmp(a.row<uint8_t>(y), b.row<uint8_t>(y), a.stored_width), 0)
                << threads[k] << " threads, plane " << p << ", row " << y;
        }
      }
      bool changed = false;
      for (int y = 0; y < source.planes[0].height && !changed; ++y)
        changed = std::memcmp(source.planes[0].row<uint8_t>(y), serial.planes[0].row<uint8_t>(y),
                              source.planes[0].width) != 0;
      ++cases;
      changed_cases += changed;
    }
  }
  // The filter did change most pictures: the comparisons are not of
  // untouched samples.
  EXPECT_GE(changed_cases * 4, cases * 3);
}

}  // namespace
