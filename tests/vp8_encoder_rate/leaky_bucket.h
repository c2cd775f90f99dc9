// The decoder's buffer as a constant-rate channel fills it, replayed over
// the frame packets of a run: each picture interval the channel delivers
// the target rate's share, each frame takes its bits out when it is
// decoded, and what is left never exceeds the buffer's size. A CBR stream
// may run the buffer below empty only with frames coded at the coarsest
// quantizer, where the encoder had nothing left to give.
#ifndef QEL_TESTS_VP8_ENCODER_RATE_LEAKY_BUCKET_H
#define QEL_TESTS_VP8_ENCODER_RATE_LEAKY_BUCKET_H

#include <algorithm>
#include <string>
#include <vector>

#include "tests/vp8_encoder_rate/encode_harness.h"

namespace vp8_rate_test {

struct bucket_settings {
  double kbps = 0;
  double fps = 30;
  unsigned int buffer_ms = 1000;
  unsigned int initial_ms = 600;
  int coarsest_qindex = 127;  // frames coded here may overshoot
};

struct bucket_report {
  double lowest = 0;         // the lowest level after any frame, in bits
  double lowest_finer = 0;   // ... after a frame coded finer than the coarsest quantizer
  int finer_below_empty = 0; // such frames that left the buffer below empty
  std::string first_fault;   // the first of them, described
};

// `frames` in coding order, pts the picture index (dropped pictures have no
// packet but their interval still fills the buffer; hidden frames share the
// pts of the picture coded after them).
// `qindex_of` reads the quantizer index a packet was coded at (VP8's by
// default; the finest of its frames for a VP9 superframe).
inline bucket_report replay_bucket(const std::vector<const packet_record *> &frames,
                                   const bucket_settings &s,
                                   int (*qindex_of)(const std::vector<uint8_t> &) = frame_qindex) {
  const double size = s.kbps * s.buffer_ms;
  const double per_picture = s.kbps * 1000 / s.fps;
  double level = std::min(s.kbps * s.initial_ms, size);
  bucket_report r;
  r.lowest = r.lowest_finer = level;
  int64_t delivered_through = -1;  // the last picture whose interval the channel delivered
  for (const packet_record *f : frames) {
    // Intervals of dropped pictures, then this picture's own.
    for (; delivered_through < f->pts - 1; ++delivered_through)
      level = std::min(level + per_picture, size);
    if (delivered_through < f->pts) {
      level += per_picture;
      delivered_through = f->pts;
    }
    level = std::min(level - 8.0 * f->data.size(), size);
    r.lowest = std::min(r.lowest, level);
    const int q = qindex_of(f->data);
    if (q >= s.coarsest_qindex) continue;
    r.lowest_finer = std::min(r.lowest_finer, level);
    if (level < 0) {
      if (r.finer_below_empty++ == 0)
        r.first_fault = "picture " + std::to_string(f->pts) + ": " + std::to_string(f->data.size()) +
                        " bytes at index " + std::to_string(q) + " left " +
                        std::to_string(static_cast<long long>(level)) + " bits";
    }
  }
  return r;
}

}  // namespace vp8_rate_test

#endif  // QEL_TESTS_VP8_ENCODER_RATE_LEAKY_BUCKET_H
