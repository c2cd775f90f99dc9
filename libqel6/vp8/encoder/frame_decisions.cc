/*
 * Runs the macroblock decisions of a frame on one or more threads and gathers what they code into
 * one set of counts. decide_frame prepares the borders and token contexts, then splits the rows
 * into interleaved parts; decide_rows walks one part, and decide_row takes a row from left to
 * right. The parts share the output arrays and a single row of above contexts, kept in order by
 * the per-row progress counts, while their statistics stay separate until the end.
 */
#include "libqel6/vp8/encoder/frame_decisions.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "libqel6/vp8/common/intra_predict.h"

namespace qel::vp8 {

namespace {

// above and left must still hold the neighbours' state, so this has to run before
// update_token_contexts for the same macroblock.
void count_residual_tokens(const coded_residual &r, bool has_y2, const token_context &above,
                           const token_context &left, token_branch_counts *counts) {
  if (has_y2)
    count_block_tokens(block_y2, above.y2 + left.y2, r.levels.coeffs[y2_block], 0,
                       r.dequantized.eob[y2_block], counts);
  bool nonzero[16];
  for (int b = 0; b < 16; ++b) {
    const int context = luma_block_context(b, nonzero, above, left);
    // With a y2 block the luma DC levels are coded there, so counting starts at coefficient 1.
    count_block_tokens(has_y2 ? block_y_after_y2 : block_y_with_dc, context, r.levels.coeffs[b],
                       has_y2 ? 1 : 0, r.dequantized.eob[b], counts);
    nonzero[b] = block_has_tokens(r, b);
  }
  for (int plane = 0; plane < 2; ++plane) {
    const int first = plane ? first_v_block : first_u_block;
    const uint8_t *a = plane ? above.v : above.u;
    const uint8_t *l = plane ? left.v : left.u;
    bool nz[4];
    for (int b = 0; b < 4; ++b) {
      const int row = b >> 1, col = b & 1;
      // Neighbours inside the 2x2 plane come from nz, those outside from the adjacent macroblocks:
      // block 2 uses nz[0] + l[1], block 3 uses nz[1] + nz[2]. Raster order sets these entries
      // before they are read.
      const int context = (row ? nz[b - 2] : a[col]) + (col ? nz[b - 1] : l[row]);
      count_block_tokens(block_uv, context, r.levels.coeffs[first + b], 0,
                         r.dequantized.eob[first + b], counts);
      nz[b] = block_has_tokens(r, first + b);
    }
  }
}

struct frame_job {
  const frame_decision_context *ctx;
  const recon_frame_context *recon;
  const frame_macroblocks *out;
  int parts;
  row_progress progress;  // macroblocks finished per row
  std::vector<frame_statistics> stats;  // one per part
};

void decide_row(frame_job &job, int row, mb_choice *choice, frame_statistics *stats) {
  const frame_decision_context &ctx = *job.ctx;
  const frame_macroblocks &out = *job.out;
  const int cols = ctx.mb_cols;
  const bool waits = job.parts > 1 && row > 0;
  token_context left{};
  for (int col = 0; col < cols; ++col) {
    // At the last column col + 2 is cols + 1, a count the row above never reaches; without the min
    // the wait would not end.
    if (waits) row_progress_wait(job.progress, row - 1, std::min(col + 2, cols));
    const int index = row * cols + col;
    // Holds what the row above left in this column until update_token_contexts replaces it for the
    // row below.
    token_context &above = out.above_tokens[col];
    decide_macroblock(ctx, row, col, above, left, choice);
    macroblock_info &info = out.mbs[index];
    info = choice->info;
    const bool y2 = has_y2(info);
    if (!info.skip) count_residual_tokens(choice->residual, y2, above, left, &stats->tokens);
    ++stats->skip[info.skip ? 1 : 0];
    ++stats->intra[info.ref_frame == intra_frame ? 0 : 1];
    ++stats->refs[info.ref_frame];
    out.coeffs[index] = choice->residual.levels;
    out.has_coeffs[index] = !info.skip;
    update_token_contexts(choice->residual, y2, info.skip, &above, &left);
    if (!choice->reconstructed)
      reconstruct_mb(*job.recon, info, row, col, info.skip ? nullptr : &choice->residual.dequantized);
    // Published last, because the row below may then read this macroblock's record, context and
    // samples.
    if (job.parts > 1) row_progress_set(&job.progress, row, col + 1);
  }
}

void decide_rows(void *arg, int part) {
  frame_job &job = *static_cast<frame_job *>(arg);
  frame_statistics &stats = job.stats[part];
  clear_token_counts(&stats.tokens);
  // One choice per part, reused for each macroblock (it carries a whole
  // residual).
  auto choice = std::make_unique<mb_choice>();
  // With 4 parts, part 1 takes rows 1, 5, 9 and so on, so adjacent rows belong to different parts
  // and can overlap in time.
  for (int row = part; row < job.ctx->mb_rows; row += job.parts)
    decide_row(job, row, choice.get(), &stats);
}

}  // namespace

void decide_frame(const frame_decision_context &ctx, const recon_frame_context &recon,
                  const frame_macroblocks &out, worker_pool *pool, frame_statistics *stats) {
  prepare_intra_borders(recon.frame);
  std::fill(out.above_tokens, out.above_tokens + ctx.mb_cols, token_context{});
  frame_job job;
  job.ctx = &ctx;
  job.recon = &recon;
  job.out = &out;
  // 8 threads on 5 rows give 5 parts, so no part is without a row.
  job.parts = pool ? std::clamp(worker_pool_threads(*pool), 1, ctx.mb_rows) : 1;
  job.stats.resize(job.parts);
  if (job.parts > 1) row_progress_reset(&job.progress, ctx.mb_rows);
  if (job.parts > 1)
    worker_pool_run(pool, job.parts, decide_rows, &job);
  else
    decide_rows(&job, 0);

  // The sums do not depend on how the rows were shared.
  *stats = job.stats[0];
  for (int p = 1; p < job.parts; ++p) {
    const frame_statistics &s = job.stats[p];
    auto &a = stats->tokens.n;
    const auto &b = s.tokens.n;
    uint32_t *dst = &a[0][0][0][0][0];
    const uint32_t *src = &b[0][0][0][0][0];
    // a is a reference to the array, so sizeof covers all five dimensions.
    for (size_t i = 0; i < sizeof(a) / sizeof(uint32_t); ++i) dst[i] += src[i];
    for (int i = 0; i < 2; ++i) {
      stats->skip[i] += s.skip[i];
      stats->intra[i] += s.intra[i];
    }
    for (int i = 0; i < num_ref_frames; ++i) stats->refs[i] += s.refs[i];
  }
}

}  // namespace qel::vp8
