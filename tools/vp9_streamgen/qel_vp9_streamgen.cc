// qel_vp9_streamgen: writes a randomised VP9 conformance stream as an IVF
// file. Random decisions drive the complete bitstream writer, so the
// stream exercises the coding tools asked for; the same seed always gives
// the same file. It can also list the MD5 of every picture a decoder must
// show, from the generator's own reconstruction.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/codec_registry.h"
#include "decoders/md5.h"
#include "formats/ivf.h"
#include "libqel6/vp9/encoder/random_decisions.h"

namespace {

// Starts the messages printed on stderr and fills in the command name in the usage text.
const char *program = "qel_vp9_streamgen";

// Prints the optional problem line, then the help, and ends the process with status 2, whereas
// failures while generating or writing return 1 from main. Callers depend on it not returning:
// parse_number and parse_tools use their text straight after the null check.
[[noreturn]] void usage(const char *problem) {
  if (problem) fprintf(stderr, "%s: %s\n", program, problem);
  fprintf(stderr,
          "Usage: %s --seed N --frames F [--width W --height H] [--max-size D]\n"
          "          [--tools LIST] [--profile P] [--bit-depth B] [--digests FILE]\n"
          "          [--pictures FILE] -o out.ivf\n"
          "  F packets are written, each with one shown picture (hidden frames\n"
          "  travel in superframes before it).\n"
          "  Without --width and --height sizes are random, at most D (default 96)\n"
          "  each way.\n"
          "  --tools  the coding tools the decisions vary, a comma-separated list of\n",
          program);
  // The names come from the generator's own list, so none is left out.
  std::string names = "          ";
  // Index in names where the current output line begins, so that names.size() - line_start is the
  // length of that line so far.
  size_t line_start = 0;
  for (const auto &n : qel::vp9::random_tool_names) {
    // The 2 counts the space before the name and the comma after it. With 70 characters on the
    // line, a 7-letter name gives 79 and moves to a new line. After a wrap, line_start is at the
    // newline itself, so that character counts too.
    if (names.size() - line_start + strlen(n.name) + 2 > 78) {
      line_start = names.size();
      names += "\n          ";
    }
    names += std::string(" ") + n.name + ",";
  }
  fprintf(stderr, "%s ", names.c_str());
  fprintf(stderr,
          "or\n"
          "           all (the default) or none. Tools left out keep their plain form.\n"
          "  --profile, --bit-depth  fix the profile (0-3) and bit depth (8, 10, 12).\n"
          "  --digests  writes the MD5 and byte count of every shown picture, one\n"
          "           line each, as a decoder must reproduce them, followed by its\n"
          "           size, chroma subsampling (x then y) and bit depth.\n"
          "  --pictures  writes those pictures themselves, their planes one after\n"
          "           the other, as the MD5s hash them.\n");
  exit(2);
}

// Reads a decimal number for the named option and returns it only when it lies in lo to hi, both
// included; otherwise it ends in usage. A null text means the option was the last argument.
long parse_number(const char *option, const char *text, long lo, long hi) {
  if (!text) usage((std::string(option) + " needs a value").c_str());
  char *end = nullptr;
  // strtol leaves errno alone on success, so it must be cleared first for an overflow to be told
  // apart from an older error.
  errno = 0;
  long v = strtol(text, &end, 10);
  // end == text catches text without digits, and *end catches trailing characters, as in "12x".
  if (errno || end == text || *end || v < lo || v > hi) {
    std::string problem = std::string(option) + " takes a whole number from " +
                          std::to_string(lo) + " to " + std::to_string(hi) + ", not \"" +
                          text + "\"";
    usage(problem.c_str());
  }
  return v;
}

// Turns a comma-separated list into a flag set by OR-ing the flag of each name. "none" adds
// nothing and clears nothing, so it has an effect only when it stands alone.
uint32_t parse_tools(const char *text) {
  if (!text) usage("--tools needs a list");
  uint32_t flags = 0;
  std::string list = text;
  size_t start = 0;
  // The test is <= so that an empty item after a final comma is looked up too. The last item sets
  // end to list.size(), which makes start one larger and ends the loop.
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(start, end - start);
    bool known = item == "all" || item == "none";
    if (item == "all") flags = qel::vp9::all_random_tools;
    for (const auto &n : qel::vp9::random_tool_names) {
      if (item == n.name) {
        flags |= n.flag;
        known = true;
      }
    }
    if (!known) usage(("unknown tool \"" + item + "\"").c_str());
    start = end + 1;
  }
  return flags;
}

// A picture's visible samples: every row of Y, then U, then V, two bytes
// per sample (least significant first) above 8 bits.
std::string visible_samples(const qel::vp9::frame_buffer &f) {
  std::string out;
  const int sample_bytes = f.bytes_per_sample();
  for (const auto &plane : f.planes) {
    // Each plane has its own width, so subsampled chroma rows are shorter. The stride is counted
    // in samples and may exceed the width; only row_bytes of each row are copied, which keeps
    // padding out of the digest.
    const size_t row_bytes = static_cast<size_t>(plane.width) * sample_bytes;
    for (int y = 0; y < plane.height; ++y)
      out.append(reinterpret_cast<const char *>(plane.storage.get()) +
                     static_cast<size_t>(y) * plane.stride * sample_bytes,
                 row_bytes);
  }
  return out;
}

// Gives the MD5 as 32 lower-case hex digits, high half of each byte first: 0x3c becomes "3c", and
// 0x05 keeps its zero as "05".
std::string md5_text(const std::string &bytes) {
  md5_state md5;
  md5_begin(&md5);
  md5_add(&md5, bytes.data(), static_cast<uint32_t>(bytes.size()));
  uint8_t digest[16];
  md5_finish(digest, &md5);
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : digest) {
    text += hex[b >> 4];
    text += hex[b & 15];
  }
  return text;
}

bool write_whole_file(const char *path, const std::string &bytes) {
  FILE *out = fopen(path, "wb");
  bool ok = out && fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // Buffered bytes may reach the disk only at fclose, so its result counts as part of the write.
  if (out && fclose(out) != 0) ok = false;
  if (!ok) fprintf(stderr, "%s: cannot write %s: %s\n", program, path, strerror(errno));
  return ok;
}

}  // namespace

// Checks the options, generates the whole stream in memory, and only then opens the output file,
// so a generator failure leaves no partial stream behind. The digest and picture files follow once
// the stream is closed.
int main(int argc, char **argv) {
  qel::vp9::random_stream_options options;
  long frames = -1;
  // Zero is a valid seed, so a separate flag records whether one was given.
  bool have_seed = false;
  const char *output = nullptr, *digests = nullptr, *pictures = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    // Null when the option is the last argument. Options that take a value check this and then
    // step i past it.
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!strcmp(a, "--seed")) {
      options.seed = static_cast<uint64_t>(parse_number(a, value, 0, LONG_MAX));
      have_seed = true;
      ++i;
    } else if (!strcmp(a, "--frames")) {
      frames = parse_number(a, value, 1, 100000);
      ++i;
    } else if (!strcmp(a, "--width")) {
      options.width = static_cast<int>(parse_number(a, value, 1, qel::vp9::max_dimension));
      ++i;
    } else if (!strcmp(a, "--height")) {
      options.height = static_cast<int>(parse_number(a, value, 1, qel::vp9::max_dimension));
      ++i;
    } else if (!strcmp(a, "--max-size")) {
      options.max_random_dimension =
          static_cast<int>(parse_number(a, value, 1, qel::vp9::max_dimension));
      ++i;
    } else if (!strcmp(a, "--tools")) {
      options.tools = parse_tools(value);
      ++i;
    } else if (!strcmp(a, "--profile")) {
      options.profile = static_cast<int>(parse_number(a, value, 0, 3));
      ++i;
    } else if (!strcmp(a, "--bit-depth")) {
      options.bit_depth = static_cast<int>(parse_number(a, value, 8, 12));
      // The range check above lets 9 and 11 through; they are refused here.
      if (options.bit_depth != 8 && options.bit_depth != 10 && options.bit_depth != 12)
        usage("--bit-depth takes 8, 10 or 12");
      ++i;
    } else if (!strcmp(a, "--digests")) {
      if (!value) usage("--digests needs a file name");
      digests = value;
      ++i;
    } else if (!strcmp(a, "--pictures")) {
      if (!value) usage("--pictures needs a file name");
      pictures = value;
      ++i;
    } else if (!strcmp(a, "-o")) {
      if (!value) usage("-o needs a file name");
      output = value;
      ++i;
    } else if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      usage(nullptr);
    } else {
      usage((std::string("unknown argument ") + a).c_str());
    }
  }
  if (!have_seed) usage("--seed is required");
  if (frames < 0) usage("--frames is required");
  if (!output) usage("-o is required");
  // parse_number accepts no size below 1, so a positive value means that the option was given.
  if ((options.width > 0) != (options.height > 0)) usage("give both --width and --height, or neither");
  if (options.bit_depth) {
    if (options.profile < 0) usage("--bit-depth needs --profile");
    // Checked after the loop, so the options may come in either order. Profile 1 with 10 bits
    // compares false with true and is refused; profile 2 with 10 bits passes.
    if ((options.profile >= 2) != (options.bit_depth > 8))
      usage("profiles 0 and 1 are 8-bit, profiles 2 and 3 10- or 12-bit");
  }

  qel::vp9::random_stream stream;
  qel::vp9::start_random_stream(options, &stream);
  std::vector<std::vector<uint8_t>> packets(frames);
  std::string listing, samples;
  for (long f = 0; f < frames; ++f) {
    std::string error;
    std::shared_ptr<qel::vp9::frame_buffer> shown;
    // A successful call must also set shown, which is dereferenced below without a test.
    if (!qel::vp9::next_random_packet(&stream, &packets[f], &shown, &error)) {
      fprintf(stderr, "%s: seed %llu: %s\n", program,
              static_cast<unsigned long long>(options.seed), error.c_str());
      return 1;
    }
    if (f == 0) {
      options.width = shown->width;  // for the file header only
      options.height = shown->height;
    }
    const std::string picture = visible_samples(*shown);
    // One line per packet: an 8-bit 64x64 picture with chroma halved both ways has 4096 + 2 * 1024
    // samples, so its MD5 is followed by "6144 64x64 11 8".
    listing += md5_text(picture) + " " + std::to_string(picture.size()) + " " +
               std::to_string(shown->width) + "x" + std::to_string(shown->height) + " " +
               std::to_string(shown->subsampling_x) + std::to_string(shown->subsampling_y) + " " +
               std::to_string(shown->bit_depth) + "\n";
    // Raw pictures add up over the whole run, so they are kept only when a file was asked for.
    if (pictures) samples += picture;
  }

  video_info info = {};
  info.fourcc = vp9_fourcc;
  info.frame_width = options.width;
  info.frame_height = options.height;
  info.time_base.numerator = 1;
  info.time_base.denominator = 30;
  QelVideoWriter *writer = open_video_writer(output, CONTAINER_IVF, &info);
  if (!writer) return 1;
  for (long f = 0; f < frames; ++f) {
    // The packet number is the timestamp, in units of 1/30 second: packet 30 is at one second.
    if (!write_video_frame(writer, packets[f].data(), packets[f].size(), f)) {
      fprintf(stderr, "%s: cannot write frame %ld to %s\n", program, f, output);
      close_video_writer(writer);
      return 1;
    }
  }
  close_video_writer(writer);
  if (digests && !write_whole_file(digests, listing)) return 1;
  if (pictures && !write_whole_file(pictures, samples)) return 1;
  return 0;
}
