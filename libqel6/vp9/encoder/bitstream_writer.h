// The VP9 bitstream writer: turns a frame header, the compressed header,
// the per-block records and the quantised coefficients into one compressed
// frame. It decides nothing; whatever the records say is written, and every
// syntax element the format has can be expressed. It refuses (with a
// reason) records that the format cannot carry or that a decoder would read
// back differently, such as a partition that does not fit the frame edge.
#ifndef QEL_VP9_ENCODER_BITSTREAM_WRITER_H
#define QEL_VP9_ENCODER_BITSTREAM_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "libqel6/util/bit_writer.h"
#include "libqel6/util/bool_encoder.h"
#include "libqel6/util/worker_pool.h"
#include "libqel6/vp9/common/block_info.h"
#include "libqel6/vp9/common/frame_header.h"
#include "libqel6/vp9/common/probability_context.h"

namespace qel::vp9 {

// Everything one frame needs.
struct frame_to_write {
  const frame_header *header = nullptr;
  // Not used by show-existing frames.
  const compressed_header *compressed = nullptr;
  // The probabilities the frame starts from (its saved context after any
  // reset); compressed->probs differ from them where compressed->updated
  // says, and the updates are coded against them.
  const probability_context *saved = nullptr;
  // Mode info: mi_rows x mi_cols entries in raster order, each the block
  // covering that 8x8 area (a block's entries all point at its record).
  const block_info *const *mi = nullptr;
  // Quantised coefficients, laid out like the samples of each plane over
  // the whole superblock-aligned frame: the transform block at sample (x,
  // y) of a plane keeps coefficient (row r, column c) at (y + r) * stride
  // + x + c. Only blocks with coefficients to code are read.
  const int32_t *coeffs[3] = {};
  int coeff_stride[3] = {};
  // Optional, one flag per 4x4 unit of each plane (coeff_stride / 4 per
  // row): a transform block whose top-left unit is set codes zero tokens
  // after its last coefficient up to its end instead of ending with an
  // end-of-block (legal but wasteful; the block then counts as having
  // coefficients for its neighbours' contexts, even when all are zero).
  const uint8_t *zeros_to_end[3] = {};
  // Optional, laid out the same: a transform block whose top-left unit is
  // 0 has no coefficients, which spares reading them (a caller that keeps
  // such a map while deciding the blocks knows it).
  const uint8_t *has_coefficients[3] = {};
  // Segment ids of the map a temporally predicted map is coded against
  // (mi_rows x mi_cols); only read when the header asks for temporal
  // updates.
  const uint8_t *previous_segment_ids = nullptr;
  // Inter frames: the previous frame's mode info (mi_rows x mi_cols), whose
  // vectors take part in vector prediction, or null when the frame may not
  // use them (another size, error resilience, after a hidden or intra-only
  // frame).
  const block_info *previous_grid = nullptr;
  // Optional: threads to write the tile columns on, or with count_only to
  // count the superblock rows of each tile on at once (the bytes and
  // counts are the same without).
  worker_pool *pool = nullptr;
  // With counts: only count the symbols, for a caller that writes the
  // frame again with probabilities chosen from them; the tiles' bytes are
  // not made (*out then holds the headers alone).
  bool count_only = false;
};

// Writes one compressed frame into *out (replacing its contents).
// header.header_size_in_bytes is ignored; the writer measures it. When
// counts is given, it receives the symbol counts of the frame's blocks, as
// a decoder counts them for backward adaptation. On failure *error says
// what is wrong and *out is unspecified.
bool write_frame(const frame_to_write &frame, std::vector<uint8_t> *out, frame_counts *counts,
                 std::string *error);


// How one component of a vector difference (non-zero, in eighth samples)
// is coded: its sign, its class, the integer offset within the class (one
// bit in class 0, else as many bits as the class number), the quarter
// fraction and the eighth bit.
struct mv_component_symbols {
  bool sign = false;
  int mv_class = 0;
  int integer = 0;
  int fraction = 0;
  int eighth = 0;
};
mv_component_symbols split_mv_component(int v);

// The segment id a block takes from a kept or predicted map (mi_rows x
// mi_cols): the smallest id under the block's area inside the frame.
int predicted_segment_id(const uint8_t *map, int mi_rows, int mi_cols, int mi_row, int mi_col,
                         int bsize);

// The uncompressed header alone, with the given compressed header size
// (for show-existing frames only the first bits). False, with a reason,
// for values the header cannot carry.
bool write_uncompressed_header(const frame_header &h, int compressed_size, bit_writer *w,
                               std::string *error);

// The compressed header alone, into a started bool encoder.
bool write_compressed_header(const frame_header &h, const compressed_header &c,
                             const probability_context &saved, bool_encoder *e,
                             std::string *error);

}  // namespace qel::vp9

#endif  // QEL_VP9_ENCODER_BITSTREAM_WRITER_H
