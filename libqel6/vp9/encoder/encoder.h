// The VP9 encoder's frame coding: decides the blocks of one picture
// (partitions, intra modes, motion vectors, residuals), reconstructs them
// with the shared reconstruction, filters the picture with the shared loop
// filter and writes the frame with the bitstream writer. The references
// live in the eight slots a decoder keeps: slot 0 holds the last frame,
// slot 1 the golden frame, slot 2 the alternate reference.
//
// So far: 8-bit 4:2:0 pictures, one quantizer index per frame, blocks
// from 64x64 down to 8x8 (4x4 in intra frames, each with its own modes)
// split into quarters or halves where the
// rate-distortion cost (rates estimated from the frame's probabilities) is
// lower, transform sizes chosen the same way, prediction from the last or
// the golden frame with whole-sample search refined to quarter samples
// (eighths at fine quantizers) and a per-block interpolation filter,
// levels lowered where their bits outweigh their gain, the loop-filter
// level searched on the reconstruction, and the forward probability
// updates its counts pay for.
#ifndef QEL_VP9_ENCODER_ENCODER_H
#define QEL_VP9_ENCODER_ENCODER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libqel6/ratecontrol/rate_control.h"
#include "libqel6/util/worker_pool.h"
#include "libqel6/vp9/common/block_info.h"
#include "libqel6/vp9/common/frame_buffer.h"
#include "libqel6/vp9/common/frame_header.h"
#include "libqel6/vp9/common/inter_predict.h"
#include "libqel6/vp9/common/probability_context.h"
#include "libqel6/vp9/encoder/block_maps.h"
#include "libqel6/vp9/encoder/speed_settings.h"

namespace qel::vp9 {

inline constexpr int last_slot = 0;
inline constexpr int golden_slot = 1;
inline constexpr int altref_slot = 2;

struct encoder_settings {
  int width = 0;
  int height = 0;
  // Rate control; the picture size, quantizer steps and macroblock count
  // are filled in by encoder_init. With constant_quantizer every frame is
  // coded at rate.min_qindex.
  rc::rate_control_settings rate;
  bool constant_quantizer = false;
  // Every frame lossless (quantizer index 0, Walsh-Hadamard transforms, no
  // loop filter, no residual left out): the pictures are the sources.
  bool lossless = false;
  // Inter blocks whose prediction leaves less squared error than this per
  // 16x16 area (every plane) are coded without residual (0: none).
  uint32_t static_threshold = 0;
  // Threads the encoder decides on (1: the caller's alone), tile columns
  // as log2 of their count (limited to what the picture width allows),
  // and whether the superblock rows of a tile are decided at once (row
  // multi-threading; without it a tile column is one thread's). The
  // stream depends on the tile columns only, never on the threads.
  int threads = 1;
  int tile_columns_log2 = 0;
  bool row_mt = false;
};

// A picture to code: 8-bit Y, U and V planes of the configured size
// (chroma halved, rounded up).
struct source_picture {
  const uint8_t *plane[3] = {};
  int stride[3] = {};
};

// What the frame may predict from and what it replaces. Key frames ignore
// the references and refresh every slot.
struct frame_request {
  bool key_frame = false;
  // References the frame may predict from. A slot that holds the same
  // picture as one before it in this order is left out as well.
  bool use_last = true;
  bool use_golden = true;
  bool use_altref = true;
  bool refresh_last = true;
  bool refresh_golden = false;
  bool refresh_altref = false;
  // A hidden frame (an alternate reference from a future picture) is
  // decoded into its slots but never shown.
  bool shown = true;
  // The frame's probability updates hold for itself only: the saved
  // context stays as it was.
  bool no_entropy_update = false;
  // Error resilience: the frame decodes from its reference pictures alone
  // (no saved probabilities, no vectors of the frame before).
  bool error_resilient = false;
  // Frame-parallel decoding: the frame's context is saved as it was coded,
  // without adapting it towards the frame's symbols, so that a decoder can
  // start the next frame before this one is parsed.
  bool frame_parallel = false;
  // The alternate reference holds a picture shown after this frame: its
  // vectors point the other way from the last frame's (the sign bias),
  // which also lets blocks average the two.
  bool altref_in_future = false;
  // A hidden frame that only serves as a reference: its quantizer follows
  // the shown frames' (finer by boost_percent), and its bits teach the rate
  // model nothing about theirs.
  bool hidden_reference = false;
  int frames_served = 0;  // the shown frames that predict from it
  // Extra target in percent for a frame whose quality later frames inherit.
  unsigned int boost_percent = 0;
  // The last pass of two: the frame's target from the allocation over the
  // clip (0: rate control sets its own).
  int64_t target_bits = 0;
  // A bit estimate from a look at the picture (0: unknown), which tells
  // rate control how much harder or easier it is than the frames before.
  double complexity = 0;
  encode_speed speed = encode_speed::good;
  int cpu_used = 0;  // higher is faster
};

struct coded_frame {
  std::vector<uint8_t> data;
  bool key_frame = false;
  bool shown = true;
  bool refreshes_nothing = false;  // no later frame predicts from it
  bool dropped = false;  // not coded, to let a constant-rate buffer recover
  int qindex = 0;
  // The reconstruction (loop filtered), what a decoder shows for the frame.
  std::shared_ptr<const frame_buffer> picture;
};

struct encoder_state {
  encoder_settings settings;
  probability_context contexts[num_frame_contexts];
  std::shared_ptr<frame_buffer> slots[num_ref_slots];
  frame_header previous;
  bool have_previous = false;
  // The last frame's mode info, for the vectors it lends to prediction.
  std::vector<block_info> last_grid;
  // The picture being coded, with its edges repeated to whole superblocks.
  frame_buffer source;
  // Scratch space of each thread, and the threads besides the caller's.
  std::vector<inter_scratch> scratch;
  // A frame's quantised levels and their token-context map, by plane:
  // kept from frame to frame so that their memory is not taken and given
  // back for every picture.
  std::vector<int32_t> levels[3];
  std::vector<uint8_t> level_contexts[3];
  std::unique_ptr<worker_pool> pool;
  rc::rate_control rate;
  block_maps maps;  // the caller's active map
};

bool encoder_init(encoder_state *s, const encoder_settings &settings, std::string *error);

// Makes the encoder decide on `threads` threads (1 or less: the caller's
// alone); false when the threads cannot be started.
bool encoder_set_threads(encoder_state *s, int threads, std::string *error);

// Codes one picture at the quantizer rate control chooses (the first is
// always a key frame), or drops a shown inter frame where a constant-rate
// buffer needs to recover.
bool encode_frame(encoder_state *s, const source_picture &picture, const frame_request &request,
                  coded_frame *out, std::string *error);

}  // namespace qel::vp9

#endif  // QEL_VP9_ENCODER_ENCODER_H
