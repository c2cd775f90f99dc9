// The pictures waiting to be coded. Each picture is copied in (padded to
// whole macroblocks, borders extended) and analysed against the picture
// before it as it arrives, so scene cuts and complexity are known before
// any of it is coded. With a depth of 0 a picture leaves as soon as it
// came; with a depth of N the encoder sees N pictures ahead, which is what
// an alternate reference built from a future picture needs.
#ifndef QEL_VP8_ENCODER_LOOKAHEAD_H
#define QEL_VP8_ENCODER_LOOKAHEAD_H

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "libqel6/vp8/common/frame_buffer.h"
#include "libqel6/vp8/encoder/encoder.h"
#include "libqel6/ratecontrol/picture_analysis.h"
#include "libqel6/ratecontrol/scene_cut.h"

namespace qel::vp8 {

struct queued_picture {
  frame_buffer picture;  // padded, borders extended
  int64_t pts = 0;
  unsigned long duration = 1;
  long flags = 0;        // the encode flags given with it
  int layer = -1;        // the temporal layer named for it; -1: from the pattern
  rc::frame_analysis analysis;
  bool scene_cut = false;
};

struct lookahead_queue {
  int width = 0, height = 0;
  std::deque<std::unique_ptr<queued_picture>> pictures;
  std::vector<std::unique_ptr<queued_picture>> spare;
  std::unique_ptr<queued_picture> previous;  // the luma of the picture that arrived last
  bool have_previous = false;
  rc::scene_history scene;  // of the pictures analysed so far
};

void lookahead_init(lookahead_queue *q, int width, int height);

// Copies and analyses a picture (quick_analysis: see analyse_picture).
// False when memory runs out.
bool lookahead_push(lookahead_queue *q, const picture_planes &picture, int64_t pts,
                    unsigned long duration, long flags, int layer, bool quick_analysis);

// The oldest picture, which the caller takes; lookahead_recycle gives its
// buffer back.
std::unique_ptr<queued_picture> lookahead_pop(lookahead_queue *q);
void lookahead_recycle(lookahead_queue *q, std::unique_ptr<queued_picture> picture);

// The planes of a queued picture, for encode_picture.
picture_planes planes_of(const frame_buffer &frame);

// Copies a picture of width x height into a buffer allocated for that
// size, repeating its last column and row over the rest of the last
// macroblocks, borders extended.
void copy_picture_in(const picture_planes &picture, int width, int height, frame_buffer *dst);

// The picture to code as an alternate reference in place of pictures[index]:
// each 16x16 block averaged with the co-located blocks of up to `radius`
// pictures on each side that differ from it by little more than noise does
// (moving content is left alone, so nothing smears). Noise averages out,
// and the later frames that predict from the result inherit less of it.
void build_alt_ref_picture(const lookahead_queue &q, size_t index, int radius, frame_buffer *out);

}  // namespace qel::vp8

#endif  // QEL_VP8_ENCODER_LOOKAHEAD_H
