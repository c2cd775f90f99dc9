/*
 * Tests the Y4M reader from header line to frame data, and the read_fully helper beneath a
 * scripted stream. Most cases build the whole stream as a string, open it through a fixture that
 * hands over the first bytes as already read, then fetch frames until a result other than 1.
 * Expected results and exact stderr text are compared together, so changing a message means
 * changing these tables. A result of 1 is a delivered frame, 0 the end of the stream and -1 a
 * failure. The fixture keeps the source and the stream together, since fetching needs both.
 */
#include "formats/y4m_input.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/formats/stream_fixtures.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

const char interlace_warning[] =
    "Warning: Input video interlacing format unknown; assuming progressive scan.\n";
// Shared by headers that lack W, H or F and by tags whose value cannot be read.
const char parse_error[] = "Error parsing YUV4MPEG2 header.\n";

// A Y4M stream opened the way the input opener does it: the first
// `prefix_count` bytes are handed over as already read.
struct opened_y4m {
  FILE *stream = nullptr;
  y4m_source source;
  int result = 0;
  std::string err;

  opened_y4m(const std::string &bytes, int only_420, int prefix_count = 4) {
    // A text shorter than the prefix is handed over whole, leaving the stream empty.
    if ((size_t)prefix_count > bytes.size()) prefix_count = (int)bytes.size();
    // The stream starts right after the prefix, so the reader has to join the two parts to see the
    // full header.
    stream = stream_of(bytes.substr(prefix_count));
    CaptureStderr();
    // `err` holds the messages of the open until fetch_all replaces them, so a test has to check
    // them before fetching.
    result = open_y4m_source(&source, stream, bytes.data(), prefix_count, only_420);
    err = GetCapturedStderr();
  }
  ~opened_y4m() {
    // Also runs after a failed open, so closing such a source has to work.
    // FailedOpenLeavesNothingBehind even closes it twice.
    close_y4m_source(&source);
    if (stream) fclose(stream);
  }
  // Fetches frames until one does not arrive; returns every result and
  // leaves the messages in `err`.
  std::vector<int> fetch_all(qel_image *image) {
    // The last entry tells how the stream stopped: {1, 1, 0} is two frames and a clean end, {1,
    // -1} one frame and then a failure.
    std::vector<int> results;
    CaptureStderr();
    // The bound of 10 keeps a reader that goes on reporting frames from looping forever.
    for (int i = 0; i < 10; i++) {
      results.push_back(fetch_y4m_frame(&source, stream, image));
      if (results.back() != 1) break;
    }
    err = GetCapturedStderr();
    return results;
  }
};

std::string samples(size_t size, unsigned seed) {
  std::string s(size, '\0');
  // Different seeds shift all bytes by a multiple of 101, so frames made with seeds 1 and 2 differ
  // at each position.
  for (size_t i = 0; i < size; i++) s[i] = (char)((i * 13 + seed * 101) & 0xff);
  return s;
}

TEST(Y4mHeader, MinimalHeaderOpensAs420AndDeliversFrames) {
  // 352x288 luma is 101376 bytes and the two 176x144 chroma planes add 50688, giving 152064.
  const std::string frame1 = samples(152064, 1), frame2 = samples(152064, 2);
  opened_y4m y("YUV4MPEG2 W352 H288 F30:1\nFRAME\n" + frame1 + "FRAME\n" + frame2, 0);
  ASSERT_EQ(y.result, 0);
  EXPECT_EQ(y.err, interlace_warning);
  EXPECT_EQ(y.source.width, 352);
  EXPECT_EQ(y.source.height, 288);
  EXPECT_EQ(y.source.rate_num, 30);
  EXPECT_EQ(y.source.rate_den, 1);
  EXPECT_EQ(y.source.aspect_num, 0);
  EXPECT_EQ(y.source.aspect_den, 0);
  EXPECT_EQ(y.source.scan_mode, '?');
  EXPECT_STREQ(y.source.sampling, "420");
  EXPECT_EQ(y.source.out_format, 0x102u);
  EXPECT_EQ(y.source.sample_depth, 8u);
  EXPECT_EQ(y.source.out_read_size, 152064u);

  qel_image image;
  EXPECT_EQ(y.fetch_all(&image), (std::vector<int>{1, 1, 0}));
  EXPECT_EQ(y.err, "");
  // The third fetch found the end of the stream and left the second frame in the buffer.
  EXPECT_EQ(std::string((const char *)image.plane[0], 152064), frame2);
}

TEST(Y4mHeader, AllTagsOpenWithoutWarning) {
  // The X tag at the end must neither warn nor override the sampling given by C.
  opened_y4m y("YUV4MPEG2 W352 H288 F30000:1001 Ip A1:1 C420jpeg XYSCSS=420JPEG\n", 0);
  ASSERT_EQ(y.result, 0);
  EXPECT_EQ(y.err, "");
  EXPECT_EQ(y.source.rate_num, 30000);
  EXPECT_EQ(y.source.rate_den, 1001);
  EXPECT_EQ(y.source.aspect_num, 1);
  EXPECT_EQ(y.source.aspect_den, 1);
  EXPECT_EQ(y.source.scan_mode, 'p');
  EXPECT_STREQ(y.source.sampling, "420jpeg");
}

std::string padded_to(std::string line, size_t length) {
  // The padding lengthens the X comment tag at the end of the line, so the header stays valid and
  // only its length is under test. A line of 78 characters fits and one of 79 does not.
  line.resize(length, 'x');
  return line;
}

TEST(Y4mHeader, OutcomeOfEachHeaderLine) {
  // Several rows sit on either side of a limit. 4294967298 is 2^32 + 2 and would pass as width 2
  // if it wrapped to 32 bits. A C value of 15 characters gets as far as the sampling lookup, while
  // 16 already fails parsing. Version 1 prints its message yet opens.
  struct {
    const char *what;
    std::string text;  // the stream from its first byte
    int result;
    std::string err;
  } cases[] = {
      {"no F", "YUV4MPEG2 W352 H288 Ip\n", -1, parse_error},
      {"no W", "YUV4MPEG2 H288 F30:1 Ip\n", -1, parse_error},
      {"no H", "YUV4MPEG2 W352 F30:1 Ip\n", -1, parse_error},
      {"F with one number", "YUV4MPEG2 W352 H288 F30 Ip\n", -1, parse_error},
      {"F with colon and one number", "YUV4MPEG2 W352 H288 F30: Ip\n", -1, parse_error},
      {"A with one number", "YUV4MPEG2 W352 H288 F30:1 A1 Ip\n", -1, parse_error},
      {"W without digits", "YUV4MPEG2 Wabc H288 F30:1 Ip\n", -1, parse_error},
      {"W beyond 32 bits", "YUV4MPEG2 W4294967298 H288 F30:1 Ip\n", -1, parse_error},
      {"C value of 16 characters", "YUV4MPEG2 W2 H2 F1:1 Ip Cabcdefghijklmnop\n", -1, parse_error},
      {"C value of 15 characters", "YUV4MPEG2 W2 H2 F1:1 Ip Cabcdefghijklmno\n", -1,
       "Unknown chroma sampling type: abcdefghijklmno\n"},
      {"C value empty", "YUV4MPEG2 W2 H2 F1:1 Ip C\n", -1, "Unknown chroma sampling type: \n"},
      {"C compared case-sensitively", "YUV4MPEG2 W2 H2 F1:1 Ip C420JPEG\n", -1,
       "Unknown chroma sampling type: 420JPEG\n"},
      {"411", "YUV4MPEG2 W2 H2 F1:1 Ip C411\n", -1, "Unsupported conversion from yuv 411\n"},
      {"version 1", "YUV4MPEG1 W2 H2 F1:1 Ip\n", 0, "Incorrect YUV input file version; YUV4MPEG2 required.\n"},
      {"bad magic", "YUV4MPEX2 W2 H2 F1:1 Ip\n", -1, "Incomplete magic for YUV4MPEG file.\n"},
      {"short line", "YUV4\n", -1, "Incomplete magic for YUV4MPEG file.\n"},
      {"top field first", "YUV4MPEG2 W2 H2 F1:1 It\n", -1, "Input video is interlaced; Only progressive scan handled.\n"},
      {"mixed fields", "YUV4MPEG2 W2 H2 F1:1 Im\n", -1, "Input video is interlaced; Only progressive scan handled.\n"},
      {"scan unknown", "YUV4MPEG2 W2 H2 F1:1 I?\n", 0, interlace_warning},
      {"interlace checked before sampling", "YUV4MPEG2 W2 H2 F1:1 It C411\n", -1,
       "Input video is interlaced; Only progressive scan handled.\n"},
      {"several spaces and a comment naming W", "YUV4MPEG2   W2  XW999 H2 F1:1 Ip\n", 0, ""},
      {"line of 78 characters", padded_to("YUV4MPEG2 W2 H2 F1:1 Ip X", 78) + "\n", 0, ""},
      {"line of 79 characters", padded_to("YUV4MPEG2 W2 H2 F1:1 Ip X", 79) + "\n", -1,
       "Error parsing header; not a YUV2MPEG2 file?\n"},
      {"stream ends inside the line", "YUV4MPEG2 W2 H2 F1:1", -1, ""},
      {"stream ends after the prefix", "YUV4", -1, ""},
      {"width 0", "YUV4MPEG2 W0 H2 F1:1 Ip\n", -1, "Invalid Y4M frame size 0x2.\n"},
      {"negative height", "YUV4MPEG2 W2 H-4 F1:1 Ip\n", -1, "Invalid Y4M frame size 2x-4.\n"},
      {"width above 16384", "YUV4MPEG2 W16385 H2 F1:1 Ip\n", -1, "Invalid Y4M frame size 16385x2.\n"},
      {"height above 16384", "YUV4MPEG2 W2 H2147483647 F1:1 Ip C444p12\n", -1,
       "Invalid Y4M frame size 2x2147483647.\n"},
      {"width 16384", "YUV4MPEG2 W16384 H1 F1:1 Ip\n", 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The default prefix of 4 is exactly "YUV4", so the row that ends after the prefix leaves the
    // stream with no bytes at all.
    opened_y4m y(c.text, 0);
    EXPECT_EQ(y.result, c.result);
    EXPECT_EQ(y.err, c.err);
  }
}

TEST(Y4mHeader, PrefixBytesComeFirst) {
  const std::string text = "YUV4MPEG2 W4 H2 F1:1 Ip\nFRAME\n" + samples(12, 3);
  // "YUV4MPEG2 W4 H2 F1:1 Ip" is 23 characters, and the newline makes 24. One byte more would take
  // the F of the first FRAME line, which the open rejects without a message.
  const int header_length = 24;
  struct {
    int prefix_count;
    int result;
  } cases[] = {
      {0, 0},
      {4, 0},
      {header_length, 0},  // the whole line, newline included
      {header_length + 1, -1},  // the caller read past the line
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.prefix_count);
    opened_y4m y(text, 0, c.prefix_count);
    EXPECT_EQ(y.result, c.result);
    EXPECT_EQ(y.err, "");
    if (y.result == 0) {
      qel_image image;
      // A full fetch shows that the reader stopped exactly at the newline. One byte too many or
      // too few would break the FRAME line that follows.
      EXPECT_EQ(y.fetch_all(&image), (std::vector<int>{1, 0}));
    }
  }
}

TEST(Y4mHeader, FailedOpenLeavesNothingBehind) {
  // Width and height are valid here, so they are parsed before the sampling is refused and have to
  // be reset to 0.
  opened_y4m y("YUV4MPEG2 W352 H288 F30:1 Ip Cunknown\nFRAME\n", 0);
  ASSERT_EQ(y.result, -1);
  // Nothing a caller might use or free survives the failure.
  EXPECT_EQ(y.source.width, 0);
  EXPECT_EQ(y.source.height, 0);
  EXPECT_EQ(y.source.out_buffer, nullptr);
  EXPECT_EQ(y.source.side_buffer, nullptr);
  // The fixture's destructor closes the source again, so closing has to be repeatable.
  close_y4m_source(&y.source);
  qel_image image;
  EXPECT_EQ(y.fetch_all(&image), (std::vector<int>{-1}));
  EXPECT_EQ(y.err, "Y4M source is not open.\n");
}

TEST(Y4mLayouts, EachSamplingChoosesItsLayout) {
  // A 5x3 picture: odd in both directions, so chroma sizes round up
  // (cw = 3, ch = 2).
  struct {
    const char *sampling;
    int only_420;
    // Mono has source factors of 0 because its stream carries no chroma, yet its output is laid
    // out as 4:2:0.
    int src_sub_x, src_sub_y, out_sub_x, out_sub_y;
    unsigned format;
    // This is the sample depth times the samples per pixel, 1.5, 2 or 3: 422p12 gives 12 * 2 = 24.
    int bits_per_pixel;
    unsigned depth;
    // Luma is 15 samples and a 4:2:0 chroma plane 6, so a frame is 27. Converted layouts read luma
    // into the output and chroma into the side buffer. For 444 that is 15 and 30, with side_size
    // 39, which is 9 more, the size of a 3x3 plane. Deep samples take two bytes, so 420p10 reads
    // 54 while out_size stays 27 and is not a byte count there.
    size_t out_read_size, side_read_size, side_size, out_size;
    // Pitches and offsets are in bytes. For 420p10 a luma row is 5 * 2 = 10, U starts at 10 * 3 =
    // 30 and V at 30 + 6 * 2 = 42.
    int pitch_y, pitch_c, offset_u, offset_v;
  } cases[] = {
      {"420", 0, 2, 2, 2, 2, 0x102, 12, 8, 27, 0, 0, 27, 5, 3, 15, 21},
      {"420jpeg", 1, 2, 2, 2, 2, 0x102, 12, 8, 27, 0, 0, 27, 5, 3, 15, 21},
      {"420p10", 0, 2, 2, 2, 2, 0x902, 15, 10, 54, 0, 0, 27, 10, 6, 30, 42},
      {"420p12", 0, 2, 2, 2, 2, 0x902, 18, 12, 54, 0, 0, 27, 10, 6, 30, 42},
      {"420mpeg2", 0, 2, 2, 2, 2, 0x102, 12, 8, 15, 12, 12, 27, 5, 3, 15, 21},
      {"420paldv", 0, 2, 2, 2, 2, 0x102, 12, 8, 15, 12, 18, 27, 5, 3, 15, 21},
      {"422jpeg", 0, 2, 1, 2, 2, 0x102, 12, 8, 15, 18, 18, 27, 5, 3, 15, 21},
      {"422", 1, 2, 1, 2, 2, 0x102, 12, 8, 15, 18, 27, 27, 5, 3, 15, 21},
      {"422", 0, 2, 1, 2, 1, 0x105, 16, 8, 33, 0, 0, 33, 5, 3, 15, 24},
      {"422p10", 0, 2, 1, 2, 1, 0x905, 20, 10, 66, 0, 0, 33, 10, 6, 30, 48},
      {"422p12", 0, 2, 1, 2, 1, 0x905, 24, 12, 66, 0, 0, 33, 10, 6, 30, 48},
      {"444", 1, 1, 1, 2, 2, 0x102, 12, 8, 15, 30, 39, 27, 5, 3, 15, 21},
      {"444", 0, 1, 1, 1, 1, 0x106, 24, 8, 45, 0, 0, 45, 5, 5, 15, 30},
      {"444p10", 0, 1, 1, 1, 1, 0x906, 30, 10, 90, 0, 0, 45, 10, 10, 30, 60},
      {"444p12", 0, 1, 1, 1, 1, 0x906, 36, 12, 90, 0, 0, 45, 10, 10, 30, 60},
      {"mono", 0, 0, 0, 2, 2, 0x102, 12, 8, 15, 0, 0, 27, 5, 3, 15, 21},
      {"mono", 1, 0, 0, 2, 2, 0x102, 12, 8, 15, 0, 0, 27, 5, 3, 15, 21},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.sampling) + (c.only_420 ? " only 4:2:0" : ""));
    // The two read sizes together are the bytes one frame occupies in the stream, so a wrong split
    // would spoil the clean end expected below.
    const std::string frame = samples(c.out_read_size + c.side_read_size, 5);
    opened_y4m y(std::string("YUV4MPEG2 W5 H3 F30:1 Ip C") + c.sampling + "\nFRAME\n" + frame, c.only_420);
    ASSERT_EQ(y.result, 0) << y.err;
    const y4m_source &s = y.source;
    EXPECT_EQ(s.src_sub_x, c.src_sub_x);
    EXPECT_EQ(s.src_sub_y, c.src_sub_y);
    EXPECT_EQ(s.out_sub_x, c.out_sub_x);
    EXPECT_EQ(s.out_sub_y, c.out_sub_y);
    EXPECT_EQ(s.out_format, c.format);
    EXPECT_EQ(s.out_bits_per_pixel, c.bits_per_pixel);
    EXPECT_EQ(s.sample_depth, c.depth);
    EXPECT_EQ(s.out_read_size, c.out_read_size);
    EXPECT_EQ(s.side_read_size, c.side_read_size);
    EXPECT_EQ(s.side_size, c.side_size);
    EXPECT_EQ(s.out_size, c.out_size);
    EXPECT_EQ(s.side_buffer != nullptr, c.side_size != 0);

    qel_image image;
    // Filling the image with 0x5a proves that the fetch sets the fields checked below, including
    // those expected to be 0 or null.
    memset(&image, 0x5a, sizeof image);
    EXPECT_EQ(y.fetch_all(&image), (std::vector<int>{1, 0}));
    EXPECT_EQ(y.err, "");
    EXPECT_EQ(image.format, c.format);
    EXPECT_EQ(image.display_width, 5u);
    EXPECT_EQ(image.display_height, 3u);
    EXPECT_EQ(image.stored_width, 5u);
    EXPECT_EQ(image.stored_height, 3u);
    // Turns a factor into a shift: 2 becomes 1 and 1 becomes 0.
    EXPECT_EQ(image.chroma_shift_x, (unsigned)c.out_sub_x >> 1);
    EXPECT_EQ(image.chroma_shift_y, (unsigned)c.out_sub_y >> 1);
    EXPECT_EQ(image.bits_per_pixel, c.bits_per_pixel);
    // Stays 0 for the 10- and 12-bit layouts too; their depth is found in the source's
    // sample_depth.
    EXPECT_EQ(image.depth, 0u);
    EXPECT_EQ(image.user_priv, nullptr);
    EXPECT_EQ(image.img_data_owner, 0);
    EXPECT_EQ(image.pitch[0], c.pitch_y);
    EXPECT_EQ(image.pitch[1], c.pitch_c);
    EXPECT_EQ(image.pitch[2], c.pitch_c);
    EXPECT_EQ(image.plane[0], s.out_buffer);
    EXPECT_EQ(image.plane[1] - image.plane[0], c.offset_u);
    EXPECT_EQ(image.plane[2] - image.plane[0], c.offset_v);
    // Layouts delivered as stored pass every byte through; converted ones
    // pass the luma plane through.
    const size_t passed = c.side_read_size == 0 && strcmp(c.sampling, "mono") != 0 ? frame.size() : 15;
    EXPECT_EQ(std::string((const char *)image.plane[0], passed), frame.substr(0, passed));
  }
}

TEST(Y4mLayouts, HighDepthRefusedWhenOnly420IsWanted) {
  // The 4:2:0 entries are refused as well, so depth alone is enough to rule out a layout here.
  for (const char *sampling : {"420p10", "420p12", "422p10", "422p12", "444p10", "444p12"}) {
    SCOPED_TRACE(sampling);
    opened_y4m y(std::string("YUV4MPEG2 W4 H4 F30:1 Ip C") + sampling + "\n", 1);
    EXPECT_EQ(y.result, -1);
    EXPECT_EQ(y.err, std::string("Unsupported conversion from ") + sampling + " to 420jpeg\n");
  }
}

TEST(Y4mFrames, FrameLinesAndDataAsTheStreamDictates) {
  const std::string header = "YUV4MPEG2 W4 H2 F25:1 Ip\n";  // 12-byte frames
  const std::string data = samples(12, 7);
  // An end inside "FRAME" itself counts as a clean end, but an end inside its parameters is an
  // error. The row with cut chroma has 9 bytes: all 8 of luma and 1 of the 4 chroma bytes.
  struct {
    const char *what;
    std::string head, frames;
    std::vector<int> results;
    std::string err;
  } cases[] = {
      {"bare frames then a clean end", header, "FRAME\n" + data + "FRAME\n" + data, {1, 1, 0}, ""},
      {"frame parameters", header, "FRAME Ixyz A1:1\n" + data, {1, 0}, ""},
      {"parameters of 78 bytes", header, "FRAME " + std::string(78, 'a') + "\n" + data, {1, 0}, ""},
      {"parameters of 79 bytes", header, "FRAME " + std::string(79, 'a') + "\n" + data, {-1},
       "Error parsing Y4M frame header\n"},
      {"loss of framing", header, "FRAME\n" + data + "FRAMX\n" + data, {1, -1}, "Loss of framing in Y4M input data\n"},
      {"data cut short", header, "FRAME\n" + data + "FRAME\n" + data.substr(0, 11), {1, -1},
       "Error reading Y4M frame data.\n"},
      {"end inside the frame line", header, "FRAME\n" + data + "FRA", {1, 0}, ""},
      {"end inside the parameters", header, "FRAME abc", {-1}, "Error reading Y4M frame data.\n"},
      {"converted chroma cut short", "YUV4MPEG2 W4 H2 F25:1 Ip C420mpeg2\n", "FRAME\n" + data.substr(0, 9), {-1},
       "Error reading Y4M frame data.\n"},
      {"odd width", "YUV4MPEG2 W5 H4 F25:1 Ip\n", "FRAME\n" + samples(5 * 4 + 2 * 3 * 2, 1), {1, 0}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    opened_y4m y(c.head + c.frames, 0);
    ASSERT_EQ(y.result, 0) << y.err;
    // The headers carry Ip and open silently, and fetch_all replaces `err`, so the text compared
    // below comes from fetching.
    qel_image image;
    EXPECT_EQ(y.fetch_all(&image), c.results);
    EXPECT_EQ(y.err, c.err);
  }
}

TEST(ReadFully, RetriesInterruptedReadsAndReportsOthers) {
  const std::string wanted = "abcdefghij";
  // The system's own error texts go into the expected messages, which keeps them independent of
  // its wording.
  const std::string eio = strerror(EIO), eagain = strerror(EAGAIN);
  // Retries are counted over the whole call. In the failing row two refusals come before "ab" and
  // three after it, making 5 with 2 bytes read; a count reset by progress would reach just 3 and
  // succeed. An interruption is retried quietly, and a plain end of stream returns 0 without a
  // message.
  struct {
    const char *what;
    std::vector<read_step> steps;
    int result;
    std::string err;
  } cases[] = {
      {"whole", {{wanted}}, 1, ""},
      {"interrupted once", {{"abcd"}, {"", EINTR}, {"efghij"}}, 1, ""},
      {"not ready four times", {{"", EAGAIN}, {"a"}, {"", EAGAIN}, {"", EAGAIN}, {"", EAGAIN}, {"bcdefghij"}}, 1, ""},
      {"not ready five times",
       {{"", EAGAIN}, {"", EAGAIN}, {"ab"}, {"", EAGAIN}, {"", EAGAIN}, {"", EAGAIN}, {"cdefghij"}},
       0,
       "Error reading file: 2 of 10 bytes read, error: 1, retries: 5, " + std::to_string(EAGAIN) + ": " + eagain + "\n"},
      {"input/output error", {{"abcd"}, {"", EIO}, {"efghij"}}, 0,
       "Error reading file: 4 of 10 bytes read, " + std::to_string(EIO) + ": " + eio + "\n"},
      {"end of stream", {{"abc"}}, 0, ""},
      {"interrupted, then the end", {{"abc"}, {"", EINTR}}, 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    FILE *stream = scripted_stream_of(c.steps);
    ASSERT_NE(stream, nullptr);
    // The 16 zeroed bytes leave a terminator after the 10 that are read, so the buffer can be
    // compared as a string.
    char buffer[16] = {0};
    CaptureStderr();
    const int result = read_fully(buffer, wanted.size(), stream);
    EXPECT_EQ(GetCapturedStderr(), c.err);
    EXPECT_EQ(result, c.result);
    if (c.result) {
      EXPECT_EQ(std::string(buffer), wanted);
    }
    // Closing the stream runs scripted_close, which deletes the script.
    fclose(stream);
  }
}

}  // namespace
