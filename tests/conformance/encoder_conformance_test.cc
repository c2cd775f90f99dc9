// Conformance of the VP8 and VP9 encoders' streams: every configuration the
// programs drive (rate modes, speeds and deadlines, key frames, frame
// dropping, look-ahead with hidden alternate references, references given
// by the caller, per-frame flags, error resilience and token partitions,
// temporal layers, two passes, region and active maps, denoising, screen
// content, threads) is coded from a short generated clip into an IVF file,
// and the conformance runner compares libqel6's pictures with the
// independent decoder's. Skipped, saying why, where no independent
// decoder is found.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/qel_codec.h"
#include "formats/ivf.h"
#include "tests/support/process.h"
#include "tests/support/reference_decoder_check.h"
#include "tools/clipgen/clip_patterns.h"
#include "tools/conformance/reference_decoder.h"
#include "tests/support/clip_image.h"

namespace {

using qel_clipgen::pattern_kind;

constexpr int kWidth = 96, kHeight = 80, kFrames = 24;

struct configuration {
  std::string name;
  pattern_kind pattern = pattern_kind::pan;
  unsigned long deadline = QEL_DL_GOOD_QUALITY;
  int scene_cut = 0;
  int noise = 0;
  // Changes the default configuration (96x80, 30 frames/s, 300 kbit/s VBR).
  std::function<void(qel_enc_config *)> config = [](qel_enc_config *) {};
  // Sets controls after initialisation; false (with a test failure) when one fails.
  std::function<void(qel_codec_ctx *)> controls = [](qel_codec_ctx *) {};
  // Per picture: the encode flags, and anything done before it is given.
  std::function<long(qel_codec_ctx *, int)> before_picture = [](qel_codec_ctx *, int) {
    return 0L;
  };
};

struct source_clip {
  qel_clipgen::clip_settings settings;
  qel_image image{};
  source_clip(pattern_kind pattern, int scene_cut, int noise) {
    settings.width = kWidth;
    settings.height = kHeight;
    settings.pattern = pattern;
    settings.motion = 3;
    settings.noise = noise;
    settings.scene_cut = scene_cut;
    qel_img_alloc(&image, QEL_IMG_FMT_I420, kWidth, kHeight, 16);
  }
  ~source_clip() { qel_img_free(&image); }
  const qel_image *frame(int index) {
    qel_test::fill_clip_image(settings, index, &image);
    return &image;
  }
};

// The codec a list of configurations is coded with.
struct codec {
  qel_iface *(*iface)();
  uint32_t fourcc;
  const char *prefix;  // of the file names
};

constexpr codec vp8{qel_codec_vp8_cx, 0x30385056, ""};
constexpr codec vp9{qel_codec_vp9_cx, 0x30395056, "vp9-"};

qel_enc_config default_config(const codec &k) {
  qel_enc_config c;
  qel_codec_enc_config_default(k.iface(), &c, 0);
  c.frame_width = kWidth;
  c.frame_height = kHeight;
  c.time_base = {1, 30};
  c.bitrate_kbps = 300;
  return c;
}

// Codes all pictures through `encoder`, handing every packet of `kind` to `take`.
bool code_clip(qel_codec_ctx *encoder, const configuration &t,
               const std::function<void(const qel_packet &)> &take) {
  source_clip clip(t.pattern, t.scene_cut, t.noise);
  for (int i = 0; i <= kFrames + 32; ++i) {
    const bool flushing = i >= kFrames;
    const long flags = flushing ? 0 : t.before_picture(encoder, i);
    if (qel_codec_encode(encoder, flushing ? nullptr : clip.frame(i), i, 1, flags, t.deadline) !=
        QEL_CODEC_OK) {
      ADD_FAILURE() << t.name << ": encoding picture " << i << ": " << qel_codec_error_detail(encoder);
      return false;
    }
    const void *iter = nullptr;
    bool any = false;
    while (const qel_packet *p = qel_codec_get_cx_data(encoder, &iter)) {
      any = true;
      take(*p);
    }
    if (flushing && !any) break;
  }
  return true;
}

// Codes the configuration into an IVF file; empty on failure.
std::string encode_to_file(const codec &k, const configuration &t, const std::string &dir) {
  qel_enc_config config = default_config(k);
  t.config(&config);
  std::vector<uint8_t> stats;
  if (config.pass_mode == QEL_PASS_LAST) {
    qel_enc_config first = config;
    first.pass_mode = QEL_PASS_FIRST;
    qel_codec_ctx pass1{};
    EXPECT_EQ(qel_codec_enc_init_ver(&pass1, k.iface(), &first, 0, QEL_ENCODER_ABI_VERSION),
              QEL_CODEC_OK);
    const bool ok = code_clip(&pass1, t, [&](const qel_packet &p) {
      if (p.kind == QEL_PACKET_STATS)
        stats.insert(stats.end(), static_cast<const uint8_t *>(p.buf),
                     static_cast<const uint8_t *>(p.buf) + p.size);
    });
    qel_codec_destroy(&pass1);
    if (!ok) return "";
    config.first_pass_stats = qel_fixed_buf{stats.data(), stats.size()};
  }
  qel_codec_ctx encoder{};
  if (qel_codec_enc_init_ver(&encoder, k.iface(), &config, 0, QEL_ENCODER_ABI_VERSION) !=
      QEL_CODEC_OK) {
    ADD_FAILURE() << t.name << ": " << qel_codec_error_detail(&encoder);
    return "";
  }
  t.controls(&encoder);
  const std::string path = dir + "/" + k.prefix + t.name + ".ivf";
  video_info info{k.fourcc, kWidth, kHeight, {1, 30}};
  QelVideoWriter *writer = open_video_writer(path.c_str(), CONTAINER_IVF, &info);
  EXPECT_NE(writer, nullptr) << path;
  int frames = 0;
  const bool ok = writer && code_clip(&encoder, t, [&](const qel_packet &p) {
                    if (p.kind != QEL_PACKET_FRAME) return;
                    write_video_frame(writer, p.buf, p.size, p.pts);
                    ++frames;
                  });
  if (writer) close_video_writer(writer);
  qel_codec_destroy(&encoder);
  EXPECT_GT(frames, 0) << t.name;
  return ok ? path : "";
}

void control(qel_codec_ctx *c, int id, int value) {
  EXPECT_EQ(qel_codec_control_(c, id, value), QEL_CODEC_OK)
      << "control " << id << ": " << qel_codec_error_detail(c);
}

// Replaces the golden reference with a flat grey picture before pictures
// 6 and 15.
long grey_golden_reference(qel_codec_ctx *e, int i) {
  if (i == 6 || i == 15) {
    qel_reference_frame ref{};
    ref.frame_type = QEL_GOLDEN_FRAME;
    qel_img_alloc(&ref.image, QEL_IMG_FMT_I420, kWidth, kHeight, 16);
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < (p ? kHeight / 2 : kHeight); ++y)
        for (int x = 0; x < (p ? kWidth / 2 : kWidth); ++x)
          ref.image.plane[p][y * ref.image.pitch[p] + x] = static_cast<uint8_t>(90 + 20 * p);
    EXPECT_EQ(qel_codec_control_(e, CTRL_SET_REFERENCE, &ref), QEL_CODEC_OK) << qel_codec_error_detail(e);
    qel_img_free(&ref.image);
  }
  return 0L;
}

// The deadlines and speeds: good quality at VBR and at speed 4 in CBR, the
// best deadline, and three real-time speeds in CBR, configured alike for
// both codecs (each with its own speed values).
void add_deadline_configurations(std::vector<configuration> *list, std::initializer_list<int> realtime_speeds) {
  const auto add = [list](configuration c) { list->push_back(std::move(c)); };
  add({"good-vbr"});
  add({"best", pattern_kind::gradient, QEL_DL_BEST_QUALITY});
  add({"good-speed-4-cbr", pattern_kind::pan, QEL_DL_GOOD_QUALITY, 0, 2,
       [](qel_enc_config *c) { c->rate_mode = QEL_RATE_CBR; },
       [](qel_codec_ctx *e) { control(e, CTRL_SET_CPU_USED, 4); }});
  for (int speed : realtime_speeds)
    add({"realtime-" + std::to_string(std::abs(speed)), pattern_kind::pan, QEL_DL_REALTIME, 0, 1,
         [](qel_enc_config *c) { c->rate_mode = QEL_RATE_CBR; },
         [speed](qel_codec_ctx *e) { control(e, CTRL_SET_CPU_USED, speed); }});
}

// The rate modes, frame dropping and key frames, configured alike for both
// codecs.
void add_rate_and_key_frame_configurations(std::vector<configuration> *list) {
  const auto add = [list](configuration c) { list->push_back(std::move(c)); };
  add({"dropping", pattern_kind::pan, QEL_DL_REALTIME, 0, 6, [](qel_enc_config *c) {
         c->rate_mode = QEL_RATE_CBR;
         c->bitrate_kbps = 20;
         c->drop_threshold = 70;
         c->buffer_ms = 500;
         c->buffer_initial_ms = 300;
         c->buffer_optimal_ms = 400;
       }});
  add({"constant-quality", pattern_kind::gradient, QEL_DL_GOOD_QUALITY, 0, 0, [](qel_enc_config *c) {
         c->rate_mode = QEL_RATE_CQ;
         c->cq_level = 20;
         c->quantizer_min = 4;
         c->quantizer_max = 50;
       }});
  add({"fixed-quantizer", pattern_kind::gradient, QEL_DL_REALTIME, 0, 0, [](qel_enc_config *c) {
         c->rate_mode = QEL_RATE_Q;
         c->cq_level = 30;
       }});
  add({"key-frames", pattern_kind::gradient, QEL_DL_REALTIME, 7, 0,
       [](qel_enc_config *c) { c->keyframe_max_interval = 5; }, [](qel_codec_ctx *) {},
       [](qel_codec_ctx *, int i) { return i == 11 ? long(EFLAG_FORCE_KEY) : 0L; }});
}

std::vector<configuration> vp8_configurations() {
  std::vector<configuration> list;
  const auto add = [&](configuration c) { list.push_back(std::move(c)); };
  add_deadline_configurations(&list, {-6, -12, -16});
  add_rate_and_key_frame_configurations(&list);
  add({"alt-ref-look-ahead", pattern_kind::flat, QEL_DL_GOOD_QUALITY, 0, 3,
       [](qel_enc_config *c) { c->lookahead_frames = 16; },
       [](qel_codec_ctx *e) { control(e, CTRL_SET_AUTO_ALT_REF, 1); }});
  add({"frame-flags", pattern_kind::pan, QEL_DL_REALTIME, 0, 0, [](qel_enc_config *) {},
       [](qel_codec_ctx *) {}, [](qel_codec_ctx *, int i) {
         static const long flags[] = {0, EFLAG_NO_UPD_LAST | EFLAG_NO_UPD_ALTREF,
                                      EFLAG_NO_REF_LAST, EFLAG_NO_UPD_ENTROPY | EFLAG_NO_REF_GOLDEN,
                                      EFLAG_NO_UPD_GOLDEN | EFLAG_NO_REF_ALTREF, 0};
         return flags[i % 6];
       }});
  add({"given-reference", pattern_kind::pan, QEL_DL_GOOD_QUALITY, 0, 0, [](qel_enc_config *) {},
       [](qel_codec_ctx *) {}, grey_golden_reference});
  add({"resilient-partitions", pattern_kind::gradient, QEL_DL_REALTIME, 0, 0,
       [](qel_enc_config *c) { c->resilience_flags = 0x3; },
       [](qel_codec_ctx *e) { control(e, CTRL_SET_TOKEN_PARTITIONS, 3); }});
  add({"temporal-layers", pattern_kind::pan, QEL_DL_REALTIME, 0, 0, [](qel_enc_config *c) {
         c->rate_mode = QEL_RATE_CBR;
         c->temporal_layer_count = 3;
         c->temporal_period = 4;
         const unsigned int pattern[4] = {0, 2, 1, 2};
         for (int k = 0; k < 4; ++k) c->temporal_pattern[k] = pattern[k];
         const unsigned int decimator[3] = {4, 2, 1}, rates[3] = {150, 220, 300};
         for (int k = 0; k < 3; ++k) {
           c->temporal_decimator[k] = decimator[k];
           c->temporal_layer_bitrate[k] = rates[k];
         }
       }});
  add({"two-passes", pattern_kind::pan, QEL_DL_GOOD_QUALITY, 12, 2, [](qel_enc_config *c) {
         c->pass_mode = QEL_PASS_LAST;
         c->lookahead_frames = 8;
       }, [](qel_codec_ctx *e) { control(e, CTRL_SET_AUTO_ALT_REF, 1); }});
  add({"region-and-active-maps", pattern_kind::gradient, QEL_DL_REALTIME, 0, 0,
       [](qel_enc_config *) {}, [](qel_codec_ctx *) {}, [](qel_codec_ctx *e, int i) {
         static unsigned char segments[5 * 6], active[5 * 6];
         for (int k = 0; k < 30; ++k) {
           segments[k] = static_cast<unsigned char>(k % 4);
           active[k] = k % 7 != 3;
         }
         if (i == 2) {
           qel_roi_map roi{};
           roi.segment_map = segments;
           roi.map_rows = 5;
           roi.map_cols = 6;
           const int dq[4] = {0, -8, 10, 20}, dlf[4] = {0, 5, -5, 10};
           for (int k = 0; k < 4; ++k) roi.segment_delta_q[k] = dq[k], roi.segment_delta_lf[k] = dlf[k];
           roi.static_threshold[3] = 500;
           EXPECT_EQ(qel_codec_control_(e, CTRL_SET_ROI_MAP, &roi), QEL_CODEC_OK)
               << qel_codec_error_detail(e);
         }
         if (i == 8 || i == 16) {
           qel_active_map map{i == 8 ? active : nullptr, 5, 6};
           EXPECT_EQ(qel_codec_control_(e, CTRL_SET_ACTIVE_MAP, &map), QEL_CODEC_OK)
               << qel_codec_error_detail(e);
         }
         return 0L;
       }});
  add({"denoised-screen-content", pattern_kind::gradient, QEL_DL_REALTIME, 0, 4,
       [](qel_enc_config *) {}, [](qel_codec_ctx *e) {
         control(e, CTRL_SET_NOISE_SENSITIVITY, 2);
         control(e, CTRL_SET_STATIC_THRESHOLD, 300);
         control(e, CTRL_SET_SCREEN_CONTENT_MODE, 1);
         control(e, CTRL_SET_MAX_INTRA_BITRATE_PCT, 300);
         control(e, CTRL_SET_VP8_GOLDEN_CBR_BOOST_PCT, 50);
       }});
  add({"threads", pattern_kind::pan, QEL_DL_REALTIME, 0, 1,
       [](qel_enc_config *c) { c->thread_count = 3; },
       [](qel_codec_ctx *e) { control(e, CTRL_SET_CPU_USED, -8); }});
  return list;
}

// An alternating active map from picture 4, another from 14, none from 20,
// and a key frame forced at 9.
long active_maps_over_the_clip(qel_codec_ctx *e, int i) {
  static unsigned char active[5 * 6];
  if (i == 4 || i == 14) {
    for (int k = 0; k < 30; ++k) active[k] = i == 4 ? k % 2 : k % 7 != 3;
    qel_active_map map{active, 5, 6};
    EXPECT_EQ(qel_codec_control_(e, CTRL_SET_ACTIVE_MAP, &map), QEL_CODEC_OK) << qel_codec_error_detail(e);
  }
  if (i == 20) {
    qel_active_map map{nullptr, 5, 6};
    EXPECT_EQ(qel_codec_control_(e, CTRL_SET_ACTIVE_MAP, &map), QEL_CODEC_OK);
  }
  return i == 9 ? long(EFLAG_FORCE_KEY) : 0L;
}

std::vector<configuration> vp9_configurations() {
  std::vector<configuration> list;
  const auto add = [&](configuration c) { list.push_back(std::move(c)); };
  add_deadline_configurations(&list, {6, 8, 9});
  add_rate_and_key_frame_configurations(&list);
  add({"two-passes", pattern_kind::pan, QEL_DL_GOOD_QUALITY, 12, 2,
       [](qel_enc_config *c) { c->pass_mode = QEL_PASS_LAST; }});
  // What cadence_layer_compressor sets for one layer.
  add({"one-layer-cadence", pattern_kind::pan, QEL_DL_REALTIME, 0, 1, [](qel_enc_config *c) {
         c->rate_mode = QEL_RATE_CBR;
         c->quantizer_min = 2;
         c->quantizer_max = 52;
         c->undershoot_percent = c->overshoot_percent = 50;
         c->buffer_initial_ms = c->buffer_optimal_ms = 600;
         c->buffer_ms = 1000;
         c->keyframe_min_interval = c->keyframe_max_interval = 3000;
         c->layer_bitrate[0] = c->bitrate_kbps;
       }, [](qel_codec_ctx *e) {
         control(e, CTRL_SET_CPU_USED, 6);
         control(e, CTRL_SET_SVC, 0);
       }, [](qel_codec_ctx *e, int) {
         qel_svc_layer_id id{};
         EXPECT_EQ(qel_codec_control_(e, CTRL_SET_SVC_LAYER_ID, &id), QEL_CODEC_OK);
         return 0L;
       }});
  // Inactive blocks through segmentation, across a key frame (which codes
  // every block) and a changed map, until the map is cleared; with the
  // full search and the fast real-time one.
  for (unsigned long deadline : {QEL_DL_GOOD_QUALITY, QEL_DL_REALTIME})
    add({deadline == QEL_DL_REALTIME ? "active-map-realtime-8" : "active-map", pattern_kind::pan, deadline, 0,
         0, [](qel_enc_config *) {},
         [deadline](qel_codec_ctx *e) { control(e, CTRL_SET_CPU_USED, deadline == QEL_DL_REALTIME ? 8 : 0); },
         active_maps_over_the_clip});
  add({"two-passes-cbr", pattern_kind::pan, QEL_DL_GOOD_QUALITY, 12, 2, [](qel_enc_config *c) {
         c->pass_mode = QEL_PASS_LAST;
         c->rate_mode = QEL_RATE_CBR;
       }});
  add({"two-passes-alt-ref", pattern_kind::pan, QEL_DL_GOOD_QUALITY, 12, 2, [](qel_enc_config *c) {
         c->pass_mode = QEL_PASS_LAST;
         c->lookahead_frames = 8;
       }, [](qel_codec_ctx *e) { control(e, CTRL_SET_AUTO_ALT_REF, 1); }});
  // Lossless frames (Walsh-Hadamard transforms, no loop filter) over noise,
  // with the full search and the fast real-time one.
  for (unsigned long deadline : {QEL_DL_GOOD_QUALITY, QEL_DL_REALTIME})
    add({deadline == QEL_DL_REALTIME ? "lossless-realtime-8" : "lossless", pattern_kind::pan, deadline, 0, 4,
         [](qel_enc_config *) {}, [deadline](qel_codec_ctx *e) {
           control(e, CTRL_SET_LOSSLESS, 1);
           control(e, CTRL_SET_CPU_USED, deadline == QEL_DL_REALTIME ? 8 : 0);
         }});
  // Static blocks skipped without residual, with both searches.
  for (unsigned long deadline : {QEL_DL_GOOD_QUALITY, QEL_DL_REALTIME})
    add({deadline == QEL_DL_REALTIME ? "static-threshold-realtime-8" : "static-threshold", pattern_kind::pan,
         deadline, 0, 2, [](qel_enc_config *) {}, [deadline](qel_codec_ctx *e) {
           control(e, CTRL_SET_STATIC_THRESHOLD, 4000);
           control(e, CTRL_SET_CPU_USED, deadline == QEL_DL_REALTIME ? 8 : 0);
         }});
  add({"denoised", pattern_kind::gradient, QEL_DL_REALTIME, 0, 5, [](qel_enc_config *) {},
       [](qel_codec_ctx *e) {
         control(e, CTRL_SET_VP9_NOISE_SENSITIVITY, 3);
         control(e, CTRL_SET_CPU_USED, 6);
       }});
  // The one layer's quantizer bounds and drop threshold through the layer
  // controls.
  add({"layer-controls", pattern_kind::pan, QEL_DL_REALTIME, 0, 6, [](qel_enc_config *c) {
         c->rate_mode = QEL_RATE_CBR;
         c->bitrate_kbps = 60;
         c->buffer_ms = 500;
         c->buffer_initial_ms = 300;
         c->buffer_optimal_ms = 400;
       }, [](qel_codec_ctx *e) {
         control(e, CTRL_SET_CPU_USED, 7);
         qel_svc_extra_config p{};
         p.layer_quant_min[0] = 10;
         p.layer_quant_max[0] = 50;
         p.scale_num[0] = p.scale_den[0] = kHeight;
         EXPECT_EQ(qel_codec_control_(e, CTRL_SET_SVC_PARAMETERS, &p), QEL_CODEC_OK) << qel_codec_error_detail(e);
         qel_svc_frame_drop drop{};
         drop.drop_thresholds[0] = 60;
         drop.drop_mode = 2;
         drop.max_consecutive_drops = 2;
         EXPECT_EQ(qel_codec_control_(e, CTRL_SET_SVC_FRAME_DROP_LAYER, &drop), QEL_CODEC_OK)
             << qel_codec_error_detail(e);
       }});
  // Cyclic refresh, alone and with an active map.
  add({"cyclic-refresh", pattern_kind::pan, QEL_DL_REALTIME, 0, 1,
       [](qel_enc_config *c) { c->rate_mode = QEL_RATE_CBR; },
       [](qel_codec_ctx *e) {
         control(e, CTRL_SET_AQ_MODE, 3);
         control(e, CTRL_SET_CPU_USED, 8);
       }});
  add({"cyclic-refresh-active-map", pattern_kind::pan, QEL_DL_GOOD_QUALITY, 0, 0, [](qel_enc_config *) {},
       [](qel_codec_ctx *e) { control(e, CTRL_SET_AQ_MODE, 3); }, active_maps_over_the_clip});
  add({"two-passes-sections", pattern_kind::pan, QEL_DL_GOOD_QUALITY, 12, 2, [](qel_enc_config *c) {
         c->pass_mode = QEL_PASS_LAST;
         c->vbr_min_section_percent = 90;
         c->vbr_max_section_percent = 110;
       }});
  // The stream a plain decoder sees when the encoder's golden reference
  // was replaced twice (at once, so with no picture held back).
  add({"given-reference", pattern_kind::pan, QEL_DL_GOOD_QUALITY, 0, 0,
       [](qel_enc_config *c) { c->lookahead_frames = 0; }, [](qel_codec_ctx *) {}, grey_golden_reference});
  return list;
}

// Codes every configuration with the codec and has the conformance runner
// compare libqel6's pictures of each stream with the independent decoder's.
void check_configurations(const codec &k, const std::vector<configuration> &list, const std::string &reference) {
  const std::string dir = qel_test::make_temp_dir("encoder-conformance");
  std::vector<std::string> argv = {"qel_conformance"};
  for (const configuration &t : list) {
    SCOPED_TRACE(t.name);
    const std::string path = encode_to_file(k, t, dir);
    if (!path.empty()) argv.push_back(path);
  }
  ASSERT_EQ(argv.size(), list.size() + 1);
  setenv(reference_decoder_variable, reference.c_str(), 1);
  const qel_test::ProcessResult r = qel_test::run_process(argv);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  const std::string all = std::to_string(list.size());
  EXPECT_NE(r.out.find("conformance: " + all + " files: " + all + " match, 0 differ, 0 failed"),
            std::string::npos)
      << r.out;
}

TEST(Conformance, EncoderStreamsMatchTheIndependentDecoder) {
  std::string reference;
  QEL_FIND_REFERENCE_DECODER_OR_SKIP(&reference);
  check_configurations(vp8, vp8_configurations(), reference);
}

TEST(Conformance, Vp9EncoderStreamsMatchTheIndependentDecoder) {
  std::string reference;
  QEL_FIND_REFERENCE_DECODER_OR_SKIP(&reference);
  check_configurations(vp9, vp9_configurations(), reference);
}

}  // namespace
