#include "libqel6/vp9/common/loop_filter.h"

#include <algorithm>
#include <cstring>

namespace qel::vp9 {

filter_levels compute_filter_levels(const frame_header &h) {
  filter_levels out;
  const loop_filter_params &lf = h.loop_filter;
  const segmentation_params &seg = h.segmentation;
  // Deltas count double from level 32 of the frame on.
  const int scale = 1 << (lf.level >> 5);
  for (int s = 0; s < max_segments; ++s) {
    int level = lf.level;
    if (seg.enabled && seg.feature_enabled[s][seg_lvl_alt_l]) {
      const int data = seg.feature_data[s][seg_lvl_alt_l];
      level = std::clamp(seg.abs_or_delta_update ? data : level + data, 0, max_loop_filter);
    }
    for (int ref = 0; ref < num_ref_frame_kinds; ++ref)
      for (int mode = 0; mode < 2; ++mode) {
        int l = level;
        if (lf.mode_ref_delta_enabled) {
          l += lf.ref_deltas[ref] * scale;
          if (ref != intra_frame) l += lf.mode_deltas[mode] * scale;
        }
        out.level[s][ref][mode] = static_cast<uint8_t>(std::clamp(l, 0, max_loop_filter));
      }
  }
  return out;
}

int block_filter_level(const filter_levels &levels, const block_info &b) {
  const int mode = b.is_inter && b.y_mode != zero_mv ? 1 : 0;
  return levels.level[b.segment_id][b.is_inter ? b.ref_frame[0] : int{intra_frame}][mode];
}

namespace {

// Edge kinds by position: 0 none, else 1 + the filter width (filter4,
// filter8, filter16).
constexpr int kind_none = 0, kind_four = 1, kind_eight = 2, kind_wide = 3;

// What the loop filter does in one superblock of one plane, by 8x8 plane
// block [row][column]: the filter level, the kind of its left (vertical)
// and top (horizontal) edges, and whether its inner 4x4 transform edges
// are filtered each way.
struct superblock_edges {
  uint8_t level[8][8];
  uint8_t left[8][8];
  uint8_t top[8][8];
  uint8_t inner_v[8][8];
  uint8_t inner_h[8][8];
  unsigned vertical_columns;  // bit pc: column pc has vertical edges

  // Cleared array by array: cleared whole (or by initialisers), the record
  // is big enough for the compiler to use a string store, whose start-up
  // costs more than the few vector stores of each array.
  void clear() {
    std::memset(level, 0, sizeof level);
    std::memset(left, 0, sizeof left);
    std::memset(top, 0, sizeof top);
    std::memset(inner_v, 0, sizeof inner_v);
    std::memset(inner_h, 0, sizeof inner_h);
    vertical_columns = 0;
  }
};

// Adds the bytes of `bits` to the eight entries of a row (entries of one
// block are written once, so or-ing is storing).
inline void or_row(uint8_t *row, uint64_t bits) {
  uint64_t v;
  std::memcpy(&v, row, 8);
  v |= bits;
  std::memcpy(row, &v, 8);
}
constexpr uint64_t every_byte = 0x0101010101010101ull;

// The edge kind of each plane block of a superblock row (or column) for a
// transform size, byte pc for block pc: 32x32 and 16x16 transforms put the
// wide filter on their own edges, smaller ones the 8-wide filter on 8x8
// edges and on the 32-sample grid, the 4-wide one elsewhere.
constexpr uint64_t kind_pattern[num_tx_sizes] = {
    0x0101010201010102ull,  // tx_4x4: 8, 4, 4, 4, 8, 4, 4, 4
    0x0202020202020202ull,  // tx_8x8
    0x0003000300030003ull,  // tx_16x16: wide, none, ...
    0x0000000300000003ull,  // tx_32x32: wide, none, none, none, ...
};

// Bit pc set where byte pc of v (each at most 3) is not zero.
inline unsigned nonzero_bytes(uint64_t v) {
  const uint64_t low = (v | v >> 1) & every_byte;
  return static_cast<unsigned>((low * 0x0102040810204080ull) >> 56);
}

// The edges of the plane blocks a block covers in the superblock (rows
// pr0 .. pr_end - 1, columns pc0 .. pc_end - 1 of 8x8 plane blocks). Along
// a row, the left and inner edges are the same in every row of the block
// and the top edges the same along each row, so the block's columns are
// worked out once as bytes of a word and its rows written a word at a time.
void block_edges(const filter_levels &levels, const block_info &b, int plane, int ss_x, int ss_y,
                 int mi_row0, int mi_col0, int mi_rows, int mi_cols, int pr0, int pc0, int pr_end,
                 int pc_end, superblock_edges *e) {
  const int lvl = block_filter_level(levels, b);
  // The block's columns (byte pc of a row is column pc).
  const uint64_t columns = (pc_end - pc0 == 8 ? ~uint64_t{0} : ((uint64_t{1} << (8 * (pc_end - pc0))) - 1))
                           << (8 * pc0);
  const uint64_t levels_row = (every_byte * lvl) & columns;
  if (!lvl) {
    for (int pr = pr0; pr < pr_end; ++pr) or_row(e->level[pr], levels_row);
    return;
  }
  // Skipped inter blocks filter only their own edges (blocks below 8x8 are
  // one plane block: every edge is theirs).
  const bool skip_inside = b.skip && b.is_inter;
  const int tx = plane ? uv_tx_size(b, ss_x, ss_y) : b.tx_size;
  const bool large = tx == tx_32x32 || tx == tx_16x16;
  // A chroma block that covers only the last mode-info column (row) of
  // the frame gets the 8-wide filter there instead of the wide one, and no
  // inner edges.
  const int border_pc = ss_x && ((mi_cols - 1 - mi_col0) & 1) == 0 ? (mi_cols - 1 - mi_col0) >> 1 : -1;
  const int border_pr = ss_y && ((mi_rows - 1 - mi_row0) & 1) == 0 ? (mi_rows - 1 - mi_row0) >> 1 : -1;
  const uint64_t pattern = kind_pattern[tx];
  uint64_t left = pattern & (skip_inside ? uint64_t{0xff} << (8 * pc0) : columns);
  // (kind_wide ^ 1 is kind_eight.)
  if (large && border_pc >= 0 && border_pc < 8 && ((left >> (8 * border_pc)) & 0xff) == kind_wide)
    left ^= uint64_t{1} << (8 * border_pc);
  // The inner edges of a chroma block on the last column are left alone
  // both ways; on the last row only the horizontal one.
  uint64_t inner = 0;
  if (!skip_inside && tx == tx_4x4) {
    inner = every_byte & columns;
    // (The frame's last column may lie in a later superblock.)
    if (border_pc >= 0 && border_pc < 8) inner &= ~(uint64_t{0xff} << (8 * border_pc));
  }
  e->vertical_columns |= nonzero_bytes(left | inner);
  for (int pr = pr0; pr < pr_end; ++pr) {
    int top = kind_none;
    if (!skip_inside || pr == pr0) {
      top = static_cast<int>((pattern >> (8 * pr)) & 0xff);
      if (large && pr == border_pr && top == kind_wide) top = kind_eight;
    }
    or_row(e->level[pr], levels_row);
    or_row(e->left[pr], left);
    or_row(e->top[pr], (every_byte * top) & columns);
    if (inner) {
      or_row(e->inner_v[pr], inner);
      if (pr != border_pr) or_row(e->inner_h[pr], inner);
    }
  }
}

// The plane blocks of a superblock in a plane and their edges.
struct superblock_plane {
  int rows = 0, cols = 0;  // plane blocks inside the frame
  superblock_edges e;
};

// Works out the edges of superblock (sb_row, sb_col) in `plane`. They
// depend on the plane only through its subsampling and whether it is
// chroma, so the two chroma planes share them.
void superblock_plane_edges(const loop_filter_plan &plan, int sb_row, int sb_col, int plane,
                            superblock_plane *sp) {
  const frame_header &h = *plan.h;
  const filter_levels &levels = plan.levels;
  const block_info *grid = plan.grid;
  const int mi_cols = h.mi_cols(), mi_rows = h.mi_rows();
  const int ss_x = plane ? h.subsampling_x : 0, ss_y = plane ? h.subsampling_y : 0;
  const int mi_row0 = sb_row * 8, mi_col0 = sb_col * 8;
  // Plane blocks inside the frame; with subsampling, each is described by
  // the block at its top-left mode-info position.
  const int rows = (std::min(8, mi_rows - mi_row0) + ss_y) >> ss_y;
  const int cols = (std::min(8, mi_cols - mi_col0) + ss_x) >> ss_x;
  sp->rows = rows;
  sp->cols = cols;
  superblock_edges &e = sp->e;
  e.clear();
  // Block by block: blocks are aligned to their size, so in raster order
  // the first plane block not yet covered is the top-left one of a block.
  uint8_t covered[8] = {};  // bit pc of row pr
  const unsigned all_cols = (1u << cols) - 1;
  for (int pr = 0; pr < rows; ++pr) {
    for (unsigned open = all_cols & ~covered[pr]; open; open = all_cols & ~covered[pr]) {
      const int pc = __builtin_ctz(open);
      const block_info &b = grid[static_cast<size_t>(mi_row0 + (pr << ss_y)) * mi_cols + mi_col0 + (pc << ss_x)];
      const int pw = std::max(1, num_8x8_blocks_wide_lookup[b.size] >> ss_x);
      const int ph = std::max(1, num_8x8_blocks_high_lookup[b.size] >> ss_y);
      const int pr_end = std::min(rows, pr + ph), pc_end = std::min(cols, pc + pw);
      block_edges(levels, b, plane, ss_x, ss_y, mi_row0, mi_col0, mi_rows, mi_cols, pr, pc, pr_end,
                  pc_end, &e);
      const uint8_t bits = static_cast<uint8_t>(((1u << pc_end) - 1) & ~((1u << pc) - 1));
      for (int r = pr; r < pr_end; ++r) covered[r] |= bits;
    }
  }
  // The frame's left and top edges are not filtered.
  if (mi_col0 == 0)
    for (int pr = 0; pr < rows; ++pr) e.left[pr][0] = kind_none;
  if (mi_row0 == 0) std::fill(&e.top[0][0], &e.top[0][8], kind_none);
}

// Filters the edges `sp` of superblock (sb_row, sb_col) in planes
// first_plane .. first_plane + planes - 1 (both chroma planes share their
// edges, so they are filtered together, each edge in one plane and then
// in the other: the planes do not depend on each other).
template <typename Pixel>
void filter_superblock_planes(const dsp::Vp9DspTable<Pixel> &dsp, const loop_filter_plan &plan,
                              int sb_row, int sb_col, int first_plane, int planes,
                              const superblock_plane &sp) {
  const frame_header &h = *plan.h;
  const int ss_x = first_plane ? h.subsampling_x : 0, ss_y = first_plane ? h.subsampling_y : 0;
  const int mi_row0 = sb_row * 8, mi_col0 = sb_col * 8;
  const int rows = sp.rows, cols = sp.cols;
  const superblock_edges &e = sp.e;
  const int bd = h.bit_depth;
  const int x0 = (mi_col0 * 8) >> ss_x, y0 = (mi_row0 * 8) >> ss_y;
  Pixel *origin[2] = {};
  ptrdiff_t strides[2] = {};
  for (int i = 0; i < planes; ++i) {
    plane_buffer *pl = &plan.frame->planes[first_plane + i];
    origin[i] = pl->row<Pixel>(y0) + x0;
    strides[i] = pl->stride;
  }
  // Filters the edge rows_down sample rows below and cols_across samples
  // right of the superblock's top-left sample, in each plane.
  auto filter = [&](int width, int dir, int rows_down, int cols_across, int lvl, int count) {
    for (int i = 0; i < planes; ++i)
      dsp.loop_filter[width][dir](origin[i] + rows_down * strides[i] + cols_across, strides[i], count,
                                  plan.limits[lvl], bd);
  };
  static constexpr int widths[4] = {0, dsp::kVp9Lf4, dsp::kVp9Lf8, dsp::kVp9Lf16};
  // Vertical edges, left to right, each column of edges down the
  // superblock. Sample rows are filtered independently, so rows of blocks
  // where an edge continues with the same filter and level are filtered
  // down in one call; each sample row still sees its edges from left to
  // right.
  for (int pc = 0; pc < cols; ++pc) {
    if (!(e.vertical_columns >> pc & 1)) continue;
    for (int pr = 0; pr < rows;) {
      const int lvl = e.level[pr][pc], kind = e.left[pr][pc], inner = e.inner_v[pr][pc];
      int end = pr + 1;
      while (end < rows && e.level[end][pc] == lvl && e.left[end][pc] == kind &&
             e.inner_v[end][pc] == inner)
        ++end;
      const int count = (end - pr) * 8;
      if (kind) filter(widths[kind], dsp::kVp9EdgeVertical, pr * 8, pc * 8, lvl, count);
      if (inner) filter(dsp::kVp9Lf4, dsp::kVp9EdgeVertical, pr * 8, pc * 8 + 4, lvl, count);
      pr = end;
    }
  }
  // Horizontal edges, top to bottom. Columns are filtered independently,
  // so neighbours along the edge with the same filter and level go in one
  // call (the wider kernels take 16 at a time); each column still sees its
  // block edge before its inner edge.
  for (int pr = 0; pr < rows; ++pr) {
    for (int pass = 0; pass < 2; ++pass) {
      const uint8_t *k = pass == 0 ? e.top[pr] : e.inner_h[pr];
      uint64_t any;
      std::memcpy(&any, k, 8);
      if (!any) continue;
      const int edge_row = pr * 8 + (pass == 0 ? 0 : 4);
      for (int pc = 0; pc < cols;) {
        if (!k[pc]) {
          ++pc;
          continue;
        }
        const int lvl = e.level[pr][pc];
        int end = pc + 1;
        while (end < cols && k[end] == k[pc] && e.level[pr][end] == lvl) ++end;
        filter(pass == 0 ? widths[k[pc]] : dsp::kVp9Lf4, dsp::kVp9EdgeHorizontal, edge_row, pc * 8, lvl,
               (end - pc) * 8);
        pc = end;
      }
    }
  }
}

// The superblocks of row sr, left to right, each plane in turn.
template <typename Pixel>
void filter_superblock_row(const dsp::Vp9DspTable<Pixel> &dsp, const loop_filter_plan &plan, int sr,
                           row_progress *progress, int parts) {
  const int sb_cols = plan.h->sb64_cols();
  int above_done = 0;
  for (int sc = 0; sc < sb_cols; ++sc) {
    // With several parts, a superblock waits until the row above has
    // filtered the one above and right of it: up to then that row still
    // changes the samples this one filters across its top edge (the 8 rows
    // above it, from 8 columns to its left to its right edge).
    const int need = std::min(sc + 2, sb_cols);
    if (parts > 1 && sr > 0 && above_done < need)
      above_done = row_progress_wait(*progress, sr - 1, need);
    superblock_plane sp;
    superblock_plane_edges(plan, sr, sc, 0, &sp);
    filter_superblock_planes(dsp, plan, sr, sc, 0, 1, sp);
    superblock_plane_edges(plan, sr, sc, 1, &sp);
    filter_superblock_planes(dsp, plan, sr, sc, 1, 2, sp);
    if (parts > 1) row_progress_set(progress, sr, sc + 1);
  }
}

// The superblock rows part, part + parts, ... of a frame, each a
// superblock behind the row above it; the samples come out as in raster
// order.
template <typename Pixel>
struct filter_job {
  const dsp::Vp9DspTable<Pixel> *dsp;
  const loop_filter_plan *plan;
  int parts = 1;
  row_progress progress;  // superblocks filtered, by superblock row
};

template <typename Pixel>
void filter_rows(void *arg, int part) {
  filter_job<Pixel> &job = *static_cast<filter_job<Pixel> *>(arg);
  for (int sr = part; sr < job.plan->h->sb64_rows(); sr += job.parts)
    filter_superblock_row(*job.dsp, *job.plan, sr, &job.progress, job.parts);
}

template <typename Pixel>
void filter_frame(const dsp::Vp9DspTable<Pixel> &dsp, const loop_filter_plan &plan, worker_pool *pool) {
  const frame_header &h = *plan.h;
  filter_job<Pixel> job;
  job.dsp = &dsp;
  job.plan = &plan;
  // Each thread takes four superblock rows at least: rows of a smaller
  // share trail each other so closely that they wait more than they gain.
  job.parts = pool ? std::clamp(worker_pool_threads(*pool), 1, std::max(1, h.sb64_rows() / 4)) : 1;
  if (job.parts > 1) {
    row_progress_reset(&job.progress, h.sb64_rows());
    worker_pool_run(pool, job.parts, filter_rows<Pixel>, &job);
  } else {
    filter_rows<Pixel>(&job, 0);
  }
}

}  // namespace

loop_filter_plan plan_loop_filter(const dsp::Vp9Dsp &dsp, const frame_header &h,
                                  const block_info *grid, frame_buffer *frame) {
  loop_filter_plan plan;
  plan.dsp = &dsp;
  plan.h = &h;
  plan.grid = grid;
  plan.frame = frame;
  plan.levels = compute_filter_levels(h);
  for (int l = 0; l <= max_loop_filter; ++l)
    plan.limits[l] = dsp::vp9_loop_filter_limits(l, h.loop_filter.sharpness);
  return plan;
}

void loop_filter_rows(const loop_filter_plan &plan, int begin, int end) {
  if (plan.h->loop_filter.level == 0) return;
  for (int sr = begin; sr < end; ++sr) {
    if (plan.h->bit_depth == 8)
      filter_superblock_row(plan.dsp->low, plan, sr, nullptr, 1);
    else
      filter_superblock_row(plan.dsp->high, plan, sr, nullptr, 1);
  }
}

void loop_filter_rows_behind(const loop_filter_plan &plan, int part, int parts,
                             row_progress *filtered, const row_progress &decoded,
                             int decoding_threads, const std::atomic<bool> *stop) {
  if (plan.h->loop_filter.level == 0) return;
  const int rows = plan.h->sb64_rows();
  for (int sr = part; sr < rows; sr += parts) {
    const int need = std::min(sr + 2, rows);
    for (int d = 0; d < decoding_threads; ++d) row_progress_wait(decoded, d, need);
    if (*stop) {
      // The rows left count as filtered, so that no part waits for them.
      for (; sr < rows; sr += parts) row_progress_set(filtered, sr, plan.h->sb64_cols());
      return;
    }
    if (plan.h->bit_depth == 8)
      filter_superblock_row(plan.dsp->low, plan, sr, filtered, parts);
    else
      filter_superblock_row(plan.dsp->high, plan, sr, filtered, parts);
  }
}

void loop_filter_frame(const dsp::Vp9Dsp &dsp, const frame_header &h, const block_info *grid,
                       frame_buffer *frame, worker_pool *pool) {
  if (h.loop_filter.level == 0) return;
  loop_filter_frame(plan_loop_filter(dsp, h, grid, frame), pool);
}

void loop_filter_frame(const loop_filter_plan &plan, worker_pool *pool) {
  if (plan.h->loop_filter.level == 0) return;
  if (plan.h->bit_depth == 8)
    filter_frame(plan.dsp->low, plan, pool);
  else
    filter_frame(plan.dsp->high, plan, pool);
}

}  // namespace qel::vp9
