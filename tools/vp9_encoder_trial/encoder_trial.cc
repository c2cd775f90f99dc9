#include "tools/vp9_encoder_trial/encoder_trial.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/qel_codec.h"
#include "tests/support/clip_image.h"
#include "tests/support/picture_samples.h"
#include "tools/clipgen/clip_patterns.h"

namespace {

// Reads the describing bytes; past their end every read is 0.
struct byte_reader {
  const uint8_t *data;
  size_t size;
  size_t pos = 0;
  unsigned byte() { return pos < size ? data[pos++] : 0; }
  // A value in lo..hi, from as many bytes as the range needs.
  int64_t range(int64_t lo, int64_t hi) {
    const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
    uint64_t v = 0;
    for (uint64_t s = span - 1; s > 0; s >>= 8) v = (v << 8) | byte();
    return lo + static_cast<int64_t>(v % span);
  }
  bool chance(int percent) { return static_cast<int>(byte() % 100) < percent; }
  template <typename T, size_t N>
  T pick(const T (&values)[N]) {
    return values[range(0, N - 1)];
  }
};

struct contexts {
  qel_codec_ctx encoder{};
  qel_codec_ctx decoder{};
  ~contexts() {
    qel_codec_destroy(&encoder);
    qel_codec_destroy(&decoder);
  }
};

struct image_holder {
  qel_image image{};
  bool allocated = false;
  ~image_holder() {
    if (allocated) qel_img_free(&image);
  }
};

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

std::string error_of(const qel_codec_ctx &ctx) {
  const char *detail = qel_codec_error_detail(&ctx);
  return std::string(qel_codec_error(&ctx)) + (detail ? std::string(": ") + detail : std::string());
}

// What the trial sets before its first picture.
struct trial_setup {
  qel_enc_config config{};
  long init_flags = 0;
  bool two_pass = false;
  int frames = 0;
  qel_clipgen::clip_settings clip;
  int deadline_mode = 0;  // 0 best, 1 real time, 2 good, 3 any value, 4 a new one every frame
  unsigned long deadline = QEL_DL_GOOD_QUALITY;
  bool invalid = false;  // the configuration breaks a documented rule
};

int pick_dimension(byte_reader &in, int kind) {
  static const int edges[] = {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 127, 128, 129};
  switch (kind) {
    case 0: return static_cast<int>(in.range(1, 9));
    case 1: return static_cast<int>(in.range(1, 80));
    case 2: return static_cast<int>(in.range(1, 260));
    default: return in.pick(edges);
  }
}

trial_setup read_setup(byte_reader &in, std::string *description) {
  trial_setup t;
  qel_codec_enc_config_default(qel_codec_vp9_cx(), &t.config, 0);
  qel_enc_config &c = t.config;
  const int kind = static_cast<int>(in.range(0, 4));
  if (kind == 4) {
    // Tall or wide: one side a few samples, the other many superblocks.
    const int thin = static_cast<int>(in.range(1, 24)), long_side = static_cast<int>(in.range(200, 1100));
    const bool wide = in.chance(50);
    c.frame_width = wide ? long_side : thin;
    c.frame_height = wide ? thin : long_side;
  } else {
    c.frame_width = pick_dimension(in, kind);
    c.frame_height = pick_dimension(in, static_cast<int>(in.range(0, 3)));
  }
  const int64_t area = int64_t{c.frame_width} * c.frame_height;
  const int max_frames = static_cast<int>(std::clamp<int64_t>(2000000 / area, 2, 30));
  t.frames = static_cast<int>(in.range(0, max_frames));

  static const qel_clipgen::pattern_kind patterns[] = {
      qel_clipgen::pattern_kind::flat, qel_clipgen::pattern_kind::gradient,
      qel_clipgen::pattern_kind::pan, qel_clipgen::pattern_kind::noise};
  t.clip.width = static_cast<int>(c.frame_width);
  t.clip.height = static_cast<int>(c.frame_height);
  t.clip.pattern = in.pick(patterns);
  t.clip.seed = in.byte();
  t.clip.motion = static_cast<int>(in.range(0, 16));
  t.clip.scene_cut = in.chance(20) ? static_cast<int>(in.range(2, 8)) : 0;
  t.clip.noise = in.chance(20) ? static_cast<int>(in.range(1, 8)) : 0;

  c.rate_mode = static_cast<int>(in.range(0, 3));
  static const unsigned bitrates[] = {1, 2, 10, 50, 256, 800, 3000, 100000, 2000000, UINT_MAX};
  c.bitrate_kbps = in.pick(bitrates);
  if (in.chance(50)) {
    c.quantizer_min = static_cast<unsigned>(in.range(0, 63));
    c.quantizer_max = static_cast<unsigned>(in.range(0, 63));
    if (c.quantizer_min > c.quantizer_max) {
      if (in.chance(80))
        std::swap(c.quantizer_min, c.quantizer_max);
      else
        t.invalid = true;
    }
  }
  c.cq_level = static_cast<unsigned>(in.range(0, 63));
  if (in.chance(30)) {
    c.undershoot_percent = static_cast<unsigned>(in.range(0, 100));
    c.overshoot_percent = static_cast<unsigned>(in.range(0, 1000));
  }
  if (in.chance(40)) {
    static const unsigned ms[] = {0, 1, 50, 600, 1000, 6000, 60000, 1000000};
    c.buffer_ms = in.pick(ms);
    c.buffer_initial_ms = in.pick(ms);
    c.buffer_optimal_ms = in.pick(ms);
  }
  if (in.chance(30)) c.drop_threshold = static_cast<unsigned>(in.range(0, 100));
  if (in.chance(40)) {
    c.keyframe_mode = static_cast<int>(in.range(0, 1));
    static const unsigned intervals[] = {0, 1, 2, 3, 5, 16, 9999};
    c.keyframe_min_interval = in.pick(intervals);
    c.keyframe_max_interval = in.pick(intervals);
    if (c.keyframe_mode == QEL_KF_AUTO && c.keyframe_min_interval > c.keyframe_max_interval)
      std::swap(c.keyframe_min_interval, c.keyframe_max_interval);
  }
  c.lookahead_frames = static_cast<unsigned>(in.range(0, 25));
  c.resilience_flags = static_cast<unsigned>(in.range(0, 3));
  c.thread_count = static_cast<unsigned>(in.range(0, 64));
  if (in.chance(20)) {
    c.vbr_min_section_percent = static_cast<unsigned>(in.range(0, 200));
    c.vbr_max_section_percent = static_cast<unsigned>(in.range(c.vbr_min_section_percent, 2000));
    c.vbr_bias_percent = static_cast<unsigned>(in.range(0, 100));
  }
  // The last pass needs statistics of at least one picture.
  t.two_pass = t.frames > 0 && in.chance(20);
  t.init_flags = in.chance(40) ? QEL_CODEC_USE_PSNR : 0;
  t.deadline_mode = static_cast<int>(in.range(0, 4));
  static const unsigned long deadlines[] = {QEL_DL_BEST_QUALITY, QEL_DL_REALTIME, QEL_DL_GOOD_QUALITY};
  if (t.deadline_mode < 3) t.deadline = deadlines[t.deadline_mode];
  if (t.deadline_mode == 3) t.deadline = static_cast<unsigned long>(in.range(0, 4000000));

  *description = format(
      "%ux%u %d frames pattern %d seed %" PRIu64 " motion %d cut %d noise %d; rate %d %u kbps q %u..%u "
      "cq %u under/over %u/%u buffer %u/%u/%u drop %u kf %d %u..%u look-ahead %u resilience %u "
      "threads %u section %u..%u%s%s deadline mode %d (%lu)",
      c.frame_width, c.frame_height, t.frames, static_cast<int>(t.clip.pattern), t.clip.seed,
      t.clip.motion, t.clip.scene_cut, t.clip.noise, c.rate_mode, c.bitrate_kbps, c.quantizer_min,
      c.quantizer_max, c.cq_level, c.undershoot_percent, c.overshoot_percent, c.buffer_ms,
      c.buffer_initial_ms, c.buffer_optimal_ms, c.drop_threshold, c.keyframe_mode,
      c.keyframe_min_interval, c.keyframe_max_interval, c.lookahead_frames, c.resilience_flags,
      c.thread_count, c.vbr_min_section_percent, c.vbr_max_section_percent,
      t.two_pass ? " two-pass" : "", t.init_flags ? " quality-packets" : "", t.deadline_mode,
      t.deadline);
  return t;
}

// A control with a value from the bytes; values outside the control's
// range must be refused, those inside taken.
struct control_choice {
  int id;
  int low, high;
  bool high_is_limit;  // values above `high` are refused
};
const control_choice kControls[] = {
    {CTRL_SET_CPU_USED, -16, 16, true},
    {CTRL_SET_TILE_COLUMNS, 0, 6, true},
    {CTRL_SET_ROW_MT, 0, 1, true},
    {CTRL_SET_AUTO_ALT_REF, 0, 1, true},
    {CTRL_SET_MAX_INTRA_BITRATE_PCT, 0, 2000, false},
    {CTRL_SET_GOLDEN_CBR_BOOST_PCT, 0, 400, false},
    {CTRL_SET_FRAME_PERIODIC_BOOST, 0, 1, true},
    {CTRL_SET_LOSSLESS, 0, 1, true},
};

class trial {
 public:
  trial(const uint8_t *data, size_t size) : in_{data, size} {}

  encoder_trial_result run() {
    setup_ = read_setup(in_, &result_.description);
    const qel_enc_config &c = setup_.config;
    result_.width = static_cast<int>(c.frame_width);
    result_.height = static_cast<int>(c.frame_height);
    std::vector<uint8_t> stats;
    if (setup_.two_pass && !setup_.invalid && !first_pass(&stats)) return result_;
    qel_enc_config config = c;
    if (setup_.two_pass) {
      config.pass_mode = QEL_PASS_LAST;
      config.first_pass_stats = qel_fixed_buf{stats.data(), stats.size()};
    }
    const qel_codec_err_t init = qel_codec_enc_init_ver(&ctx_.encoder, qel_codec_vp9_cx(), &config,
                                                        setup_.init_flags, QEL_ENCODER_ABI_VERSION);
    if (setup_.invalid) {
      if (init != QEL_CODEC_INVALID_PARAM) fail(format("an invalid configuration gave status %d", init));
      return result_;
    }
    if (init != QEL_CODEC_OK) return fail("initialisation failed: " + error_of(ctx_.encoder));
    if (qel_codec_dec_init_ver(&ctx_.decoder, qel_codec_vp9_dx(), nullptr, 0, QEL_DECODER_ABI_VERSION) !=
        QEL_CODEC_OK)
      return fail("decoder initialisation failed: " + error_of(ctx_.decoder));
    const int controls = static_cast<int>(in_.range(0, 6));
    for (int i = 0; i < controls && result_.ok; ++i) send_control();
    if (!allocate_picture()) return result_;
    config_ = config;
    int64_t pts = in_.chance(20) ? in_.range(-1000, 1000) : 0;
    for (int i = 0; i < setup_.frames && result_.ok; ++i) {
      between_frames();
      if (!result_.ok) break;
      if (!qel_test::fill_clip_image(setup_.clip, i, &picture_.image)) return fail("the clip was refused");
      const long flags = frame_flags();
      const unsigned long duration = in_.chance(10) ? static_cast<unsigned long>(in_.range(1, 10)) : 1;
      given_pts_.push_back(pts);
      ++result_.pictures;
      encode(&picture_.image, pts, duration, flags);
      pts += in_.chance(10) ? in_.range(1, 1000000) : static_cast<int64_t>(duration);
      if (in_.chance(3)) flush(pts);
    }
    if (result_.ok) flush(pts);
    if (result_.ok && shown_expected() != result_.shown)
      fail(format("%d pictures given, %d shown with no frame dropping", result_.pictures, result_.shown));
    return result_;
  }

 private:
  encoder_trial_result fail(const std::string &why) {
    if (result_.ok) {
      result_.ok = false;
      result_.fault = why;
    }
    return result_;
  }

  // Every picture is shown unless the rate control may drop frames.
  int shown_expected() const {
    return dropping_allowed_ || setup_.config.drop_threshold > 0 ? result_.shown : result_.pictures;
  }

  bool allocate_picture() {
    const qel_enc_config &c = setup_.config;
    const unsigned align = 1u << in_.range(0, 6);
    const unsigned format = in_.chance(20) ? QEL_IMG_FMT_YV12 : QEL_IMG_FMT_I420;
    if (!qel_img_alloc(&picture_.image, format, c.frame_width, c.frame_height, align)) {
      fail("image allocation failed");
      return false;
    }
    picture_.allocated = true;
    return true;
  }

  // The first of two passes over the same pictures: only statistics.
  bool first_pass(std::vector<uint8_t> *stats) {
    qel_enc_config config = setup_.config;
    config.pass_mode = QEL_PASS_FIRST;
    qel_codec_ctx first{};
    if (qel_codec_enc_init_ver(&first, qel_codec_vp9_cx(), &config, 0, QEL_ENCODER_ABI_VERSION) != QEL_CODEC_OK) {
      fail("first-pass initialisation failed: " + error_of(first));
      qel_codec_destroy(&first);
      return false;
    }
    qel_image image{};
    qel_img_alloc(&image, QEL_IMG_FMT_I420, config.frame_width, config.frame_height, 1);
    bool ok = true;
    for (int i = 0; i <= setup_.frames + 1 && ok; ++i) {
      const bool flushing = i >= setup_.frames;
      if (!flushing) qel_test::fill_clip_image(setup_.clip, i, &image);
      if (qel_codec_encode(&first, flushing ? nullptr : &image, i, 1, 0, setup_.deadline) != QEL_CODEC_OK) {
        fail("first-pass encode failed: " + error_of(first));
        ok = false;
        break;
      }
      const void *iter = nullptr;
      while (const qel_packet *p = qel_codec_get_cx_data(&first, &iter)) {
        if (p->kind != QEL_PACKET_STATS) {
          fail(format("the first pass gave a packet of kind %d", p->kind));
          ok = false;
          continue;
        }
        const uint8_t *b = static_cast<const uint8_t *>(p->buf);
        stats->insert(stats->end(), b, b + p->size);
      }
    }
    qel_img_free(&image);
    qel_codec_destroy(&first);
    return ok;
  }

  void send_control() {
    const control_choice &choice = in_.pick(kControls);
    const bool out_of_range = in_.chance(10);
    const bool above = choice.high_is_limit && in_.chance(50);
    const int value = out_of_range ? (above ? choice.high + 1 : choice.low - 1)
                                   : static_cast<int>(in_.range(choice.low, choice.high));
    const qel_codec_err_t status = qel_codec_control_(&ctx_.encoder, choice.id, value);
    const qel_codec_err_t expected = out_of_range ? QEL_CODEC_INVALID_PARAM : QEL_CODEC_OK;
    if (status != expected)
      fail(format("control %d = %d gave status %d: %s", choice.id, value, status,
                  error_of(ctx_.encoder).c_str()));
  }

  // Active maps, controls and reconfigurations between pictures.
  void between_frames() {
    if (in_.chance(10)) send_active_map();
    if (in_.chance(5)) send_control();
    if (in_.chance(5)) reconfigure();
  }

  void send_active_map() {
    const qel_enc_config &c = setup_.config;
    const unsigned rows = (c.frame_height + 15) / 16, cols = (c.frame_width + 15) / 16;
    qel_active_map map{};
    std::vector<uint8_t> bytes;
    const int kind = static_cast<int>(in_.range(0, 3));
    map.map_rows = rows;
    map.map_cols = cols;
    bool wrong = false;
    if (kind == 3) {
      // A map of the wrong size must be refused.
      map.map_rows = rows + static_cast<unsigned>(in_.range(0, 2));
      map.map_cols = cols + static_cast<unsigned>(in_.range(map.map_rows == rows ? 1 : 0, 2));
      wrong = true;
    }
    if (kind != 0) {
      bytes.resize(static_cast<size_t>(map.map_rows) * map.map_cols);
      const int pattern = static_cast<int>(in_.range(0, 2));
      for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = pattern == 0 ? 0 : pattern == 1 ? static_cast<uint8_t>(i % 2) : static_cast<uint8_t>(in_.byte() & 1);
      map.active_map = bytes.data();
    }
    const qel_codec_err_t status = qel_codec_control_(&ctx_.encoder, CTRL_SET_ACTIVE_MAP, &map);
    const qel_codec_err_t expected = wrong ? QEL_CODEC_INVALID_PARAM : QEL_CODEC_OK;
    if (status != expected)
      fail(format("active map %ux%u (kind %d) gave status %d: %s", map.map_cols, map.map_rows, kind,
                  status, error_of(ctx_.encoder).c_str()));
  }

  void reconfigure() {
    qel_enc_config c = config_;
    const int what = static_cast<int>(in_.range(0, 6));
    switch (what) {
      case 0: c.bitrate_kbps = static_cast<unsigned>(in_.range(1, 5000)); break;
      case 1: c.rate_mode = static_cast<int>(in_.range(0, 3)); break;
      case 2:
        c.quantizer_min = static_cast<unsigned>(in_.range(0, 63));
        c.quantizer_max = static_cast<unsigned>(in_.range(c.quantizer_min, 63));
        break;
      case 3: c.thread_count = static_cast<unsigned>(in_.range(0, 64)); break;
      case 4:
        c.keyframe_max_interval = static_cast<unsigned>(in_.range(0, 10));
        c.keyframe_min_interval = 0;
        break;
      case 5: c.drop_threshold = static_cast<unsigned>(in_.range(0, 100)); break;
      default: c.resilience_flags = static_cast<unsigned>(in_.range(0, 3)); break;
    }
    const qel_codec_err_t status = qel_codec_enc_config_set(&ctx_.encoder, &c);
    if (status != QEL_CODEC_OK) {
      fail(format("reconfiguration %d gave status %d: %s", what, status, error_of(ctx_.encoder).c_str()));
      return;
    }
    if (c.drop_threshold > 0) dropping_allowed_ = true;
    config_ = c;
    result_.description += format("; reconfigured (%d) before picture %d", what, result_.pictures);
  }

  long frame_flags() {
    if (!in_.chance(40)) return 0;
    static const long bits[] = {EFLAG_FORCE_KEY,     EFLAG_NO_REF_LAST,    EFLAG_NO_REF_GOLDEN,
                                EFLAG_NO_UPD_LAST,   EFLAG_NO_UPD_ENTROPY, EFLAG_NO_REF_ALTREF,
                                EFLAG_NO_UPD_GOLDEN, EFLAG_NO_UPD_ALTREF};
    long flags = 0;
    const unsigned chosen = in_.byte();
    for (int b = 0; b < 8; ++b)
      if (chosen & (1u << b)) flags |= bits[b];
    // A forced key frame is rarer than the rest.
    if ((flags & EFLAG_FORCE_KEY) && in_.chance(60)) flags &= ~EFLAG_FORCE_KEY;
    return flags;
  }

  unsigned long deadline() {
    if (setup_.deadline_mode < 4) return setup_.deadline;
    static const unsigned long deadlines[] = {QEL_DL_BEST_QUALITY, QEL_DL_REALTIME, QEL_DL_GOOD_QUALITY, 33333};
    return in_.pick(deadlines);
  }

  void encode(const qel_image *image, int64_t pts, unsigned long duration, long flags) {
    const unsigned long d = deadline();
    if (qel_codec_encode(&ctx_.encoder, image, pts, duration, flags, d) != QEL_CODEC_OK) {
      fail(format("encoding picture %d (flags 0x%lx, deadline %lu) failed: %s", result_.pictures - 1,
                  flags, d, error_of(ctx_.encoder).c_str()));
      return;
    }
    drain();
  }

  // Encodes no picture until nothing comes any more.
  void flush(int64_t pts) {
    for (int guard = 0; result_.ok; ++guard) {
      if (guard > result_.pictures + 30) {
        fail("the flush never ends");
        return;
      }
      const size_t before = packets_seen_;
      encode(nullptr, pts, 1, 0);
      if (packets_seen_ == before) return;
    }
  }

  void drain() {
    const void *iter = nullptr;
    bool frames = false;
    while (const qel_packet *p = qel_codec_get_cx_data(&ctx_.encoder, &iter)) {
      ++packets_seen_;
      if (p->kind == QEL_PACKET_QUALITY) {
        if (!setup_.init_flags) fail("a quality packet nobody asked for");
        continue;
      }
      if (p->kind != QEL_PACKET_FRAME) {
        fail(format("a packet of kind %d in the last pass", p->kind));
        return;
      }
      frames = true;
      if (!decode(*p)) return;
    }
    if (frames) compare_slots();
  }

  bool decode(const qel_packet &p) {
    const int index = static_cast<int>(result_.packets.size());
    if (p.size == 0 || !p.buf) {
      fail(format("frame packet %d is empty", index));
      return false;
    }
    // Packets come in the order the pictures were given, each with its
    // picture's time.
    while (next_pts_ < given_pts_.size() && given_pts_[next_pts_] != p.pts) ++next_pts_;
    if (next_pts_ == given_pts_.size()) {
      fail(format("frame packet %d has time %" PRId64 ", which no picture had (or out of order)", index, p.pts));
      return false;
    }
    ++next_pts_;
    const uint8_t *bytes = static_cast<const uint8_t *>(p.buf);
    result_.packets.emplace_back(bytes, bytes + p.size);
    result_.packet_pts.push_back(p.pts);
    if (qel_codec_decode(&ctx_.decoder, bytes, static_cast<unsigned>(p.size), nullptr, 0) != QEL_CODEC_OK) {
      fail(format("our decoder refused frame packet %d (%zu bytes): %s", index, p.size,
                  error_of(ctx_.decoder).c_str()));
      return false;
    }
    int pictures = 0;
    const void *iter = nullptr;
    while (const qel_image *img = qel_codec_get_frame(&ctx_.decoder, &iter)) {
      ++pictures;
      if (static_cast<int>(img->display_width) != result_.width ||
          static_cast<int>(img->display_height) != result_.height)
        return fail(format("frame packet %d shows a %ux%u picture", index, img->display_width,
                           img->display_height)),
               false;
    }
    const int expected = (p.flags & QEL_FRAME_IS_HIDDEN) ? 0 : 1;
    if (pictures != expected) {
      fail(format("frame packet %d (flags 0x%x) showed %d pictures", index, p.flags, pictures));
      return false;
    }
    if (expected == 0) dropping_allowed_ = true;
    result_.shown += pictures;
    return true;
  }

  // The encoder's reconstruction in every slot against the decoder's.
  void compare_slots() {
    for (int slot = 0; slot < 8 && result_.ok; ++slot) {
      qel_vp9_reference ours{}, theirs{};
      ours.reference_index = theirs.reference_index = slot;
      if (qel_codec_control_(&ctx_.encoder, CTRL_GET_VP9_REFERENCE, &ours) != QEL_CODEC_OK) continue;
      if (qel_codec_control_(&ctx_.decoder, CTRL_GET_VP9_REFERENCE, &theirs) != QEL_CODEC_OK) {
        fail(format("after frame packet %zu the decoder has no picture in slot %d", result_.packets.size() - 1, slot));
        return;
      }
      const std::string diff = qel_test::first_difference(ours.image, theirs.image);
      if (!diff.empty())
        fail(format("after frame packet %zu, slot %d: %s", result_.packets.size() - 1, slot, diff.c_str()));
    }
  }

  byte_reader in_;
  trial_setup setup_;
  qel_enc_config config_{};
  encoder_trial_result result_;
  contexts ctx_;
  image_holder picture_;
  std::vector<int64_t> given_pts_;
  size_t next_pts_ = 0;
  size_t packets_seen_ = 0;
  bool dropping_allowed_ = false;
};

}  // namespace

encoder_trial_result run_encoder_trial(const uint8_t *data, size_t size) {
  trial t(data, size);
  return t.run();
}

std::vector<uint8_t> encoder_trial_bytes(uint64_t seed) {
  std::vector<uint8_t> bytes(512);
  uint64_t state = seed;
  for (size_t i = 0; i < bytes.size(); i += 8) {
    // splitmix64
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    for (size_t b = 0; b < 8; ++b) bytes[i + b] = static_cast<uint8_t>(z >> (8 * b));
  }
  return bytes;
}
