// Key frames through the public interface: scene cuts become key frames in
// automatic mode (no sooner than the minimum interval after the last), the
// maximum interval forces them, disabled mode keeps only the first and
// the forced ones, and steady content (a pan, noise) makes none.
#include <gtest/gtest.h>

#include <vector>

#include "tests/vp8_encoder_rate/encode_harness.h"

namespace vp8_rate_test {
namespace {

using qel_clipgen::pattern_kind;

std::vector<int> key_frame_pts(const run_output &out) {
  std::vector<int> keys;
  for (const packet_record *f : out.frames())
    if (f->flags & QEL_FRAME_IS_KEY) keys.push_back(static_cast<int>(f->pts));
  return keys;
}

TEST(Vp8KeyFrames, PlacedByCutsIntervalsModeAndFlags) {
  const struct {
    const char *what;
    pattern_kind pattern;
    int scene_cut;
    int mode;
    unsigned int min_interval, max_interval;
    int forced;  // picture given EFLAG_FORCE_KEY, or -1
    std::vector<int> keys;
    int width = 96, height = 64;
  } cases[] = {
      {"cuts", pattern_kind::gradient, 10, QEL_KF_AUTO, 0, 9999, -1, {0, 10, 20, 30}},
      // The colour of the scene at 24 is three levels from the one before: no cut.
      {"cuts of flat colour", pattern_kind::flat, 12, QEL_KF_AUTO, 0, 9999, -1, {0, 12, 36}},
      {"cuts too close together", pattern_kind::gradient, 10, QEL_KF_AUTO, 15, 9999, -1, {0, 20}},
      {"maximum interval", pattern_kind::pan, 0, QEL_KF_AUTO, 0, 16, -1, {0, 16, 32}},
      {"disabled", pattern_kind::gradient, 10, QEL_KF_DISABLED, 0, 8, 25, {0, 25}},
      {"a pan has no cuts", pattern_kind::pan, 0, QEL_KF_AUTO, 0, 9999, 7, {0, 7}},
      {"noise has no cuts", pattern_kind::noise, 0, QEL_KF_AUTO, 0, 9999, -1, {0}},
      // Tall enough for the quick look of real time to measure every other
      // row of macroblocks.
      {"cuts in a tall picture", pattern_kind::pan, 10, QEL_KF_AUTO, 0, 9999, -1,
       {0, 10, 20, 30}, 64, 256},
      {"a tall pan has no cuts", pattern_kind::pan, 0, QEL_KF_AUTO, 0, 9999, -1, {0}, 64, 256},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(t.what);
    const clip source = single_section(t.width, t.height, t.pattern, 40, 3, 0, t.scene_cut);
    qel_enc_config config = vp8_config(t.width, t.height, QEL_RATE_VBR, 300);
    config.keyframe_mode = t.mode;
    config.keyframe_min_interval = t.min_interval;
    config.keyframe_max_interval = t.max_interval;
    run_settings rs;
    const int forced = t.forced;
    rs.flags = [forced](int i) { return i == forced ? long(EFLAG_FORCE_KEY) : 0L; };
    const run_output out = run_encoder(config, source, rs);
    ASSERT_EQ(out.failure, "");
    EXPECT_EQ(out.frames().size(), 40u);
    EXPECT_EQ(key_frame_pts(out), t.keys);
  }
}

}  // namespace
}  // namespace vp8_rate_test
