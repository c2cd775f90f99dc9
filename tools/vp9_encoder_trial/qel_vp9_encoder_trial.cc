// Randomised trials of the VP9 encoder: each seed makes a byte string that
// describes one run (size, settings, controls, flags, content; see
// encoder_trial.h), whose every packet must decode in our decoder to what
// the encoder reconstructed. With --reference, every stream must also
// decode to the same pictures in the independent decoder
// (QEL_REFERENCE_DECODER, else ffmpeg on PATH). Faults are listed with the
// seed that shows them; the exit status is 1 when there was one.
//
//   qel_vp9_encoder_trial [--first SEED] [--count N] [--reference] [--keep DIR] [--verbose]
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/qel_codec.h"
#include "formats/ivf.h"
#include "tools/conformance/frame_digests.h"
#include "tools/conformance/reference_decoder.h"
#include "tools/vp9_encoder_trial/encoder_trial.h"

namespace {

bool write_ivf(const std::string &path, const encoder_trial_result &r) {
  video_info info{};
  info.fourcc = 0x30395056;  // "VP90"
  info.frame_width = r.width;
  info.frame_height = r.height;
  info.time_base.numerator = 1;
  info.time_base.denominator = 30;
  QelVideoWriter *writer = open_video_writer(path.c_str(), 0, &info);
  if (!writer) return false;
  bool ok = true;
  for (size_t i = 0; i < r.packets.size(); ++i)
    ok = ok && write_video_frame(writer, r.packets[i].data(), r.packets[i].size(), r.packet_pts[i]);
  close_video_writer(writer);
  return ok;
}

// Our decoder's digest of every picture of the stream.
bool our_digests(const encoder_trial_result &r, std::vector<picture_digest> *out, std::string *error) {
  qel_codec_ctx ctx{};
  if (qel_codec_dec_init_ver(&ctx, qel_codec_vp9_dx(), nullptr, 0, QEL_DECODER_ABI_VERSION) != QEL_CODEC_OK) {
    *error = "decoder initialisation failed";
    return false;
  }
  bool ok = true;
  for (const auto &p : r.packets) {
    if (qel_codec_decode(&ctx, p.data(), static_cast<unsigned>(p.size()), nullptr, 0) != QEL_CODEC_OK) {
      *error = "our decoder refused a packet";
      ok = false;
      break;
    }
    const void *iter = nullptr;
    while (const qel_image *img = qel_codec_get_frame(&ctx, &iter)) {
      picture_digest d;
      if (!digest_visible_planes(*img, &d, error)) ok = false;
      out->push_back(d);
    }
  }
  qel_codec_destroy(&ctx);
  return ok;
}

// The independent decoder's pictures against ours; empty when they agree.
std::string compare_with_reference(const std::string &decoder, const std::string &path,
                                   const encoder_trial_result &r) {
  std::vector<picture_digest> ours, theirs;
  std::string error, messages;
  if (!our_digests(r, &ours, &error)) return error;
  if (!reference_digests(decoder, path, &theirs, &messages, &error))
    return "the independent decoder failed: " + error;
  if (ours.size() != theirs.size())
    return "our decoder shows " + std::to_string(ours.size()) + " pictures, the independent one " +
           std::to_string(theirs.size());
  for (size_t i = 0; i < ours.size(); ++i)
    if (ours[i].md5 != theirs[i].md5) return "picture " + std::to_string(i) + " differs from the independent decoder's";
  return {};
}

}  // namespace

int main(int argc, char **argv) {
  uint64_t first = 1, count = 100;
  bool reference = false, verbose = false;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--first" && i + 1 < argc) {
      first = std::strtoull(argv[++i], nullptr, 0);
    } else if (a == "--count" && i + 1 < argc) {
      count = std::strtoull(argv[++i], nullptr, 0);
    } else if (a == "--reference") {
      reference = true;
    } else if (a == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else if (a == "--verbose") {
      verbose = true;
    } else {
      std::fprintf(stderr,
                   "Usage: %s [--first SEED] [--count N] [--reference] [--keep DIR] [--verbose]\n"
                   "Runs randomised VP9 encoder trials; --reference compares every stream with the\n"
                   "independent decoder, --keep writes each trial's stream to DIR/trial_SEED.ivf.\n",
                   argv[0]);
      return 1;
    }
  }
  std::string decoder;
  if (reference) {
    std::string error;
    if (!find_reference_decoder(&decoder, &error)) {
      std::fprintf(stderr, "no independent decoder: %s\n", error.c_str());
      return 1;
    }
  }
  uint64_t faults = 0;
  for (uint64_t seed = first; seed < first + count; ++seed) {
    const std::vector<uint8_t> bytes = encoder_trial_bytes(seed);
    encoder_trial_result r = run_encoder_trial(bytes.data(), bytes.size());
    std::string path;
    if (!keep.empty() || (reference && r.ok && !r.packets.empty())) {
      path = (keep.empty() ? std::string("/tmp") : keep) + "/trial_" + std::to_string(seed) + ".ivf";
      if (!write_ivf(path, r)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
      }
    }
    if (r.ok && reference && !r.packets.empty()) {
      const std::string diff = compare_with_reference(decoder, path, r);
      if (!diff.empty()) {
        r.ok = false;
        r.fault = diff;
      }
      if (keep.empty()) std::remove(path.c_str());
    }
    if (!r.ok) {
      ++faults;
      std::printf("seed %" PRIu64 ": FAULT %s\n  %s\n", seed, r.fault.c_str(), r.description.c_str());
    } else if (verbose) {
      std::printf("seed %" PRIu64 ": %d pictures, %d shown, %zu packets  (%s)\n", seed, r.pictures, r.shown,
                  r.packets.size(), r.description.c_str());
    }
    std::fflush(stdout);
  }
  std::printf("%" PRIu64 " trials, %" PRIu64 " with a fault\n", count, faults);
  return faults ? 1 : 0;
}
