// bench_vp8_decoder: decoding speed of the VP8 decoder on one core.
//
// Without arguments: a 1280x720 pan over natural-looking texture (4 samples
// a frame, slight noise), 300 frames at 30 frames/s coded by the library's
// VP8 encoder at 2500 kbit/s (real-time deadline). The stream is made once
// and kept next to the program (pan_1280x720_2500k.ivf); later runs reuse
// it. It is decoded several times; only the decode calls and the picture
// drain are timed. Prints frames per second (best and median run) against
// the target of 300.
//
//   bench_vp8_decoder [--in FILE.ivf] [--runs N] [--post-processing FLAGS:LEVEL]
//   (--in decodes a given VP8 IVF file instead; --post-processing times the
//   decoder with post-processing on, e.g. 11:4 as the smoothing program.)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/qel_codec.h"
#include "formats/ivf.h"
#include "tools/clipgen/clip_patterns.h"

namespace {

constexpr int bench_width = 1280, bench_height = 720, bench_frames = 300;
constexpr unsigned int bench_kbps = 2500;
constexpr double target_fps = 300;

struct stream {
  std::vector<std::vector<uint8_t>> frames;
  int width = 0, height = 0;
};

bool read_stream(const std::string &path, stream *s) {
  QelVideoReader *reader = open_video_reader(path.c_str());
  if (!reader) return false;
  const video_info *info = video_reader_info(reader);
  s->width = info->frame_width;
  s->height = info->frame_height;
  while (read_video_frame(reader)) {
    size_t size = 0;
    const unsigned char *data = video_frame_data(reader, &size);
    s->frames.emplace_back(data, data + size);
  }
  close_video_reader(reader);
  return !s->frames.empty();
}

// Codes the benchmark clip into an IVF file at `path`.
bool make_stream(const std::string &path) {
  qel_clipgen::clip_settings clip;
  clip.width = bench_width;
  clip.height = bench_height;
  clip.pattern = qel_clipgen::pattern_kind::pan;
  clip.motion = 4;
  clip.noise = 2;
  clip.seed = 7;
  const int cw = (bench_width + 1) / 2, ch = (bench_height + 1) / 2;
  qel_image image;
  if (!qel_img_alloc(&image, QEL_IMG_FMT_I420, bench_width, bench_height, 32)) return false;
  qel_enc_config config;
  qel_codec_enc_config_default(qel_codec_vp8_cx(), &config, 0);
  config.frame_width = bench_width;
  config.frame_height = bench_height;
  config.time_base = {1, 30};
  config.bitrate_kbps = bench_kbps;
  config.rate_mode = QEL_RATE_VBR;
  qel_codec_ctx encoder{};
  if (qel_codec_enc_init_ver(&encoder, qel_codec_vp8_cx(), &config, 0, QEL_ENCODER_ABI_VERSION)) {
    fprintf(stderr, "cannot set up the encoder: %s\n", qel_codec_error_detail(&encoder));
    qel_img_free(&image);
    return false;
  }
  const std::string partial = path + ".partial";
  video_info info{0x30385056, bench_width, bench_height, {1, 30}};
  QelVideoWriter *writer = open_video_writer(partial.c_str(), CONTAINER_IVF, &info);
  if (!writer) {
    qel_codec_destroy(&encoder);
    qel_img_free(&image);
    return false;
  }
  bool ok = true;
  for (int i = 0; ok && i < bench_frames + 64; ++i) {
    const bool flushing = i >= bench_frames;
    if (!flushing) {
      qel_clipgen::plane_view<uint8_t> y{image.plane[0], bench_width, bench_height, image.pitch[0]};
      qel_clipgen::plane_view<uint8_t> u{image.plane[1], cw, ch, image.pitch[1]};
      qel_clipgen::plane_view<uint8_t> v{image.plane[2], cw, ch, image.pitch[2]};
      qel_clipgen::fill_frame_420(clip, i, y, u, v);
      if (i % 50 == 0) fprintf(stderr, "  coding frame %d of %d\n", i, bench_frames);
    }
    if (qel_codec_encode(&encoder, flushing ? nullptr : &image, i, 1, 0, QEL_DL_REALTIME) !=
        QEL_CODEC_OK) {
      fprintf(stderr, "encoding frame %d failed: %s\n", i, qel_codec_error_detail(&encoder));
      ok = false;
      break;
    }
    bool any = false;
    const void *iter = nullptr;
    while (const qel_packet *packet = qel_codec_get_cx_data(&encoder, &iter)) {
      if (packet->kind != QEL_PACKET_FRAME) continue;
      any = true;
      ok = ok && write_video_frame(writer, packet->buf, packet->size, packet->pts);
    }
    if (flushing && !any) break;
  }
  close_video_writer(writer);
  qel_codec_destroy(&encoder);
  qel_img_free(&image);
  ok = ok && std::rename(partial.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(partial.c_str());
  return ok;
}

// Seconds spent in the decoder for the whole stream, or a negative value
// when a frame fails.
double decode_once(const stream &s, int pp_flags, int pp_level, int *pictures) {
  qel_codec_ctx decoder{};
  if (qel_codec_dec_init_ver(&decoder, qel_codec_vp8_dx(), nullptr,
                             pp_flags ? QEL_CODEC_USE_POSTPROC : 0, QEL_DECODER_ABI_VERSION))
    return -1;
  if (pp_flags) {
    qel_post_processing_config pp = {pp_flags, pp_level, 0};
    if (qel_codec_control_(&decoder, CTRL_SET_POST_PROCESSING, &pp) != QEL_CODEC_OK) {
      fprintf(stderr, "post-processing refused: %s\n", qel_codec_error_detail(&decoder));
      qel_codec_destroy(&decoder);
      return -1;
    }
  }
  double seconds = 0;
  *pictures = 0;
  volatile uint8_t sink = 0;
  for (size_t i = 0; i < s.frames.size(); ++i) {
    const auto start = std::chrono::steady_clock::now();
    const qel_codec_err_t status =
        qel_codec_decode(&decoder, s.frames[i].data(),
                         static_cast<unsigned int>(s.frames[i].size()), nullptr, 0);
    const void *iter = nullptr;
    while (qel_image *img = qel_codec_get_frame(&decoder, &iter)) {
      ++*pictures;
      sink = sink + img->plane[0][0];
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != QEL_CODEC_OK) {
      fprintf(stderr, "frame %zu failed: %s\n", i, qel_codec_error_detail(&decoder));
      qel_codec_destroy(&decoder);
      return -1;
    }
  }
  qel_codec_destroy(&decoder);
  return seconds;
}

std::string directory_of(const char *program) {
  const std::string p(program);
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

}  // namespace

int main(int argc, char **argv) {
  std::string in;
  int runs = 5, pp_flags = 0, pp_level = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--in" && i + 1 < argc) {
      in = argv[++i];
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, atoi(argv[++i]));
    } else if (a == "--post-processing" && i + 1 < argc &&
               sscanf(argv[++i], "%d:%d", &pp_flags, &pp_level) == 2) {
    } else {
      fprintf(stderr,
              "Usage: %s [--in FILE.ivf] [--runs N] [--post-processing FLAGS:LEVEL]\n", argv[0]);
      return 1;
    }
  }
  if (in.empty()) {
    in = directory_of(argv[0]) + "/pan_1280x720_2500k.ivf";
    if (FILE *f = fopen(in.c_str(), "rb")) {
      fclose(f);
    } else {
      fprintf(stderr, "Coding the benchmark stream into %s (once)\n", in.c_str());
      if (!make_stream(in)) {
        fprintf(stderr, "could not make the benchmark stream\n");
        return 1;
      }
    }
  }
  stream s;
  if (!read_stream(in, &s)) {
    fprintf(stderr, "cannot read %s\n", in.c_str());
    return 1;
  }
  size_t bytes = 0;
  for (const auto &f : s.frames) bytes += f.size();

  std::vector<double> fps;
  int pictures = 0;
  for (int r = 0; r < runs; ++r) {
    const double seconds = decode_once(s, pp_flags, pp_level, &pictures);
    if (seconds <= 0) return 1;
    fps.push_back(s.frames.size() / seconds);
  }
  std::sort(fps.begin(), fps.end());
  const double best = fps.back(), median = fps[fps.size() / 2];
  printf("VP8 decoder, %dx%d, %zu frames (%d pictures), %.0f kbit/s at 30 frames/s%s:\n", s.width,
         s.height, s.frames.size(), pictures, bytes * 8.0 * 30 / s.frames.size() / 1000,
         pp_flags ? ", post-processing on" : "");
  printf("  %.1f frames/s (best of %d runs), median %.1f; target %.0f: %s\n", best, runs, median,
         target_fps, best >= target_fps ? "met" : "NOT met");
  return 0;
}
