// bench_vp9_encoder: the VP9 encoder's quality and speed on a raw clip.
//
//   bench_vp9_encoder --input FILE.yuv --size WxH [--frames N]
//                     [--cq-level N | --kbps N [--cbr 1]] [--rate 30] [--out FILE.ivf]
//                     [--deadline good|realtime|best] [--cpu-used N]
//                     [--threads N] [--tile-columns LOG2] [--row-mt 0|1] [--passes 1|2]
//                     [--lookahead N] [--auto-alt-ref 0|1]
//
// Codes raw 4:2:0 frames of the given size (qel_clipgen's raw output) at
// a deadline (good quality unless told) and speed (CPU_USED, 0 unless
// told), at a fixed quality level or at a bitrate (VBR,
// or CBR with --cbr 1), and prints the bitrate at --rate frames a
// second, the mean luma PSNR of the pictures the library's decoder makes of
// the stream against the input, and frames per second of encoding: by
// process time (all threads' work, so other programs on a shared machine do
// not count) and by wall time (what threads gain). With --passes 2 a first
// pass over the same frames gathers the statistics the coding pass
// allocates its bits by; its time is not counted. The encoder holds
// pictures back for its look-ahead (the default's, or --lookahead), so each
// decoded picture is compared with the source of its packet's time, and
// the encoder is flushed at the end.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/qel_codec.h"
#include "formats/ivf.h"

namespace {

double clock_seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

int usage() {
  std::fprintf(stderr, "usage: bench_vp9_encoder --input FILE.yuv --size WxH [--frames N] "
                       "[--cq-level N | --kbps N [--cbr 1]] [--rate N] [--out FILE.ivf] "
                       "[--deadline good|realtime|best] [--cpu-used N] "
                       "[--threads N] [--tile-columns LOG2] [--row-mt 0|1] [--passes 1|2] "
                       "[--lookahead N] [--auto-alt-ref 0|1]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::string input, out;
  int width = 0, height = 0, frames = 1 << 30, rate = 30;
  unsigned int cq = 10, kbps = 0;
  bool cbr = false;
  unsigned long deadline = QEL_DL_GOOD_QUALITY;
  std::string deadline_name = "good";
  int cpu_used = 0;
  int threads = 1, tile_columns = 0, row_mt = 0, passes = 1;
  int lookahead = -1, auto_alt_ref = -1;  // -1: the encoder's defaults
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--input") input = v;
    else if (a == "--out") out = v;
    else if (a == "--size" && std::sscanf(v.c_str(), "%dx%d", &width, &height) == 2) {}
    else if (a == "--frames") frames = std::atoi(v.c_str());
    else if (a == "--cq-level") cq = static_cast<unsigned int>(std::atoi(v.c_str()));
    else if (a == "--rate") rate = std::atoi(v.c_str());
    else if (a == "--kbps") kbps = static_cast<unsigned int>(std::atoi(v.c_str()));
    else if (a == "--cbr" && v == "1") cbr = true;
    else if (a == "--cpu-used") cpu_used = std::atoi(v.c_str());
    else if (a == "--deadline" && (v == "good" || v == "realtime" || v == "best")) {
      deadline_name = v;
      deadline = v == "good" ? QEL_DL_GOOD_QUALITY : v == "realtime" ? QEL_DL_REALTIME : QEL_DL_BEST_QUALITY;
    }
    else if (a == "--threads") threads = std::atoi(v.c_str());
    else if (a == "--tile-columns") tile_columns = std::atoi(v.c_str());
    else if (a == "--row-mt") row_mt = std::atoi(v.c_str());
    else if (a == "--lookahead") lookahead = std::atoi(v.c_str());
    else if (a == "--auto-alt-ref") auto_alt_ref = std::atoi(v.c_str());
    else if (a == "--passes" && (v == "1" || v == "2")) passes = std::atoi(v.c_str());
    else return usage();
  }
  if (input.empty() || width <= 0 || height <= 0 || rate <= 0) return usage();
  FILE *in = std::fopen(input.c_str(), "rb");
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", input.c_str());
    return 1;
  }
  qel_enc_config config;
  qel_codec_enc_config_default(qel_codec_vp9_cx(), &config, 0);
  config.frame_width = width;
  config.frame_height = height;
  config.time_base = qel_rational{1, rate};
  config.rate_mode = kbps == 0 ? QEL_RATE_Q : cbr ? QEL_RATE_CBR : QEL_RATE_VBR;
  config.bitrate_kbps = kbps;
  config.cq_level = cq;
  config.thread_count = static_cast<unsigned int>(threads > 0 ? threads : 1);
  if (lookahead >= 0) config.lookahead_frames = static_cast<unsigned int>(lookahead);
  qel_image image{};
  qel_img_alloc(&image, QEL_IMG_FMT_I420, width, height, 16);
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  std::vector<uint8_t> raw(static_cast<size_t>(width) * height + 2 * static_cast<size_t>(cw) * ch);
  // The next raw frame into the image; false at the end of the input.
  const auto read_frame = [&] {
    if (std::fread(raw.data(), 1, raw.size(), in) != raw.size()) return false;
    const uint8_t *src = raw.data();
    for (int p = 0; p < 3; ++p) {
      const int w = p ? cw : width, h = p ? ch : height;
      for (int y = 0; y < h; ++y, src += w) std::memcpy(image.plane[p] + y * image.pitch[p], src, w);
    }
    return true;
  };
  std::vector<uint8_t> stats;
  if (passes == 2) {
    qel_enc_config first = config;
    first.pass_mode = QEL_PASS_FIRST;
    qel_codec_ctx pass1{};
    if (qel_codec_enc_init_ver(&pass1, qel_codec_vp9_cx(), &first, 0, QEL_ENCODER_ABI_VERSION) != QEL_CODEC_OK) {
      std::fprintf(stderr, "cannot start the first pass: %s\n", qel_codec_error_detail(&pass1));
      return 1;
    }
    for (int i = 0;; ++i) {
      const bool more = i < frames && read_frame();
      if (qel_codec_encode(&pass1, more ? &image : nullptr, i, 1, 0, deadline) != QEL_CODEC_OK) {
        std::fprintf(stderr, "first pass, frame %d: %s\n", i, qel_codec_error_detail(&pass1));
        return 1;
      }
      const void *iter = nullptr;
      while (const qel_packet *p = qel_codec_get_cx_data(&pass1, &iter)) {
        const uint8_t *b = static_cast<const uint8_t *>(p->buf);
        if (p->kind == QEL_PACKET_STATS) stats.insert(stats.end(), b, b + p->size);
      }
      if (!more) break;
    }
    qel_codec_destroy(&pass1);
    std::rewind(in);
    config.pass_mode = QEL_PASS_LAST;
    config.first_pass_stats = qel_fixed_buf{stats.data(), stats.size()};
  }
  qel_codec_ctx encoder{}, decoder{};
  if (qel_codec_enc_init_ver(&encoder, qel_codec_vp9_cx(), &config, 0, QEL_ENCODER_ABI_VERSION) != QEL_CODEC_OK ||
      qel_codec_dec_init_ver(&decoder, qel_codec_vp9_dx(), nullptr, 0, QEL_DECODER_ABI_VERSION) != QEL_CODEC_OK) {
    std::fprintf(stderr, "cannot start the codecs: %s\n", qel_codec_error_detail(&encoder));
    return 1;
  }
  if (qel_codec_control_(&encoder, CTRL_SET_CPU_USED, cpu_used) != QEL_CODEC_OK) {
    std::fprintf(stderr, "speed %d refused: %s\n", cpu_used, qel_codec_error_detail(&encoder));
    return 1;
  }
  if (qel_codec_control_(&encoder, CTRL_SET_TILE_COLUMNS, tile_columns) != QEL_CODEC_OK ||
      qel_codec_control_(&encoder, CTRL_SET_ROW_MT, row_mt) != QEL_CODEC_OK ||
      (auto_alt_ref >= 0 && qel_codec_control_(&encoder, CTRL_SET_AUTO_ALT_REF, auto_alt_ref) != QEL_CODEC_OK)) {
    std::fprintf(stderr, "cannot set the threads up: %s\n", qel_codec_error_detail(&encoder));
    return 1;
  }
  QelVideoWriter *writer = nullptr;
  if (!out.empty()) {
    video_info info{0x30395056, width, height, {1, rate}};
    writer = open_video_writer(out.c_str(), CONTAINER_IVF, &info);
    if (!writer) return 1;
  }
  // Every source picture by index, for the pictures decoded later.
  // (Only those not shown yet: the packets come in picture order.)
  std::map<int64_t, std::vector<uint8_t>> sources;
  double encode_seconds = 0, wall_seconds = 0, psnr_sum = 0;
  size_t bytes = 0;
  int coded = 0, shown = 0;
  const auto take_packets = [&] {
    bool any = false;
    const void *iter = nullptr;
    while (const qel_packet *p = qel_codec_get_cx_data(&encoder, &iter)) {
      any = true;
      if (p->kind != QEL_PACKET_FRAME) continue;
      bytes += p->size;
      if (writer) write_video_frame(writer, p->buf, p->size, p->pts);
      qel_codec_decode(&decoder, static_cast<const uint8_t *>(p->buf), static_cast<unsigned int>(p->size), nullptr, 0);
      const void *diter = nullptr;
      while (const qel_image *d = qel_codec_get_frame(&decoder, &diter)) {
        const auto found = sources.find(p->pts);
        if (found == sources.end()) continue;
        const uint8_t *source = found->second.data();
        double sse = 0;
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x) {
            const double e = d->plane[0][y * d->pitch[0] + x] - source[y * width + x];
            sse += e * e;
          }
        psnr_sum += sse > 0 ? 10 * std::log10(255.0 * 255.0 * width * height / sse) : 100;
        ++shown;
        sources.erase(sources.begin(), std::next(found));
      }
    }
    return any;
  };
  // One encode call (a null image flushes), timed.
  const auto encode = [&](const qel_image *picture, int64_t pts) {
    const double t0 = clock_seconds(CLOCK_PROCESS_CPUTIME_ID), w0 = clock_seconds(CLOCK_MONOTONIC);
    const qel_codec_err_t status = qel_codec_encode(&encoder, picture, pts, 1, 0, deadline);
    encode_seconds += clock_seconds(CLOCK_PROCESS_CPUTIME_ID) - t0;
    wall_seconds += clock_seconds(CLOCK_MONOTONIC) - w0;
    if (status != QEL_CODEC_OK)
      std::fprintf(stderr, "frame %lld: %s\n", static_cast<long long>(pts), qel_codec_error_detail(&encoder));
    return status == QEL_CODEC_OK;
  };
  while (coded < frames && read_frame()) {
    sources.emplace(coded, raw);
    if (!encode(&image, coded)) return 1;
    take_packets();
    ++coded;
  }
  do {
    if (!encode(nullptr, coded)) return 1;
  } while (take_packets());
  std::fclose(in);
  close_video_writer(writer);
  qel_img_free(&image);
  qel_codec_destroy(&encoder);
  qel_codec_destroy(&decoder);
  if (coded == 0) return 1;
  std::string how = kbps ? std::to_string(kbps) + (cbr ? " kbit/s CBR" : " kbit/s VBR")
                          : "cq-level " + std::to_string(cq);
  if (passes == 2) how += ", two passes";
  std::printf("%dx%d, %d frames, %s, %s speed %d, %d threads, tile columns %d, row-mt %d: %.1f kbit/s, "
              "PSNR-Y %.2f dB, %.1f frames/s (process), %.1f frames/s (wall)\n",
              width, height, coded, how.c_str(), deadline_name.c_str(), cpu_used, threads, tile_columns,
              row_mt, bytes * 8.0 * rate / coded / 1000.0, psnr_sum / std::max(shown, 1), coded / encode_seconds,
              coded / wall_seconds);
  return 0;
}
