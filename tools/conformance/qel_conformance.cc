// qel_conformance: decodes IVF files with libqel6 and with an independent
// decoder (an FFmpeg binary: QEL_REFERENCE_DECODER, else ffmpeg on PATH)
// and compares the MD5 of every picture each releases, in order.
//
// Exit status: 0 every file matched, 1 some file differed or failed to
// decode, 2 bad usage or a decoder that cannot be used at all.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/codec_registry.h"
#include "common/qel_codec.h"
#include "formats/ivf.h"
#include "tools/conformance/frame_digests.h"
#include "tools/conformance/reference_decoder.h"
#include "tools/conformance/vp9_packets.h"

namespace {

const char *program = "qel_conformance";

void usage() {
  fprintf(stderr,
          "Usage: %s [--ours-only] [--threads N] FILE.ivf...\n"
          "  Decodes each file with libqel6 and with the independent decoder\n"
          "  (%s, else ffmpeg on PATH) and compares the MD5 of every picture.\n"
          "  --ours-only  print libqel6's per-picture MD5s and compare nothing\n"
          "  --threads N  libqel6 decodes on N threads (default 1)\n",
          program, reference_decoder_variable);
  exit(2);
}

enum class our_outcome { decoded, frame_failed, unusable };

struct our_result {
  our_outcome outcome = our_outcome::decoded;
  std::vector<picture_digest> digests;
  int frames = 0;  // compressed frames read
  std::string error;
  // VP9: how many pictures each packet shows (the independent decoder
  // releases all of them, libqel6 the last).
  bool vp9 = false;
  std::vector<int> shown_per_packet;
};

our_result decode_with_library(const char *path, unsigned int threads) {
  our_result r;
  QelVideoReader *reader = open_video_reader(path);
  if (!reader) {
    r.outcome = our_outcome::frame_failed;
    r.error = "cannot read the file as IVF";
    return r;
  }
  const codec_entry *codec = find_decoder_by_fourcc(video_reader_info(reader)->fourcc);
  if (!codec) {
    r.outcome = our_outcome::frame_failed;
    r.error = "the file's codec is neither VP8 nor VP9";
    close_video_reader(reader);
    return r;
  }
  qel_codec_ctx ctx;
  memset(&ctx, 0, sizeof ctx);
  qel_dec_config config = {threads, 0, 0};
  if (qel_codec_dec_init_ver(&ctx, codec->interface(), &config, 0, QEL_DECODER_ABI_VERSION) !=
      QEL_CODEC_OK) {
    r.outcome = our_outcome::unusable;
    r.error = std::string("cannot start the ") + codec->name + " decoder: " + qel_codec_error(&ctx);
    if (ctx.err_detail) r.error += std::string(" (") + ctx.err_detail + ")";
    close_video_reader(reader);
    return r;
  }
  r.vp9 = codec->fourcc == vp9_fourcc;
  while (read_video_frame(reader)) {
    size_t size = 0;
    const unsigned char *data = video_frame_data(reader, &size);
    if (r.vp9) r.shown_per_packet.push_back(vp9_shown_frames(data, size));
    if (qel_codec_decode(&ctx, data, static_cast<unsigned int>(size), nullptr, 0) !=
        QEL_CODEC_OK) {
      r.outcome = our_outcome::frame_failed;
      r.error = "frame " + std::to_string(r.frames) + " failed: " + qel_codec_error(&ctx);
      if (ctx.err_detail) r.error += std::string(" (") + ctx.err_detail + ")";
      break;
    }
    ++r.frames;
    const void *iterator = nullptr;
    while (qel_image *picture = qel_codec_get_frame(&ctx, &iterator)) {
      picture_digest d;
      std::string error;
      if (!digest_visible_planes(*picture, &d, &error)) {
        r.outcome = our_outcome::frame_failed;
        r.error = "picture " + std::to_string(r.digests.size()) + ": " + error;
        break;
      }
      r.digests.push_back(d);
    }
    if (r.outcome != our_outcome::decoded) break;
  }
  if (r.outcome == our_outcome::decoded && video_reader_failed(reader)) {
    r.outcome = our_outcome::frame_failed;
    r.error = "stopped at frame " + std::to_string(r.frames) + ", which the file does not hold whole";
  }
  qel_codec_destroy(&ctx);
  close_video_reader(reader);
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  bool ours_only = false;
  unsigned int threads = 1;
  std::vector<const char *> files;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--ours-only")) {
      ours_only = true;
    } else if (!strcmp(argv[i], "--threads") && i + 1 < argc) {
      char *end = nullptr;
      const long n = strtol(argv[++i], &end, 10);
      if (*end || n < 1 || n > 64) {
        fprintf(stderr, "%s: --threads takes 1 to 64, not %s\n", program, argv[i]);
        usage();
      }
      threads = static_cast<unsigned int>(n);
    } else if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      usage();
    } else if (argv[i][0] == '-' && argv[i][1]) {
      fprintf(stderr, "%s: unknown option %s\n", program, argv[i]);
      usage();
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) usage();

  std::string reference;
  if (!ours_only) {
    std::string error;
    if (!find_reference_decoder(&reference, &error)) {
      fprintf(stderr, "%s: %s\n", program, error.c_str());
      return 2;
    }
  }

  int matched = 0, differed = 0, failed = 0;
  for (const char *file : files) {
    our_result ours = decode_with_library(file, threads);
    if (ours.outcome == our_outcome::unusable) {
      fprintf(stderr, "%s: %s: %s\n", program, file, ours.error.c_str());
      return 2;
    }
    if (ours_only) {
      for (size_t i = 0; i < ours.digests.size(); ++i)
        printf("%s picture %zu: %s %zu\n", file, i, ours.digests[i].md5.c_str(),
               ours.digests[i].bytes);
      if (ours.outcome != our_outcome::decoded) {
        printf("%s: libqel6 %s\n", file, ours.error.c_str());
        ++failed;
      } else {
        ++matched;
      }
      continue;
    }

    std::vector<picture_digest> theirs;
    std::string messages, error;
    if (!reference_digests(reference, file, &theirs, &messages, &error)) {
      printf("%s: FAILED: independent decoder: %s\n", file, error.c_str());
      ++failed;
      continue;
    }
    // Of a VP9 superframe that shows several pictures, libqel6 releases
    // only the last; compare with the independent decoder's last of each.
    // (When the counts do not add up, the pictures are compared as they
    // come and the difference shows.)
    if (ours.vp9) last_picture_of_each_packet(ours.shown_per_packet, &theirs);
    size_t common = ours.digests.size() < theirs.size() ? ours.digests.size() : theirs.size();
    size_t first_difference = common;
    for (size_t i = 0; i < common; ++i) {
      if (ours.digests[i].md5 != theirs[i].md5) {
        first_difference = i;
        break;
      }
    }
    if (first_difference < common) {
      const picture_digest &a = ours.digests[first_difference], &b = theirs[first_difference];
      printf("%s: DIFFERS at picture %zu (ours %s, %zu bytes; independent %s, %zu bytes)\n",
             file, first_difference, a.md5.c_str(), a.bytes, b.md5.c_str(), b.bytes);
      ++differed;
    } else if (ours.outcome != our_outcome::decoded) {
      printf("%s: FAILED: libqel6 %s (the %zu pictures before it match)\n", file,
             ours.error.c_str(), common);
      ++failed;
    } else if (ours.digests.size() != theirs.size()) {
      printf("%s: DIFFERS in picture count: ours %zu, independent %zu (the first %zu match)\n",
             file, ours.digests.size(), theirs.size(), common);
      ++differed;
    } else {
      printf("%s: %zu pictures match\n", file, common);
      ++matched;
    }
    if (!messages.empty())
      printf("%s: the independent decoder reported: %s", file, messages.c_str());
  }
  if (ours_only) {
    printf("conformance: %zu files: %d decoded, %d failed\n", files.size(), matched, failed);
  } else {
    printf("conformance: %zu files: %d match, %d differ, %d failed\n", files.size(), matched,
           differed, failed);
  }
  return (differed || failed) ? 1 : 0;
}
