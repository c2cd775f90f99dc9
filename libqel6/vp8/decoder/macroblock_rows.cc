#include "libqel6/vp8/decoder/macroblock_rows.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "libqel6/api/detail_text.h"
#include "libqel6/vp8/common/tables.h"
#include "libqel6/vp8/decoder/mode_parse.h"
#include "libqel6/vp8/decoder/tokens.h"

namespace qel::vp8 {

namespace {

std::string modes_ran_out(const frame_header &h, int row) {
  return detail_text(
      "truncated frame: the first partition (%ld bytes) ends before its macroblock records "
      "(row %ld)",
      long(h.first_partition_size), long(row));
}

std::string tokens_ran_out(const frame_header &h, const bool_decoder &tokens, int row) {
  return detail_text(
      "truncated frame: token partition %ld (%ld bytes) ends before the tokens of macroblock "
      "row %ld",
      long(row % h.partition_count() + 1), long(tokens.size), long(row));
}

// The records of macroblock (r, c), with its neighbours of this frame.
inline void parse_modes_at(const frame_rows &f, const mode_parse_context &context, int r, int c,
                           int cols) {
  macroblock_info *mb = &f.mbs[static_cast<size_t>(r) * cols + c];
  const macroblock_info *above = r > 0 ? mb - cols : nullptr;
  const macroblock_info *left = c > 0 ? mb - 1 : nullptr;
  const macroblock_info *above_left = r > 0 && c > 0 ? mb - cols - 1 : nullptr;
  parse_mb_modes(f.modes, context, r, c, above, left, above_left, mb);
}

// The tokens of macroblock (r, c) into *residual; returns whether any block
// had tokens.
inline bool read_tokens_at(const frame_rows &f, bool_decoder *tokens, int r, int c, int cols,
                           token_context *left, mb_residual *residual) {
  const macroblock_info &mb = f.mbs[static_cast<size_t>(r) * cols + c];
  if (mb.skip) {
    clear_token_context_for_skipped_mb(has_y2(mb), &f.above_tokens[c], left);
    return false;
  }
  const int segment = f.header->segmentation.enabled ? mb.segment_id : 0;
  return read_mb_tokens(tokens, *f.entropy, f.factors[segment], has_y2(mb), &f.above_tokens[c],
                        left, residual);
}

// Records whether macroblock (r, c) had tokens, and its filter parameters.
// Threads do this when reconstructing, which keeps it out of the serial
// token reading.
inline void note_coded(const frame_rows &f, int r, int c, int cols, bool has_coeffs) {
  const size_t index = static_cast<size_t>(r) * cols + c;
  f.filter_params[index] = filter_params_for(*f.header, f.mbs[index], has_coeffs);
  f.coded[index] = has_coeffs;
}

// One thread: each macroblock parsed and reconstructed at once.
qel_codec_err_t decode_rows_alone(const frame_rows &f, std::string *detail) {
  const frame_header &h = *f.header;
  frame_buffer *frame = f.recon.frame;
  const int cols = frame->mb_cols, rows = frame->mb_rows;
  const mode_parse_context context = make_mode_parse_context(h, *f.entropy);
  mb_residual residual;
  for (int r = 0; r < rows; ++r) {
    bool_decoder *tokens = &f.partitions[r % h.partition_count()];
    token_context left;
    clear_token_context(&left);
    for (int c = 0; c < cols; ++c) {
      parse_modes_at(f, context, r, c, cols);
      const bool has_coeffs = read_tokens_at(f, tokens, r, c, cols, &left, &residual);
      note_coded(f, r, c, cols, has_coeffs);
      reconstruct_mb(f.recon, f.mbs[static_cast<size_t>(r) * cols + c], r, c,
                     has_coeffs ? &residual : nullptr);
    }
    // Stop at once rather than decode the rest of a large picture from
    // zeros.
    if (bool_decoder_exhausted(*f.modes)) {
      *detail = modes_ran_out(h, r);
      return QEL_CODEC_CORRUPT_FRAME;
    }
    if (bool_decoder_exhausted(*tokens)) {
      *detail = tokens_ran_out(h, *tokens, r);
      return QEL_CODEC_CORRUPT_FRAME;
    }
    // The row above is no longer needed unfiltered; the one above it is
    // final now.
    if (r > 0) loop_filter_rows(h, f.filter_params, frame, r - 1, r);
    if (r > 1) extend_borders_of_rows(frame, r - 2, r - 1);
  }
  loop_filter_rows(h, f.filter_params, frame, rows - 1, rows);
  extend_borders_of_rows(frame, std::max(rows - 2, 0), rows);
  return QEL_CODEC_OK;
}

// Several threads share a frame's rows as three kinds of task: reading a
// row's records, reading its tokens into a slot of the ring of residual
// rows, and reconstructing and loop filtering it. Records are read row
// after row, and so are the tokens of one partition; those two serial
// chains run ahead of reconstruction on whichever threads are free, so
// that the threads reconstructing never wait for them while the ring has
// parsed rows, and a thread with nothing to parse reconstructs. The
// scheduler's state is kept under a mutex, taken a few times per row.
struct wavefront {
  const frame_rows *f;
  row_threads *w;
  mode_parse_context context;
  int rows, cols, parts, ring;
  bool filtering;

  std::mutex mutex;
  // Under the mutex: the next row of each kind of task to hand out, the
  // records read so far (in row order), which rows have their tokens read
  // and which are reconstructed (their ring slot free again), and whether
  // a thread is reading records (one at a time).
  int next_records = 0, next_tokens = 0, next_recon = 0;
  int records_done = 0;
  bool records_busy = false;
  std::vector<uint8_t> tokens_done, recon_done;
  // The lowest row that failed (rows when none) and its detail text; a
  // row's records fail before its tokens. No task starts at or below it.
  int failed_row = 0;
  std::string failure;
  // Counts changes of the state, for threads waiting for a task.
  std::atomic<uint32_t> changes{0};
  std::atomic<int> sleepers{0};
};

void fail_row(wavefront &job, int r, std::string detail) {
  std::lock_guard<std::mutex> lock(job.mutex);
  if (r < job.failed_row) {
    job.failed_row = r;
    job.failure = std::move(detail);
  }
}

// Rows count their progress every few macroblocks (and at their end): each
// count is seen by another thread, which costs a transfer between caches,
// as much as decoding a macroblock at low bitrates.
constexpr int progress_step = 4;

inline bool counts(int done, int cols) { return done % progress_step == 0 || done == cols; }

// The records and samples a thread reads next were mostly written by other
// threads, in other caches: asking for them a couple of macroblocks ahead
// hides much of the transfer.
constexpr int prefetch_ahead = 2;

inline void prefetch_record(const macroblock_info *mb) {
  __builtin_prefetch(mb);
  __builtin_prefetch(reinterpret_cast<const char *>(mb) + sizeof(macroblock_info) - 1);
}

// The last four sample rows of macroblock (r - 1, c), which filtering the
// top edge of (r, c) reads and changes.
inline void prefetch_rows_above(const frame_buffer &frame, int r, int c) {
  for (int k = 1; k <= 4; ++k) {
    __builtin_prefetch(frame.y.row(16 * r - k) + 16 * c, 1);
    __builtin_prefetch(frame.u.row(8 * r - k) + 8 * c, 1);
    __builtin_prefetch(frame.v.row(8 * r - k) + 8 * c, 1);
  }
}

// A coded macroblock's residual as the ring holds it: its 25 end-of-block
// positions (in 16 values), then the 16 coefficients of each block that
// has tokens, in block order. Most blocks have none, and every cache line
// the token reader writes is later fetched by the thread reconstructing
// the row, then fetched back for the next row of the ring: packed, a
// macroblock takes a line or two instead of thirteen.
constexpr int packed_eob_values = 16;
constexpr size_t packed_residual_size = packed_eob_values + 25 * 16;  // in values

// Packs *r into out; returns the values written.
inline size_t pack_residual(const mb_residual &r, int16_t *out) {
  std::memcpy(out, r.eob, sizeof(r.eob));
  int16_t *next = out + packed_eob_values;
  for (int b = 0; b < 25; ++b)
    if (r.eob[b]) {
      std::memcpy(next, r.coeffs[b], sizeof(r.coeffs[b]));
      next += 16;
    }
  return next - out;
}

// Unpacks what pack_residual wrote at in into *r; returns the values read.
inline size_t unpack_residual(const int16_t *in, mb_residual *r) {
  std::memcpy(r->eob, in, sizeof(r->eob));
  const int16_t *next = in + packed_eob_values;
  for (int b = 0; b < 25; ++b)
    if (r->eob[b]) {
      std::memcpy(r->coeffs[b], next, sizeof(r->coeffs[b]));
      next += 16;
    } else {
      std::memset(r->coeffs[b], 0, sizeof(r->coeffs[b]));
    }
  return next - in;
}

// Waits until `row` of `p` has done `units`; *seen is what it was last seen
// to have done.
inline void wait_for(const row_progress &p, int row, int units, int *seen) {
  if (*seen < units) *seen = row_progress_wait(p, row, units);
}

void read_row_records(wavefront &job, int r) {
  const frame_rows &f = *job.f;
  const macroblock_info *above = r > 0 ? f.mbs + static_cast<size_t>(r - 1) * job.cols : nullptr;
  for (int c = 0; c < job.cols; ++c) {
    if (above && c + prefetch_ahead < job.cols) prefetch_record(above + c + prefetch_ahead);
    parse_modes_at(f, job.context, r, c, job.cols);
  }
  if (bool_decoder_exhausted(*f.modes)) fail_row(job, r, modes_ran_out(*f.header, r));
}

// The tokens of row r into its ring slot: after the last row of the same
// partition (which the scheduler saw to), and per macroblock after the row
// above (whose token contexts this row reads) when that row reads another
// partition at the same time.
void read_row_tokens(wavefront &job, int r) {
  const frame_rows &f = *job.f;
  row_threads &w = *job.w;
  const frame_header &h = *f.header;
  const int cols = job.cols;
  const int count = h.partition_count();
  bool_decoder *tokens = &f.partitions[r % count];
  const int slot = r % job.ring;
  int16_t *packed = w.residuals[slot].data();
  uint8_t *has_coeffs = w.has_coeffs[slot].data();
  mb_residual residual;
  token_context left;
  clear_token_context(&left);
  int tokens_seen = 0;
  const macroblock_info *records = f.mbs + static_cast<size_t>(r) * cols;
  for (int c = 0; c < cols; ++c) {
    if (c + prefetch_ahead < cols) prefetch_record(records + c + prefetch_ahead);
    if (r > 0 && count > 1) wait_for(w.tokens, r - 1, c + 1, &tokens_seen);
    has_coeffs[c] = read_tokens_at(f, tokens, r, c, cols, &left, &residual);
    if (has_coeffs[c]) packed += pack_residual(residual, packed);
    // The whole row counts only once the partition is checked: the next
    // row of the partition goes on from where this one ends.
    if (count > 1 && c + 1 < cols && counts(c + 1, cols)) row_progress_set(&w.tokens, r, c + 1);
  }
  if (bool_decoder_exhausted(*tokens)) fail_row(job, r, tokens_ran_out(h, *tokens, r));
  // A row that failed counts as done too, so that the row below, which may
  // be waiting for its contexts, goes on (to be thrown away).
  row_progress_set(&w.tokens, r, cols);
}

// Reconstruction and the loop filter, the filter one macroblock behind
// (the next macroblock reads the unfiltered column to its left). A row
// counts the macroblocks it has finished, filtered when the frame is
// filtered; macroblock c waits until the row above has finished c + 1 of
// them (all, at the end of the row): then it has reconstructed the one
// above and to the right, whose unfiltered samples this one reads from the
// edges that row kept, and filtered every macroblock that filtering c - 1
// reads or changes. One count per row keeps the transfers between caches
// few.
void reconstruct_row(wavefront &job, int r) {
  const frame_rows &f = *job.f;
  row_threads &w = *job.w;
  const frame_header &h = *f.header;
  const int cols = job.cols;
  const int slot = r % job.ring;
  const int16_t *packed = w.residuals[slot].data();
  const uint8_t *has_coeffs = w.has_coeffs[slot].data();
  mb_residual residual;
  frame_buffer *frame = f.recon.frame;
  const uint8_t *above_y = w.edge_y.data() + static_cast<size_t>(r) * w.edge_y_line + 4;
  const uint8_t *above_u = w.edge_u.data() + static_cast<size_t>(r) * w.edge_uv_line + 4;
  const uint8_t *above_v = w.edge_v.data() + static_cast<size_t>(r) * w.edge_uv_line + 4;
  uint8_t *below_y = w.edge_y.data() + static_cast<size_t>(r + 1) * w.edge_y_line + 4;
  uint8_t *below_u = w.edge_u.data() + static_cast<size_t>(r + 1) * w.edge_uv_line + 4;
  uint8_t *below_v = w.edge_v.data() + static_cast<size_t>(r + 1) * w.edge_uv_line + 4;
  const mb_filter_params *params = f.filter_params + static_cast<size_t>(r) * cols;
  int above_seen = 0;
  for (int c = 0; c < cols; ++c) {
    if (r > 0) wait_for(w.finished, r - 1, std::min(c + 1, cols), &above_seen);
    if (c + prefetch_ahead < cols) {
      prefetch_record(f.mbs + static_cast<size_t>(r) * cols + c + prefetch_ahead);
      if (r > 0 && job.filtering) prefetch_rows_above(*frame, r, c + prefetch_ahead);
    }
    note_coded(f, r, c, cols, has_coeffs[c]);
    if (has_coeffs[c]) packed += unpack_residual(packed, &residual);
    const intra_edges above{above_y + 16 * c, above_u + 8 * c, above_v + 8 * c};
    reconstruct_mb_with_edges(f.recon, f.mbs[static_cast<size_t>(r) * cols + c], r, c,
                              has_coeffs[c] ? &residual : nullptr, above);
    // The macroblock's last rows, for the row below, before any filtering.
    std::memcpy(below_y + 16 * c, frame->y.row(16 * r + 15) + 16 * c, 16);
    std::memcpy(below_u + 8 * c, frame->u.row(8 * r + 7) + 8 * c, 8);
    std::memcpy(below_v + 8 * c, frame->v.row(8 * r + 7) + 8 * c, 8);
    if (c == cols - 1) std::memset(below_y + 16 * cols, below_y[16 * cols - 1], 4);
    if (c > 0) {
      if (job.filtering) loop_filter_mb(h, params[c - 1], frame, r, c - 1);
      if (counts(c, cols)) row_progress_set(&w.finished, r, c);
    }
  }
  if (job.filtering) loop_filter_mb(h, params[cols - 1], frame, r, cols - 1);
  row_progress_set(&w.finished, r, cols);
  // Filtering this row made the row above final (and the last row is
  // final once filtered).
  if (r > 0) extend_borders_of_rows(frame, r - 1, r);
  if (r == job.rows - 1) extend_borders_of_rows(frame, r, r + 1);
}

enum class task_kind { none, records, tokens, recon, finished };

// Under the mutex: the next task this thread may take, or none for now, or
// finished when no task is left to come. Reading records and tokens comes
// first: they are the serial chains that everything else follows, and each
// is best read on by the thread that read its last row, which goes on at
// once. A thread that has just read a row's tokens waits for the records
// of the next row it could read when another thread is reading them (they
// are a few microseconds away) rather than go off to reconstruct a row,
// which would hold up the tokens, and with them the whole frame, far
// longer.
task_kind take_task(wavefront &job, task_kind previous, int *row) {
  const int limit = job.failed_row;
  const int count = job.f->header->partition_count();
  const int t = job.next_tokens;
  const bool tokens_ready = t < limit && t < job.records_done &&
                            (t < count || job.tokens_done[t - count]) &&
                            (t < job.ring || job.recon_done[t - job.ring]);
  const int m = job.next_records;
  const bool records_ready = m < limit && !job.records_busy && m < job.next_tokens + job.ring;
  if (records_ready && (previous == task_kind::records || !tokens_ready)) {
    job.records_busy = true;
    *row = job.next_records++;
    return task_kind::records;
  }
  if (tokens_ready) {
    *row = job.next_tokens++;
    return task_kind::tokens;
  }
  if (previous == task_kind::tokens && t < limit && t >= job.records_done && t < m)
    return task_kind::none;
  const int c = job.next_recon;
  if (c < limit && job.tokens_done[c]) {
    *row = job.next_recon++;
    return task_kind::recon;
  }
  // Rows below the first failure are never started, and those above it
  // have all been handed out once each kind of task has passed it.
  if (m >= std::min(limit, job.rows) && t >= limit && c >= limit) return task_kind::finished;
  return task_kind::none;
}

// Under the mutex: the task is done; threads waiting for work look again.
void finish_task(wavefront &job, task_kind kind, int row) {
  if (kind == task_kind::records) {
    job.records_busy = false;
    job.records_done = row + 1;
  } else if (kind == task_kind::tokens) {
    job.tokens_done[row] = 1;
  } else {
    job.recon_done[row] = 1;
  }
  job.changes.fetch_add(1, std::memory_order_release);
  if (job.sleepers.load(std::memory_order_relaxed) > 0) job.changes.notify_all();
}

// Waits, without the mutex, until the state has changed since `seen`:
// awake for a while (a task usually ends within microseconds), then
// asleep.
void wait_for_change(wavefront &job, uint32_t seen) {
  if (wait_awake([&] { return job.changes.load(std::memory_order_acquire) != seen; },
                 part_wait_awake))
    return;
  job.sleepers.fetch_add(1, std::memory_order_seq_cst);
  // The mutex orders this against finish_task, which changes the count
  // under it: either the change is seen here, or the waker sees a sleeper.
  {
    std::lock_guard<std::mutex> lock(job.mutex);
  }
  while (job.changes.load(std::memory_order_seq_cst) == seen) job.changes.wait(seen);
  job.sleepers.fetch_sub(1, std::memory_order_relaxed);
}

void decode_rows_part(void *data, int) {
  wavefront &job = *static_cast<wavefront *>(data);
  std::unique_lock<std::mutex> lock(job.mutex);
  task_kind previous = task_kind::none;
  for (;;) {
    int row = 0;
    const task_kind kind = take_task(job, previous, &row);
    if (kind == task_kind::finished) return;
    if (kind == task_kind::none) {
      const uint32_t seen = job.changes.load(std::memory_order_relaxed);
      lock.unlock();
      wait_for_change(job, seen);
      lock.lock();
      continue;
    }
    lock.unlock();
    if (kind == task_kind::records)
      read_row_records(job, row);
    else if (kind == task_kind::tokens)
      read_row_tokens(job, row);
    else
      reconstruct_row(job, row);
    lock.lock();
    finish_task(job, kind, row);
    previous = kind;
  }
}

}  // namespace

qel_codec_err_t decode_macroblock_rows(const frame_rows &f, int threads, row_threads *w,
                                       std::string *detail) {
  const int rows = f.recon.frame->mb_rows, cols = f.recon.frame->mb_cols;
  const int parts = w ? std::min(threads, worker_pool_threads(w->pool)) : 1;
  if (parts <= 1 || rows <= 1) return decode_rows_alone(f, detail);

  wavefront job;
  job.f = &f;
  job.w = w;
  job.context = make_mode_parse_context(*f.header, *f.entropy);
  job.rows = rows;
  job.cols = cols;
  job.parts = parts;
  // Room for the rows being reconstructed and as many parsed ahead.
  job.ring = std::min(rows, 2 * parts + 2);
  job.filtering = f.header->filter_level != 0;
  job.failed_row = rows;
  job.tokens_done.assign(rows, 0);
  job.recon_done.assign(rows, 0);
  for (row_progress *p : {&w->tokens, &w->finished})
    row_progress_reset(p, rows);
  if (static_cast<int>(w->residuals.size()) < job.ring) {
    w->residuals.resize(job.ring);
    w->has_coeffs.resize(job.ring);
  }
  for (int p = 0; p < job.ring; ++p) {
    if (w->residuals[p].size() < cols * packed_residual_size)
      w->residuals[p].resize(cols * packed_residual_size);
    if (static_cast<int>(w->has_coeffs[p].size()) < cols) w->has_coeffs[p].resize(cols);
  }
  // A line of edges per row and one above the picture, which holds the
  // values intra prediction finds there; the corner left of each line is
  // the value left of the picture.
  w->edge_y_line = 16 * static_cast<size_t>(cols) + 8;
  w->edge_uv_line = 8 * static_cast<size_t>(cols) + 8;
  w->edge_y.resize(w->edge_y_line * (rows + 1));
  w->edge_u.resize(w->edge_uv_line * (rows + 1));
  w->edge_v.resize(w->edge_uv_line * (rows + 1));
  std::memset(w->edge_y.data(), above_edge_sample, w->edge_y_line);
  std::memset(w->edge_u.data(), above_edge_sample, w->edge_uv_line);
  std::memset(w->edge_v.data(), above_edge_sample, w->edge_uv_line);
  for (int r = 1; r <= rows; ++r) {
    w->edge_y[r * w->edge_y_line + 3] = left_edge_sample;
    w->edge_u[r * w->edge_uv_line + 3] = left_edge_sample;
    w->edge_v[r * w->edge_uv_line + 3] = left_edge_sample;
  }
  worker_pool_run(&w->pool, parts, decode_rows_part, &job);
  if (job.failed_row < rows) {
    *detail = std::move(job.failure);
    return QEL_CODEC_CORRUPT_FRAME;
  }
  return QEL_CODEC_OK;
}

}  // namespace qel::vp8
