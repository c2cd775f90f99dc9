// Decoding the macroblock rows of a frame: the records of the first
// partition, the residual tokens, reconstruction and the loop filter, on
// one thread or on several in a wavefront. Every thread count gives the
// same picture and the same status.
//
// On one thread each macroblock is parsed and reconstructed at once, and a
// row is loop filtered as soon as the row below it is reconstructed, while
// both are still in the cache.
//
// On several threads, the rows are shared out as tasks to whichever thread
// is free: reading a row's records (row after row: they share the first
// partition and its contexts), reading its tokens into a ring of residual
// rows (after the row above as far as the token contexts and the partition
// it shares with an earlier row require: with several token partitions,
// rows of different partitions read at the same time), and reconstructing
// it, following the row above at least two macroblocks behind and loop
// filtering one macroblock behind its own reconstruction, while the
// macroblocks are still in the thread's cache. The records and tokens run
// ahead of reconstruction as far as the ring allows, so reconstruction
// seldom waits for them. Intra prediction reads unfiltered neighbours:
// those to the left are still unfiltered, and each row keeps a copy of its
// last sample rows, unfiltered, for the row below.
//
// A partition that runs out makes the frame corrupt; the error reported is
// that of the lowest row that failed (its records before its tokens), as on
// one thread, which stops there.
#ifndef QEL_VP8_DECODER_MACROBLOCK_ROWS_H
#define QEL_VP8_DECODER_MACROBLOCK_ROWS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/qel_codec.h"
#include "libqel6/util/bool_decoder.h"
#include "libqel6/util/worker_pool.h"
#include "libqel6/vp8/common/entropy_context.h"
#include "libqel6/vp8/common/frame_header.h"
#include "libqel6/vp8/common/loop_filter.h"
#include "libqel6/vp8/common/macroblock_info.h"
#include "libqel6/vp8/common/quant.h"
#include "libqel6/vp8/common/reconstruction.h"
#include "libqel6/vp8/common/token_context.h"

namespace qel::vp8 {

// What the rows of one frame are decoded from and into.
struct frame_rows {
  const frame_header *header;
  const entropy_context *entropy;  // with this frame's updates
  bool_decoder *modes;             // the first partition, past the frame header
  bool_decoder *partitions;        // header->partition_count() token partitions
  recon_frame_context recon;
  dequant_factors factors[max_segments];
  macroblock_info *mbs;            // mb_rows x mb_cols records, as left by the last frame
  uint8_t *coded;                  // per macroblock: it had residual tokens
  mb_filter_params *filter_params;
  token_context *above_tokens;     // per macroblock column
};

// What threaded decoding keeps from frame to frame.
struct row_threads {
  worker_pool pool;
  row_progress tokens, finished;                   // macroblocks done per row
  // The ring of rows of residuals, each row its coded macroblocks' packed
  // residuals one after another (at most 416 values each),
  // and which macroblocks are coded.
  std::vector<std::vector<int16_t>> residuals;
  std::vector<std::vector<uint8_t>> has_coeffs;
  // Per row (and one above the picture), the unfiltered last sample row
  // of its macroblocks in each plane, for intra prediction of the row below.
  std::vector<uint8_t> edge_y, edge_u, edge_v;
  size_t edge_y_line = 0, edge_uv_line = 0;
};

// Decodes every row of the frame into rows.recon.frame, its borders
// extended, on up to `threads` threads (1 or less: the calling thread
// alone; `workers` may be null then). Returns QEL_CODEC_CORRUPT_FRAME with
// a detail text when a partition runs out.
qel_codec_err_t decode_macroblock_rows(const frame_rows &rows, int threads, row_threads *workers,
                                       std::string *detail);

}  // namespace qel::vp8

#endif  // QEL_VP8_DECODER_MACROBLOCK_ROWS_H
