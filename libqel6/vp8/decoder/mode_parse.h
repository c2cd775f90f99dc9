// Reading the macroblock records of the first partition: segment id, skip
// flag, intra modes, reference frame, inter mode and motion vectors.
#ifndef QEL_VP8_DECODER_MODE_PARSE_H
#define QEL_VP8_DECODER_MODE_PARSE_H

#include "libqel6/util/bool_decoder.h"
#include "libqel6/util/cpu.h"
#include "libqel6/vp8/common/entropy_context.h"
#include "libqel6/vp8/common/frame_header.h"
#include "libqel6/vp8/common/macroblock_info.h"

namespace qel::vp8 {

struct mode_parse_context {
  const frame_header *header;
  const entropy_context *entropy;
  bool sign_bias[num_ref_frames];  // by ref_frame
  int mb_rows;
  int mb_cols;
  // Which build of the parser runs (cpu_level() unless a test sets
  // another, never above the CPU's); every level reads the same.
  CpuLevel level;
};

mode_parse_context make_mode_parse_context(const frame_header &header,
                                           const entropy_context &entropy);

// Reads the record of macroblock (mb_row, mb_col) into *mb, which holds the
// macroblock's record of the previous frame. Its segment id is read when
// this frame codes the segment map, stays when the frame has segmentation
// without a map (key frames included), and becomes 0 when the frame has no
// segmentation: a later frame that enables segmentation without a map then
// finds every macroblock in segment 0, as other decoders do, rather than a
// map from before the pause. above, left and above_left are the
// neighbours' records of this frame, null outside the picture.
void parse_mb_modes(bool_decoder *d, const mode_parse_context &c, int mb_row, int mb_col,
                    const macroblock_info *above, const macroblock_info *left,
                    const macroblock_info *above_left, macroblock_info *mb);

}  // namespace qel::vp8

#endif  // QEL_VP8_DECODER_MODE_PARSE_H
