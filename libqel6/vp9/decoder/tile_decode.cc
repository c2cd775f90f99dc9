#include "libqel6/vp9/decoder/tile_decode.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "libqel6/api/detail_text.h"
#include "libqel6/vp9/common/loop_filter.h"
#include "libqel6/vp9/common/reconstruction.h"

namespace qel::vp9 {

namespace {

// The transform blocks of size kTx of one plane of a block in raster
// order, each predicted first when the block is intra (the size is fixed at
// compile time so that the context loops unroll). Returns whether any had
// coefficients.
template <typename Pixel, int kTx>
bool residual_plane(frame_decode &fd, tile_context *t, const block_position &p,
                    const block_info &b, int plane, const dsp::Vp9DspTable<Pixel> &dsp) {
  constexpr int step = 1 << kTx;
  const frame_header &h = *fd.h;
  const bool lossless = h.lossless();
  const int ss_x = plane ? h.subsampling_x : 0, ss_y = plane ? h.subsampling_y : 0;
  const int w4 = (p.bw * 2) >> ss_x, h4 = (p.bh * 2) >> ss_y;  // the block in 4x4 units
  const int x4_base = (p.mi_col * 2) >> ss_x, y4_base = (p.mi_row * 2) >> ss_y;
  const int max_x4 = (fd.mi_cols * 2) >> ss_x, max_y4 = (fd.mi_rows * 2) >> ss_y;
  uint8_t *above_ctx = fd.above.nonzero[plane].data() + x4_base;
  uint8_t *left_ctx = t->left.nonzero[plane] + (((p.mi_row & 7) * 2) >> ss_y);
  plane_buffer *pl = &fd.frame->planes[plane];
  int32_t *coeffs = t->coeffs;
  intra_edges e;
  e.max_x = max_x4 * 4 - 1;
  e.max_y = max_y4 * 4 - 1;
  const int mode = plane ? b.uv_mode : b.y_mode;
  bool any = false;
  for (int y = 0; y < h4; y += step) {
    for (int x = 0; x < w4; x += step) {
      const int x4 = x4_base + x, y4 = y4_base + y;
      if (x4 >= max_x4 || y4 >= max_y4) continue;
      int tx_type = dct_dct;
      if (!b.is_inter) {
        const int block_mode = plane == 0 && b.size < block_8x8 ? b.sub_modes[y * 2 + x] : mode;
        e.x = x4 * 4;
        e.y = y4 * 4;
        e.have_left = x > 0 || p.left != nullptr;
        e.have_above = y > 0 || p.above != nullptr;
        e.have_above_right = x + step < w4;
        predict_intra(dsp, pl, kTx, block_mode, e, h.bit_depth);
        if (plane == 0 && !lossless) tx_type = mode_to_tx_type[block_mode];
      }
      if (b.skip) continue;
      // The neighbours' flags over the transform block's width.
      int above = 0, left = 0;
#pragma GCC unroll 8
      for (int i = 0; i < step; ++i) {
        above |= above_ctx[x + i];
        left |= left_ctx[y + i];
      }
      const int eob = read_coefficients(fd, t, b, plane, kTx, tx_type, above + left, coeffs);
      const uint8_t nonzero = eob > 0;
      any = any || nonzero;
      // Flags past the decoded area stay 0.
#pragma GCC unroll 8
      for (int i = 0; i < step; ++i) {
        above_ctx[x + i] = x4 + i < max_x4 ? nonzero : 0;
        left_ctx[y + i] = y4 + i < max_y4 ? nonzero : 0;
      }
      add_inverse_transform(dsp, pl, x4 * 4, y4 * 4, kTx, tx_type, lossless, eob, coeffs,
                            scan_for(kTx, tx_type), h.bit_depth);
    }
  }
  return any;
}

// Clears the n nonzero flags at p. A block covers 1, 2, 4, 8 or 16 flags
// each way; those take one or two plain stores, cheaper than a call.
inline void clear_flags(uint8_t *p, int n) {
  constexpr uint64_t zero = 0;
  switch (n) {
    case 1: *p = 0; break;
    case 2: std::memcpy(p, &zero, 2); break;
    case 4: std::memcpy(p, &zero, 4); break;
    case 8: std::memcpy(p, &zero, 8); break;
    case 16:
      std::memcpy(p, &zero, 8);
      std::memcpy(p + 8, &zero, 8);
      break;
    default: std::memset(p, 0, static_cast<size_t>(n)); break;
  }
}

// The residual of one block, plane by plane. Returns whether any transform
// block had coefficients.
template <typename Pixel>
bool decode_residual(frame_decode &fd, tile_context *t, const block_position &p,
                     const block_info &b) {
  const frame_header &h = *fd.h;
  const auto &dsp = dsp::vp9_table<Pixel>(*fd.dsp);
  bool any = false;
  for (int plane = 0; plane < 3; ++plane) {
    const int ss_x = plane ? h.subsampling_x : 0, ss_y = plane ? h.subsampling_y : 0;
    if (b.skip) {
      // No coefficients: the block's flags clear, and an inter block is done.
      const int x4_base = (p.mi_col * 2) >> ss_x;
      clear_flags(fd.above.nonzero[plane].data() + x4_base, (p.bw * 2) >> ss_x);
      clear_flags(t->left.nonzero[plane] + (((p.mi_row & 7) * 2) >> ss_y), (p.bh * 2) >> ss_y);
      if (b.is_inter) continue;
    }
    switch (plane ? uv_tx_size(b, ss_x, ss_y) : b.tx_size) {
      case tx_4x4: any |= residual_plane<Pixel, tx_4x4>(fd, t, p, b, plane, dsp); break;
      case tx_8x8: any |= residual_plane<Pixel, tx_8x8>(fd, t, p, b, plane, dsp); break;
      case tx_16x16: any |= residual_plane<Pixel, tx_16x16>(fd, t, p, b, plane, dsp); break;
      default: any |= residual_plane<Pixel, tx_32x32>(fd, t, p, b, plane, dsp); break;
    }
  }
  return any;
}

// False when the block's mode info is corrupt (*t->detail says how).
bool decode_block(frame_decode *fd, tile_context *t, int mi_row, int mi_col, int size) {
  block_position p;
  p.mi_row = mi_row;
  p.mi_col = mi_col;
  p.size = size;
  p.bw = num_8x8_blocks_wide_lookup[size];
  p.bh = num_8x8_blocks_high_lookup[size];
  std::vector<block_info> &grid = *fd->grid;
  const size_t index = static_cast<size_t>(mi_row) * fd->mi_cols + mi_col;
  if (mi_row > 0) p.above = &grid[index - fd->mi_cols];
  if (mi_col > t->mi_col_start) p.left = &grid[index - 1];

  block_info b;
  if (fd->h->frame_is_intra())
    read_intra_frame_mode_info(*fd, t, p, &b);
  else if (!read_inter_frame_mode_info(*fd, t, p, &b))
    return false;
  if (b.is_inter) {
    const frame_buffer *refs[2] = {fd->refs[b.ref_frame[0] - 1], nullptr};
    const scale_factors *scales[2] = {&fd->scales[b.ref_frame[0] - 1], nullptr};
    if (b.is_compound()) {
      refs[1] = fd->refs[b.ref_frame[1] - 1];
      scales[1] = &fd->scales[b.ref_frame[1] - 1];
    }
    inter_block_position pos{mi_row, mi_col, fd->mi_rows, fd->mi_cols};
    if (fd->h->bit_depth == 8)
      predict_inter(fd->dsp->low, b, pos, refs, scales, fd->frame, &t->scratch);
    else
      predict_inter(fd->dsp->high, b, pos, refs, scales, fd->frame, &t->scratch);
  }
  const bool coded = fd->h->bit_depth == 8 ? decode_residual<uint8_t>(*fd, t, p, b)
                                           : decode_residual<uint16_t>(*fd, t, p, b);
  // An inter block of 8x8 or more without coefficients counts as skipped
  // (for the loop filter and the neighbours' contexts).
  if (b.is_inter && size >= block_8x8 && !coded) b.skip = true;

  const int rows = std::min(p.bh, fd->mi_rows - mi_row);
  const int cols = std::min(p.bw, fd->mi_cols - mi_col);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) grid[index + static_cast<size_t>(y) * fd->mi_cols + x] = b;
  return true;
}

// False when a block is corrupt; the partition's remaining blocks are not
// decoded.
bool decode_partition(frame_decode *fd, tile_context *t, int mi_row, int mi_col, int size) {
  if (mi_row >= fd->mi_rows || mi_col >= fd->mi_cols) return true;
  const int n8 = num_8x8_blocks_wide_lookup[size];
  const int half = n8 >> 1;
  const bool has_rows = mi_row + half < fd->mi_rows;
  const bool has_cols = mi_col + half < fd->mi_cols;
  const int ctx = partition_context(fd->above, t->left, mi_row, mi_col, size);
  const uint8_t *probs =
      fd->h->frame_is_intra() ? kf_partition_probs[ctx] : fd->ch->probs.partition[ctx];
  bool_decoder *d = &t->d;
  int partition;
  if (has_rows && has_cols)
    partition = read_tree(d, partition_tree, probs);
  else if (has_cols)
    partition = read_bool(d, probs[1]) ? partition_split : partition_horz;
  else if (has_rows)
    partition = read_bool(d, probs[2]) ? partition_split : partition_vert;
  else
    partition = partition_split;
  if (t->counts && !fd->h->frame_is_intra()) ++t->counts->partition[ctx][partition];

  const int sub = subsize_lookup[partition][size];
  bool ok;
  if (sub < block_8x8 || partition == partition_none) {
    ok = decode_block(fd, t, mi_row, mi_col, sub);
  } else if (partition == partition_horz) {
    ok = decode_block(fd, t, mi_row, mi_col, sub) &&
         (!has_rows || decode_block(fd, t, mi_row + half, mi_col, sub));
  } else if (partition == partition_vert) {
    ok = decode_block(fd, t, mi_row, mi_col, sub) &&
         (!has_cols || decode_block(fd, t, mi_row, mi_col + half, sub));
  } else {
    ok = decode_partition(fd, t, mi_row, mi_col, sub) &&
         decode_partition(fd, t, mi_row, mi_col + half, sub) &&
         decode_partition(fd, t, mi_row + half, mi_col, sub) &&
         decode_partition(fd, t, mi_row + half, mi_col + half, sub);
  }
  if (!ok) return false;
  if (size == block_8x8 || partition != partition_split)
    record_partition(&fd->above, &t->left, mi_row, mi_col, size, sub);
  return true;
}

// Where each tile's data is.
struct tile_data {
  const uint8_t *data;
  size_t size;
};

// Sets up tile tr,tc for decoding and reads its marker bit.
qel_codec_err_t start_tile(frame_decode *fd, const tile_data &td, int tr, int tc, frame_counts *counts,
                           tile_context *t, std::string *detail) {
  const frame_header &h = *fd->h;
  bool_decoder_init(&t->d, td.data, td.size);
  t->mi_row_start = tile_start(tr, h.tile_rows_log2, fd->mi_rows);
  t->mi_row_end = tile_start(tr + 1, h.tile_rows_log2, fd->mi_rows);
  t->mi_col_start = tile_start(tc, h.tile_cols_log2, fd->mi_cols);
  t->mi_col_end = tile_start(tc + 1, h.tile_cols_log2, fd->mi_cols);
  t->counts = fd->count_symbols ? counts : nullptr;
  t->detail = detail;
  if (read_bool(&t->d, 128)) {
    *detail = detail_text("the marker bit at the start of tile %d,%d is set", tr, tc);
    return QEL_CODEC_CORRUPT_FRAME;
  }
  return QEL_CODEC_OK;
}

// Decodes the superblocks of the tile's row at mode-info row r.
qel_codec_err_t decode_tile_row(frame_decode *fd, tile_context *t, int r, int tr, int tc) {
  clear_left_edges(&t->left);
  for (int c = t->mi_col_start; c < t->mi_col_end; c += 8)
    if (!decode_partition(fd, t, r, c, block_64x64)) return QEL_CODEC_CORRUPT_FRAME;
  if (bool_decoder_exhausted(t->d)) {
    *t->detail = detail_text(
        "truncated frame: tile %d,%d (%ld bytes) ends before its blocks (superblock row %d)", tr,
        tc, long(t->d.size), r >> 3);
    return QEL_CODEC_CORRUPT_FRAME;
  }
  return QEL_CODEC_OK;
}

qel_codec_err_t split_tiles(const frame_header &h, const uint8_t *data, size_t size,
                            std::vector<tile_data> *tiles, std::string *detail) {
  const int tile_cols = 1 << h.tile_cols_log2, tile_rows = 1 << h.tile_rows_log2;
  tiles->clear();
  const uint8_t *p = data;
  size_t left = size;
  for (int tr = 0; tr < tile_rows; ++tr)
    for (int tc = 0; tc < tile_cols; ++tc) {
      const bool last = tr == tile_rows - 1 && tc == tile_cols - 1;
      size_t tile_size = left;
      if (!last) {
        if (left < 4) {
          *detail = detail_text("truncated frame: no size for tile %d,%d", tr, tc);
          return QEL_CODEC_CORRUPT_FRAME;
        }
        tile_size = static_cast<size_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
        p += 4;
        left -= 4;
        if (tile_size > left) {
          *detail = detail_text(
              "tile %d,%d of %ld bytes runs past the end of the frame (%ld bytes left)", tr, tc,
              long(tile_size), long(left));
          return QEL_CODEC_CORRUPT_FRAME;
        }
      }
      if (tile_size == 0) {
        *detail = detail_text("tile %d,%d is empty", tr, tc);
        return QEL_CODEC_CORRUPT_FRAME;
      }
      tiles->push_back({p, tile_size});
      p += tile_size;
      left -= tile_size;
    }
  return QEL_CODEC_OK;
}

// The tiles of the columns part, part + step, ..., each column's tile rows
// in order (a tile needs only the tile above it).
struct column_job {
  frame_decode *fd = nullptr;
  const std::vector<tile_data> *tiles = nullptr;
  int step = 1;
  std::vector<frame_counts> *counts = nullptr;  // one per part
  std::vector<qel_codec_err_t> status;  // per tile column
  std::vector<std::string> detail;
  // With the frame filtered behind the decoding: the superblock rows each
  // decoding part has finished, and the filter parts that follow.
  row_progress *decoded = nullptr;
  const loop_filter_plan *filter = nullptr;
  row_progress filtered;
  int filter_parts = 0;
  std::atomic<bool> damaged{false};  // a column has failed: the frame is not filtered further
};

void decode_columns(column_job *job, int part) {
  frame_decode *fd = job->fd;
  const frame_header &h = *fd->h;
  const int tile_cols = 1 << h.tile_cols_log2, tile_rows = 1 << h.tile_rows_log2;
  frame_counts *counts = fd->count_symbols ? &(*job->counts)[part] : nullptr;
  for (int tc = part; tc < tile_cols; tc += job->step)
    for (int tr = 0; tr < tile_rows; ++tr) {
      const tile_data &td = (*job->tiles)[static_cast<size_t>(tr) * tile_cols + tc];
      tile_context t;
      qel_codec_err_t status = start_tile(fd, td, tr, tc, counts, &t, &job->detail[tc]);
      for (int r = t.mi_row_start; status == QEL_CODEC_OK && r < t.mi_row_end; r += 8) {
        status = decode_tile_row(fd, &t, r, tr, tc);
        if (job->decoded && status == QEL_CODEC_OK) row_progress_set(job->decoded, part, (r >> 3) + 1);
      }
      if (status != QEL_CODEC_OK) {
        job->status[tc] = status;
        job->damaged = true;
        break;  // the rest of the column depends on this tile
      }
    }
  // Whatever happened, the filter parts must not wait for more.
  if (job->decoded) row_progress_set(job->decoded, part, h.sb64_rows());
}

// Parts 0 .. step - 1 decode tile columns; with a filter, the parts after
// them filter the rows the decoding parts have finished.
void run_part(void *arg, int part) {
  column_job *job = static_cast<column_job *>(arg);
  if (part < job->step)
    decode_columns(job, part);
  else
    loop_filter_rows_behind(*job->filter, part - job->step, job->filter_parts, &job->filtered,
                            *job->decoded, job->step, &job->damaged);
}

// All tiles on the calling thread, a superblock row of the frame at a time
// (the row's part of each tile column in turn), with each row filtered
// once the row below it is decoded, while its samples are still in the
// cache. A damaged column stops as decode_columns stops it; once one is
// damaged the frame is not filtered.
void decode_rows(column_job *job, const loop_filter_plan *filter) {
  frame_decode *fd = job->fd;
  const frame_header &h = *fd->h;
  const int tile_cols = 1 << h.tile_cols_log2, tile_rows = 1 << h.tile_rows_log2;
  frame_counts *counts = fd->count_symbols ? &(*job->counts)[0] : nullptr;
  std::vector<tile_context> t(static_cast<size_t>(tile_cols));
  bool damaged = false;
  int filtered = 0;  // superblock rows
  for (int tr = 0; tr < tile_rows; ++tr) {
    for (int tc = 0; tc < tile_cols; ++tc) {
      if (job->status[tc] != QEL_CODEC_OK) continue;
      const tile_data &td = (*job->tiles)[static_cast<size_t>(tr) * tile_cols + tc];
      job->status[tc] = start_tile(fd, td, tr, tc, counts, &t[tc], &job->detail[tc]);
    }
    const int row_start = tile_start(tr, h.tile_rows_log2, fd->mi_rows);
    const int row_end = tile_start(tr + 1, h.tile_rows_log2, fd->mi_rows);
    for (int r = row_start; r < row_end; r += 8) {
      for (int tc = 0; tc < tile_cols; ++tc)
        if (job->status[tc] == QEL_CODEC_OK) job->status[tc] = decode_tile_row(fd, &t[tc], r, tr, tc);
      for (int tc = 0; tc < tile_cols; ++tc) damaged = damaged || job->status[tc] != QEL_CODEC_OK;
      // Rows above this one are final now.
      if (filter && !damaged) {
        loop_filter_rows(*filter, filtered, r >> 3);
        filtered = r >> 3;
      }
    }
  }
  if (filter && !damaged) loop_filter_rows(*filter, filtered, h.sb64_rows());
}

}  // namespace

qel_codec_err_t decode_tiles(frame_decode *fd, const uint8_t *data, size_t size,
                             worker_pool *pool, frame_counts *counts,
                             const loop_filter_plan *filter, std::string *detail) {
  const frame_header &h = *fd->h;
  std::vector<tile_data> tiles;
  qel_codec_err_t status = split_tiles(h, data, size, &tiles, detail);
  if (status != QEL_CODEC_OK) return status;
  // Above contexts start clear once per frame: tile rows see the rows
  // above them.
  clear_above_edges(fd->mi_cols, &fd->above);

  const int tile_cols = 1 << h.tile_cols_log2;
  const int threads = pool ? worker_pool_threads(*pool) : 1;
  const int parts = std::min(tile_cols, threads);
  std::vector<frame_counts> part_counts(fd->count_symbols ? parts : 0);
  column_job job;
  job.fd = fd;
  job.tiles = &tiles;
  job.step = parts;
  job.counts = &part_counts;
  job.status.assign(tile_cols, QEL_CODEC_OK);
  job.detail.resize(tile_cols);
  // With more threads than tile columns, the threads left over filter the
  // rows the columns have finished while the columns go on; with as many
  // columns as threads or more, all threads decode and then all filter (the
  // rows then wait only for each other).
  const bool filter_behind = filter && filter->h->loop_filter.level && threads > tile_cols;
  const bool filter_after = filter && threads > 1 && !filter_behind;
  row_progress decoded;
  if (filter_behind) {
    job.decoded = &decoded;
    job.filter = filter;
    // Each filter part takes four superblock rows at least: rows of a
    // smaller share trail each other so closely that they wait more than
    // they gain.
    job.filter_parts = std::clamp(threads - parts, 1, std::max(1, h.sb64_rows() / 4));
    row_progress_reset(&decoded, parts);
    row_progress_reset(&job.filtered, h.sb64_rows());
    worker_pool_run(pool, parts + job.filter_parts, run_part, &job);
  } else if (parts > 1) {
    worker_pool_run(pool, parts, run_part, &job);
  } else if (threads > 1) {
    decode_columns(&job, 0);
  } else {
    decode_rows(&job, filter);
  }
  // The first damaged column is reported, whichever thread found it.
  for (int tc = 0; tc < tile_cols; ++tc)
    if (job.status[tc] != QEL_CODEC_OK) {
      *detail = job.detail[tc];
      return job.status[tc];
    }
  if (filter && filter_after)
    loop_filter_frame(*filter, pool);
  if (fd->count_symbols) {
    *counts = frame_counts{};
    for (const frame_counts &c : part_counts) add_frame_counts(c, counts);
  }
  return QEL_CODEC_OK;
}

}  // namespace qel::vp9
