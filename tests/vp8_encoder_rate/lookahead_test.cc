// Look-ahead through the public interface: pictures come out as frames
// `lookahead_frames` calls later, in order, and the flush drains them all;
// with automatic alternate references, hidden frames (flagged, never key
// frames, released as no picture by the decoder) come before the still
// stretches they serve, and every shown picture still equals the
// encoder's own.
#include <gtest/gtest.h>

#include <vector>

#include "tests/vp8_encoder_rate/encode_harness.h"

namespace vp8_rate_test {
namespace {

using qel_clipgen::pattern_kind;

TEST(Vp8Lookahead, DelaysPicturesAndPlacesHiddenAlternateReferences) {
  const struct {
    const char *what;
    unsigned int lookahead;
    bool alt_ref;
    int rate_mode;
    unsigned long deadline;
  } cases[] = {
      {"look-ahead only", 5, false, QEL_RATE_VBR, QEL_DL_REALTIME},
      {"alternate references, VBR", 12, true, QEL_RATE_VBR, QEL_DL_GOOD_QUALITY},
      {"alternate references, CBR", 8, true, QEL_RATE_CBR, QEL_DL_REALTIME},
      {"a look-ahead too short for them", 2, true, QEL_RATE_VBR, QEL_DL_REALTIME},
  };
  const int frames = 40;
  // Two still scenes with noise: the filter has noise to take out, and the
  // stretch before the cut must end at it.
  clip source = single_section(96, 64, pattern_kind::pan, 22, 0, 6);
  clip_section after = source.sections[0];
  after.frames = frames - 22;
  after.seed = 9;
  after.motion = 0;
  source.sections.push_back(after);
  for (const auto &t : cases) {
    SCOPED_TRACE(t.what);
    qel_enc_config config = vp8_config(96, 64, t.rate_mode, 250);
    config.lookahead_frames = t.lookahead;
    run_settings rs;
    rs.deadline = t.deadline;
    if (t.alt_ref) rs.controls = {{CTRL_SET_AUTO_ALT_REF, 1}};
    const run_output out = run_encoder(config, source, rs);
    ASSERT_EQ(out.failure, "");
    EXPECT_EQ(out.pictures_shown, frames);
    int hidden = 0;
    int64_t next_pts = 0;
    for (const packet_record *f : out.frames()) {
      if (f->flags & QEL_FRAME_IS_HIDDEN) {
        ++hidden;
        EXPECT_EQ(f->flags & QEL_FRAME_IS_KEY, 0u);
        // It goes with the picture coded next, whose time it carries.
        EXPECT_EQ(f->pts, next_pts);
        continue;
      }
      EXPECT_EQ(f->pts, next_pts);
      // No picture comes out before the look-ahead is full.
      if (f->call < frames) {
        EXPECT_EQ(f->call, f->pts + t.lookahead);
      }
      if (f->pts == 22) {
        EXPECT_TRUE(f->flags & QEL_FRAME_IS_KEY);
      }
      ++next_pts;
    }
    if (t.alt_ref && t.lookahead >= 3) EXPECT_GE(hidden, 3);
    else EXPECT_EQ(hidden, 0);
  }
}

}  // namespace
}  // namespace vp8_rate_test
