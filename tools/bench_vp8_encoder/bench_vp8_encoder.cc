// bench_vp8_encoder: the VP8 encoder's quality and speed on generated clips.
//
// Without arguments: a 352x288 pan over natural-looking texture (4 samples
// a frame, slight zoom and noise) at 30 frames/s and 200 kbit/s, coded at
// the good-quality and real-time deadlines; prints the bitrate reached, the
// mean PSNR of what the library's decoder makes of the stream, and frames
// per second of encoding: per second of wall time, and per second of the
// processor time the process used (all its threads), which on a shared
// machine leaves out the time other programs held the processor.
//
// Then the 640x480 pan of the clip generator's defaults (qel_clipgen --pattern
// pan --width 640 --height 480: 4 samples a frame, no added noise) at 500
// kbit/s, at good quality with speeds 0 and 4 and in real time with speeds
// -6 and -12: bitrate, PSNR and SSIM (the quality tool's measures) and
// frames per second, on one thread and on four.
//
// Then the rate-control figures: CBR at 200, 500 and 1000 kbit/s over 300
// frames of the pan (the bitrate reached against the target), and one pass
// against two passes at the same bitrate on a clip whose complexity
// changes (a noisy pan, then a slow gradient), with and without
// look-ahead and alternate references.
//
// With arguments, one run:
//   bench_vp8_encoder [--size WxH] [--frames N] [--kbps N] [--cbr] [--deadline good|realtime|best]
//                     [--cpu-used N] [--pattern pan|gradient|noise|flat|photo|changing|calm-first]
//                     [--image FILE.ppm] [--noise N] [--min-q N]
//                     [--motion N] [--two-pass] [--bias PERCENT] [--lookahead N] [--auto-alt-ref]
//                     [--scene-cut N] [--drop PERCENT] [--rate-mode 0..3] [--cq-level N]
//                     [--seed N] [--threads N] [--out FILE.ivf]
//                     [--input FILE.yuv] [--speed-only]
// ("changing" is the noisy-pan-then-gradient clip, "calm-first" the same
// halves the other way round; "photo" pans over the binary PPM picture of
// --image; --min-q sets quantizer_min.) --input codes raw 4:2:0 frames of
// --size from a file (qel_clipgen's raw output; --frames of them at most)
// instead of a generated clip. --speed-only neither decodes nor measures
// the stream, so that the whole process can be timed from outside against
// another encoder; it then reads --input a frame at a time as it codes it,
// as another encoder reads its input.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/qel_codec.h"
#include "formats/ivf.h"
#include "quality/ssim_psnr.h"
#include "tools/clipgen/clip_patterns.h"

namespace {

// Processor time the process has used: on a shared machine it leaves out
// the time other programs held the processor.
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct run_options {
  int width = 352, height = 288;
  int frames = 150;
  unsigned int kbps = 200;
  bool cbr = false;
  unsigned long deadline = QEL_DL_GOOD_QUALITY;
  int cpu_used = 0;
  qel_clipgen::pattern_kind pattern = qel_clipgen::pattern_kind::pan;
  bool changing = false;  // a noisy pan for the first half, a slow gradient after
  bool calm_first = false;  // ... or the gradient first
  int noise = 2;
  std::string image;  // the photo pattern's picture
  int min_q = -1;     // quantizer_min; -1: the default
  int motion = 4;
  bool two_pass = false;
  unsigned int lookahead = 0;
  bool auto_alt_ref = false;
  int bias = -1;  // VBR bias percent; -1: the default
  int scene_cut = 0;
  unsigned int drop_threshold = 0;
  int rate_mode = -1;  // --rate-mode 0..3 overrides --cbr
  int cq_level = 10;
  uint64_t seed = 7;
  unsigned int threads = 1;
  std::string out;
  std::string input;  // raw 4:2:0 frames instead of a generated clip
  bool speed_only = false;
};

struct run_result {
  double encode_seconds = 0;
  double encode_cpu_seconds = 0;  // processor time of the whole process (all threads)
  double kbps = 0;
  double psnr_y = 0, psnr_all = 0;
  double ssim_y = 0, ssim_all = 0;  // as frame_likeness weighs them
  int key_frames = 0;
  int hidden_frames = 0;
  int dropped = 0;
  int frames = 0;  // coded
  bool ok = false;
};

// Reads up to frames->size() raw frames of frame_bytes each; *frames is
// set to the count read (at least one, else false).
bool read_clip(const std::string &path, size_t frame_bytes,
               std::vector<std::vector<uint8_t>> *sources, int *frames) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) {
    fprintf(stderr, "cannot open %s\n", path.c_str());
    return false;
  }
  int n = 0;
  for (auto &s : *sources) {
    s.resize(frame_bytes);
    if (fread(s.data(), 1, frame_bytes, f) != frame_bytes) break;
    ++n;
  }
  fclose(f);
  sources->resize(n);
  *frames = n;
  if (n == 0) fprintf(stderr, "%s holds no whole frame of %zu bytes\n", path.c_str(), frame_bytes);
  return n > 0;
}

double psnr_of(double sse, double samples) {
  return sse <= 0 ? 100.0 : std::min(100.0, 10.0 * std::log10(samples * 65025.0 / sse));
}

run_result run(const run_options &o) {
  run_result r;
  qel_clipgen::clip_settings clip;
  clip.width = o.width;
  clip.height = o.height;
  clip.pattern = o.pattern;
  clip.motion = o.motion;
  clip.noise = o.noise;
  clip.seed = o.seed;
  qel_clipgen::photo_source photo;
  if (!o.image.empty()) {
    std::string error;
    if (!qel_clipgen::read_photo_file(o.image, photo, error)) {
      fprintf(stderr, "%s: %s\n", o.image.c_str(), error.c_str());
      return r;
    }
    clip.photo = &photo;
  }
  clip.scene_cut = o.scene_cut;
  const int cw = (o.width + 1) / 2, ch = (o.height + 1) / 2;
  const size_t frame_bytes = static_cast<size_t>(o.width) * o.height + 2 * static_cast<size_t>(cw) * ch;
  // Every source frame is kept to measure the decoded pictures against;
  // but timed alone (--speed-only, one pass), a raw input is read a frame
  // at a time as it is coded, as another encoder reads its input, so that
  // the process's time holds no loading of the whole clip up front.
  const bool stream_input = o.speed_only && !o.two_pass && !o.input.empty();
  std::vector<std::vector<uint8_t>> sources(stream_input ? 0 : o.frames);
  int frames = o.frames;
  if (!o.input.empty() && !stream_input && !read_clip(o.input, frame_bytes, &sources, &frames)) return r;
  std::unique_ptr<FILE, int (*)(FILE *)> input(stream_input ? fopen(o.input.c_str(), "rb") : nullptr, fclose);
  if (stream_input && !input) {
    fprintf(stderr, "cannot open %s\n", o.input.c_str());
    return r;
  }
  std::vector<uint8_t> streamed(stream_input ? frame_bytes : 0);
  qel_image image;
  if (!qel_img_alloc(&image, QEL_IMG_FMT_I420, o.width, o.height, 32)) return r;
  for (int i = 0; o.input.empty() && i < o.frames; ++i) {
    qel_clipgen::plane_view<uint8_t> y{image.plane[0], o.width, o.height, image.pitch[0]};
    qel_clipgen::plane_view<uint8_t> u{image.plane[1], cw, ch, image.pitch[1]};
    qel_clipgen::plane_view<uint8_t> v{image.plane[2], cw, ch, image.pitch[2]};
    const bool first_half = i < o.frames / 2;
    if (o.changing && first_half != o.calm_first) {
      qel_clipgen::clip_settings busy = clip;
      busy.pattern = qel_clipgen::pattern_kind::pan;
      busy.noise = 6;
      busy.motion = 6;
      qel_clipgen::fill_frame_420(busy, first_half ? i : i - o.frames / 2, y, u, v);
    } else if (o.changing) {
      qel_clipgen::clip_settings calm = clip;
      calm.pattern = qel_clipgen::pattern_kind::gradient;
      calm.noise = 0;
      calm.motion = 1;
      qel_clipgen::fill_frame_420(calm, first_half ? i : i - o.frames / 2, y, u, v);
    } else {
      qel_clipgen::fill_frame_420(clip, i, y, u, v);
    }
    auto &s = sources[i];
    s.resize(frame_bytes);
    uint8_t *p = s.data();
    for (int row = 0; row < o.height; ++row, p += o.width)
      std::memcpy(p, image.plane[0] + row * image.pitch[0], o.width);
    for (int plane = 1; plane < 3; ++plane)
      for (int row = 0; row < ch; ++row, p += cw)
        std::memcpy(p, image.plane[plane] + row * image.pitch[plane], cw);
  }

  // Frame i into the image; false when a streamed input has no more.
  // A streamed frame goes straight into the image when the image's planes
  // lie one after the other without padding, as the file's do (the input
  // unbuffered, so the whole frame is one read into the image).
  const bool read_into_image =
      stream_input && image.pitch[0] == o.width && image.pitch[1] == cw && image.pitch[2] == cw &&
      image.plane[1] == image.plane[0] + static_cast<size_t>(o.width) * o.height &&
      image.plane[2] == image.plane[1] + static_cast<size_t>(cw) * ch;
  if (read_into_image) setvbuf(input.get(), nullptr, _IONBF, 0);
  const auto load = [&](int i) {
    if (stream_input) {
      uint8_t *into = read_into_image ? image.plane[0] : streamed.data();
      if (fread(into, 1, frame_bytes, input.get()) != frame_bytes) return false;
      if (read_into_image) return true;
    }
    const uint8_t *p = stream_input ? streamed.data() : sources[i].data();
    for (int row = 0; row < o.height; ++row, p += o.width)
      std::memcpy(image.plane[0] + row * image.pitch[0], p, o.width);
    for (int plane = 1; plane < 3; ++plane)
      for (int row = 0; row < ch; ++row, p += cw)
        std::memcpy(image.plane[plane] + row * image.pitch[plane], p, cw);
    return true;
  };
  qel_enc_config config;
  qel_codec_enc_config_default(qel_codec_vp8_cx(), &config, 0);
  config.frame_width = o.width;
  config.frame_height = o.height;
  config.time_base = {1, 30};
  config.bitrate_kbps = o.kbps;
  config.rate_mode = o.cbr ? QEL_RATE_CBR : QEL_RATE_VBR;
  if (o.cbr) {
    config.buffer_ms = 1000;
    config.buffer_initial_ms = 600;
    config.buffer_optimal_ms = 600;
  }
  config.lookahead_frames = o.lookahead;
  config.thread_count = o.threads;
  config.drop_threshold = o.drop_threshold;
  if (o.rate_mode >= 0) config.rate_mode = o.rate_mode;
  if (o.min_q >= 0) config.quantizer_min = static_cast<unsigned int>(o.min_q);
  config.cq_level = static_cast<unsigned int>(o.cq_level);
  if (o.bias >= 0) config.vbr_bias_percent = static_cast<unsigned int>(o.bias);
  // The first of two passes: statistics only.
  std::vector<uint8_t> stats;
  if (o.two_pass) {
    qel_enc_config first = config;
    first.pass_mode = QEL_PASS_FIRST;
    qel_codec_ctx pass1{};
    if (qel_codec_enc_init_ver(&pass1, qel_codec_vp8_cx(), &first, 0, QEL_ENCODER_ABI_VERSION)) {
      fprintf(stderr, "cannot set up the first pass: %s\n", qel_codec_error_detail(&pass1));
      return r;
    }
    for (int i = 0; i <= frames; ++i) {
      if (i < frames) load(i);
      qel_codec_encode(&pass1, i < frames ? &image : nullptr, i, 1, 0, o.deadline);
      const void *iter = nullptr;
      while (const qel_packet *p = qel_codec_get_cx_data(&pass1, &iter))
        if (p->kind == QEL_PACKET_STATS)
          stats.insert(stats.end(), static_cast<const uint8_t *>(p->buf),
                       static_cast<const uint8_t *>(p->buf) + p->size);
    }
    qel_codec_destroy(&pass1);
    config.pass_mode = QEL_PASS_LAST;
    config.first_pass_stats = qel_fixed_buf{stats.data(), stats.size()};
  }
  qel_codec_ctx encoder{}, decoder{};
  if (qel_codec_enc_init_ver(&encoder, qel_codec_vp8_cx(), &config, 0, QEL_ENCODER_ABI_VERSION) ||
      qel_codec_dec_init_ver(&decoder, qel_codec_vp8_dx(), nullptr, 0, QEL_DECODER_ABI_VERSION)) {
    fprintf(stderr, "cannot set up the codecs: %s\n", qel_codec_error_detail(&encoder));
    return r;
  }
  if (o.cpu_used) qel_codec_control_(&encoder, CTRL_SET_CPU_USED, o.cpu_used);
  if (o.auto_alt_ref) qel_codec_control_(&encoder, CTRL_SET_AUTO_ALT_REF, 1);
  QelVideoWriter *writer = nullptr;
  if (!o.out.empty()) {
    video_info info{0x30385056, o.width, o.height, {1, 30}};
    writer = open_video_writer(o.out.c_str(), CONTAINER_IVF, &info);
  }

  size_t bytes = 0;
  double psnr_y_sum = 0, psnr_all_sum = 0, ssim_y_sum = 0, ssim_all_sum = 0;
  int shown = 0;
  for (int i = 0; i < frames + 64; ++i) {
    // The picture again from the kept copy, so that generating it is not timed.
    if (i < frames && !load(i)) frames = i;
    const bool flushing = i >= frames;
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_seconds();
    if (qel_codec_encode(&encoder, flushing ? nullptr : &image, i, 1, 0, o.deadline) !=
        QEL_CODEC_OK) {
      fprintf(stderr, "encoding frame %d failed: %s\n", i, qel_codec_error_detail(&encoder));
      return r;
    }
    std::vector<qel_packet> packets;
    std::vector<std::vector<uint8_t>> data;
    const void *iter = nullptr;
    while (const qel_packet *packet = qel_codec_get_cx_data(&encoder, &iter)) {
      if (packet->kind != QEL_PACKET_FRAME) continue;
      packets.push_back(*packet);
      data.emplace_back(static_cast<const uint8_t *>(packet->buf),
                        static_cast<const uint8_t *>(packet->buf) + packet->size);
    }
    r.encode_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.encode_cpu_seconds += process_cpu_seconds() - cpu_start;
    if (flushing && packets.empty()) break;
    for (size_t k = 0; k < packets.size(); ++k) {
      const qel_packet &packet = packets[k];
      bytes += packet.size;
      r.key_frames += packet.flags & QEL_FRAME_IS_KEY;
      r.hidden_frames += (packet.flags & QEL_FRAME_IS_HIDDEN) ? 1 : 0;
      if (writer) write_video_frame(writer, data[k].data(), packet.size, packet.pts);
      if (o.speed_only) continue;
      if (qel_codec_decode(&decoder, data[k].data(), static_cast<unsigned int>(packet.size),
                           nullptr, 0) != QEL_CODEC_OK) {
        fprintf(stderr, "decoding frame %d failed: %s\n", i, qel_codec_error_detail(&decoder));
        return r;
      }
      const void *diter = nullptr;
      const qel_image *d = qel_codec_get_frame(&decoder, &diter);
      if (!d) continue;
      if (packet.pts < 0 || packet.pts >= frames) return r;
      double frame_y = 0, frame_all = 0;
      const uint8_t *s = sources[packet.pts].data();
      for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? cw : o.width, h = plane ? ch : o.height;
        for (int row = 0; row < h; ++row, s += w) {
          const uint8_t *q = d->plane[plane] + row * d->pitch[plane];
          for (int x = 0; x < w; ++x) {
            const double e = double(s[x]) - q[x];
            frame_all += e * e;
            if (plane == 0) frame_y += e * e;
          }
        }
      }
      const double luma = double(o.width) * o.height, all = luma + 2.0 * cw * ch;
      psnr_y_sum += psnr_of(frame_y, luma);
      psnr_all_sum += psnr_of(frame_all, all);
      const uint8_t *src = sources[packet.pts].data();
      double ssim[3];
      for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? cw : o.width, h = plane ? ch : o.height;
        ssim[plane] = plane_ssim(src, w, d->plane[plane], d->pitch[plane], w, h);
        src += static_cast<size_t>(w) * h;
      }
      ssim_y_sum += ssim[0];
      ssim_all_sum += frame_ssim(ssim[0], ssim[1], ssim[2]);
      ++shown;
    }
  }
  close_video_writer(writer);
  qel_codec_destroy(&encoder);
  qel_codec_destroy(&decoder);
  qel_img_free(&image);
  if (frames == 0) {
    fprintf(stderr, "%s holds no whole frame of %zu bytes\n", o.input.c_str(), frame_bytes);
    return r;
  }
  r.frames = frames;
  r.kbps = bytes * 8.0 * 30.0 / frames / 1000.0;
  // Dropped pictures are not measured.
  r.psnr_y = psnr_y_sum / std::max(shown, 1);
  r.psnr_all = psnr_all_sum / std::max(shown, 1);
  r.ssim_y = ssim_y_sum / std::max(shown, 1);
  r.ssim_all = ssim_all_sum / std::max(shown, 1);
  r.dropped = o.speed_only ? 0 : frames - shown;
  r.ok = o.speed_only ? bytes > 0 : shown > 0;
  return r;
}

const char *deadline_name(unsigned long d) {
  return d == QEL_DL_REALTIME ? "realtime" : d == QEL_DL_BEST_QUALITY ? "best" : "good";
}

void report(const char *label, const run_options &o, const run_result &r) {
  if (!r.ok) {
    printf("%-34s FAILED\n", label);
    return;
  }
  printf("%-34s %dx%d %3d frames %s%s %4u kbit/s %s cpu %3d: %7.1f kbit/s (%+.1f%%)  PSNR Y %.2f dB"
         "  all %.2f dB  SSIM Y %.4f all %.4f  %6.1f frames/s (%u thread%s; %.1f per processor "
         "second)  %d key  %d hidden  "
         "%d dropped\n",
         label, o.width, o.height, r.frames, o.cbr ? "CBR" : "VBR", o.two_pass ? " 2-pass" : "",
         o.kbps, deadline_name(o.deadline), o.cpu_used, r.kbps, 100.0 * (r.kbps / o.kbps - 1.0),
         r.psnr_y, r.psnr_all, r.ssim_y, r.ssim_all, r.frames / r.encode_seconds, o.threads,
         o.threads == 1 ? "" : "s", r.frames / r.encode_cpu_seconds, r.key_frames, r.hidden_frames, r.dropped);
}

bool parse(int argc, char **argv, run_options *o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--speed-only") {
      o->speed_only = true;
      continue;
    }
    if (a == "--cbr" || a == "--two-pass" || a == "--auto-alt-ref") {
      (a == "--cbr" ? o->cbr : a == "--two-pass" ? o->two_pass : o->auto_alt_ref) = true;
      continue;
    }
    if (!v) return false;
    ++i;
    if (a == "--size") {
      if (sscanf(v, "%dx%d", &o->width, &o->height) != 2) return false;
    } else if (a == "--frames") {
      o->frames = atoi(v);
    } else if (a == "--kbps") {
      o->kbps = static_cast<unsigned int>(atoi(v));
    } else if (a == "--deadline") {
      const std::string d = v;
      o->deadline = d == "realtime" ? QEL_DL_REALTIME : d == "best" ? QEL_DL_BEST_QUALITY
                                                                      : QEL_DL_GOOD_QUALITY;
    } else if (a == "--cpu-used") {
      o->cpu_used = atoi(v);
    } else if (a == "--pattern") {
      o->changing = std::string(v) == "changing" || std::string(v) == "calm-first";
      o->calm_first = std::string(v) == "calm-first";
      if (!o->changing && !qel_clipgen::pattern_from_name(v, o->pattern)) return false;
    } else if (a == "--scene-cut") {
      o->scene_cut = atoi(v);
    } else if (a == "--drop") {
      o->drop_threshold = static_cast<unsigned int>(atoi(v));
    } else if (a == "--rate-mode") {
      o->rate_mode = atoi(v);
    } else if (a == "--cq-level") {
      o->cq_level = atoi(v);
    } else if (a == "--bias") {
      o->bias = atoi(v);
    } else if (a == "--lookahead") {
      o->lookahead = static_cast<unsigned int>(atoi(v));
    } else if (a == "--image") {
      o->image = v;
    } else if (a == "--min-q") {
      o->min_q = atoi(v);
    } else if (a == "--noise") {
      o->noise = atoi(v);
    } else if (a == "--motion") {
      o->motion = atoi(v);
    } else if (a == "--seed") {
      o->seed = strtoull(v, nullptr, 10);
    } else if (a == "--threads") {
      o->threads = static_cast<unsigned int>(atoi(v));
    } else if (a == "--out") {
      o->out = v;
    } else if (a == "--input") {
      o->input = v;
    } else {
      return false;
    }
  }
  if ((o->pattern == qel_clipgen::pattern_kind::photo) != !o->image.empty()) return false;
  return o->width > 0 && o->height > 0 && o->frames > 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1) {
    run_options o;
    if (!parse(argc, argv, &o)) {
      fprintf(stderr, "usage: see the comment at the top of bench_vp8_encoder.cc\n");
      return 2;
    }
    const run_result r = run(o);
    report("run", o, r);
    return r.ok ? 0 : 1;
  }
  run_options good;
  report("pan 352x288 200k good", good, run(good));
  run_options cbr = good;
  cbr.cbr = true;
  report("pan 352x288 200k good CBR", cbr, run(cbr));
  run_options rt = good;
  rt.deadline = QEL_DL_REALTIME;
  report("pan 352x288 200k realtime", rt, run(rt));
  run_options rt8 = rt;
  rt8.cpu_used = 8;
  report("pan 352x288 200k realtime cpu 8", rt8, run(rt8));

  run_options vga;
  vga.width = 640;
  vga.height = 480;
  vga.kbps = 500;
  vga.seed = 1;
  vga.noise = 0;
  const struct {
    unsigned long deadline;
    int cpu_used;
  } speeds[] = {{QEL_DL_GOOD_QUALITY, 0}, {QEL_DL_GOOD_QUALITY, 4}, {QEL_DL_REALTIME, -6},
                {QEL_DL_REALTIME, -12}};
  for (unsigned int threads : {1u, 4u})
    for (const auto &s : speeds) {
      run_options o = vga;
      o.deadline = s.deadline;
      o.cpu_used = s.cpu_used;
      o.threads = threads;
      const std::string label = std::string("pan 640x480 500k ") + deadline_name(s.deadline) +
                                " cpu " + std::to_string(s.cpu_used);
      report(label.c_str(), o, run(o));
    }

  for (unsigned int kbps : {200u, 500u, 1000u}) {
    run_options c = good;
    c.frames = 300;
    c.cbr = true;
    c.kbps = kbps;
    const std::string label = "CBR target " + std::to_string(kbps) + "k, 300 frames";
    report(label.c_str(), c, run(c));
  }

  run_options one = good;
  one.changing = true;
  one.frames = 200;
  one.kbps = 400;
  report("changing clip one pass", one, run(one));
  run_options two = one;
  two.two_pass = true;
  report("changing clip two passes", two, run(two));
  run_options ahead = one;
  ahead.lookahead = 16;
  ahead.auto_alt_ref = true;
  report("changing clip one pass alt-ref", ahead, run(ahead));
  run_options both = two;
  both.lookahead = 16;
  both.auto_alt_ref = true;
  report("changing clip two passes alt-ref", both, run(both));
  return 0;
}
