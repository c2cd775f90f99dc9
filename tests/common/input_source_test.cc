#include "common/input_source.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/raw_frames.h"
#include "tests/common/child_run.h"
#include "tests/common/image_fixture.h"
#include "tests/support/process.h"

using common_test::build_image;
using common_test::child_result;
using common_test::child_stdin;
using common_test::image_fixture;
using common_test::run_in_child;

namespace {

class InputSource : public testing::Test {
 protected:
  void SetUp() override { dir_ = qel_test::make_temp_dir("input_source"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A file holding `bytes`; its path stays valid for the whole test.
  const char *file_with(const std::string &bytes) {
    paths_.push_back(dir_ + "/input" + std::to_string(paths_.size()));
    qel_test::write_file(paths_.back(), bytes);
    return paths_.back().c_str();
  }

  std::string dir_;
  std::vector<std::string> paths_;
};

std::string numbered_bytes(size_t count, int seed) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(i * 7 + seed);
  return bytes;
}

// The frame as a raw file would hold it, Y, U, V.
std::string frame_bytes(const qel_image &image) {
  std::string bytes;
  for (int plane = 0; plane < 3; ++plane)
    for (unsigned int row = 0; row < plane_height(&image, plane); ++row)
      bytes.append(reinterpret_cast<const char *>(image_row(&image, plane, row)), plane_row_bytes(&image, plane));
  return bytes;
}

input_source source_named(const char *name) {
  input_source source;
  memset(&source, 0, sizeof source);
  source.filename = name;
  source.frame_rate = {30, 1};
  return source;
}

// The four bytes read for detection become the start of the first frame:
// they fill the first Y row of a 3x3 frame and one byte of the second.
TEST_F(InputSource, RawFramesStartWithTheDetectionBytes) {
  const std::string frames = numbered_bytes(17 * 2 + 9, 1);  // two frames and a partial one
  input_source source = source_named(file_with(frames));
  open_input_source(&source);
  EXPECT_EQ(source.file_type, input_raw);
  EXPECT_EQ(source.length, static_cast<int64_t>(frames.size()));
  EXPECT_EQ(source.pixel_aspect_ratio.num, 1);
  EXPECT_EQ(source.pixel_aspect_ratio.den, 1);
  EXPECT_EQ(source.frame_rate.num, 30);  // raw input keeps the caller's rate

  image_fixture fixture;
  build_image(&fixture, QEL_IMG_FMT_I420, 3, 3, /*padding=*/2);
  ASSERT_EQ(read_next_frame(&source, &fixture.image), 1);
  EXPECT_EQ(frame_bytes(fixture.image), frames.substr(0, 17));
  ASSERT_EQ(read_next_frame(&source, &fixture.image), 1);
  EXPECT_EQ(frame_bytes(fixture.image), frames.substr(17, 17));
  EXPECT_EQ(read_next_frame(&source, &fixture.image), 0);  // the partial frame
  close_input_source(&source);
}

TEST_F(InputSource, InputsTooShortForAFrameAreRawAndDeliverNothing) {
  struct short_case {
    std::string bytes;
    size_t detect_count;
  };
  const short_case cases[] = {
      {"", 0},
      {"YUV", 3},   // shorter than the detection window
      {"DKI", 3},
      {numbered_bytes(16, 0), 4},  // one byte short of a 3x3 frame
  };
  for (const short_case &c : cases) {
    SCOPED_TRACE(c.bytes.size());
    input_source source = source_named(file_with(c.bytes));
    open_input_source(&source);
    EXPECT_EQ(source.file_type, input_raw);
    EXPECT_EQ(source.detect_count, c.detect_count);
    image_fixture fixture;
    build_image(&fixture, QEL_IMG_FMT_I420, 3, 3);
    EXPECT_NE(read_raw_frame(&source, &fixture.image), 0);
    EXPECT_EQ(read_next_frame(&source, &fixture.image), 0);
    close_input_source(&source);
  }
}

TEST_F(InputSource, YuvTwelveTakesTheFilesSecondPlaneIntoPlaneTwo) {
  const std::string frame = numbered_bytes(43, 3);  // 5x5: Y 25, then 9 and 9
  input_source source = source_named(file_with(frame));
  open_input_source(&source);

  // U and V get different pitches so a row placed by the wrong plane's
  // pitch shows.
  image_fixture fixture;
  build_image(&fixture, QEL_IMG_FMT_YV12, 5, 5, /*padding=*/1, /*fill=*/0xEE);
  std::vector<unsigned char> v_plane(3 * 11, 0xEE);
  fixture.image.plane[2] = v_plane.data();
  fixture.image.pitch[2] = 11;
  ASSERT_EQ(read_next_frame(&source, &fixture.image), 1);
  close_input_source(&source);

  for (unsigned int row = 0; row < 5; ++row)
    EXPECT_EQ(memcmp(image_row(&fixture.image, 0, row), frame.data() + row * 5, 5), 0) << "Y row " << row;
  for (unsigned int row = 0; row < 3; ++row) {
    EXPECT_EQ(memcmp(image_row(&fixture.image, 2, row), frame.data() + 25 + row * 3, 3), 0) << "V row " << row;
    EXPECT_EQ(memcmp(image_row(&fixture.image, 1, row), frame.data() + 34 + row * 3, 3), 0) << "U row " << row;
    EXPECT_EQ(image_row(&fixture.image, 2, row)[3], 0xEE);
    EXPECT_EQ(image_row(&fixture.image, 1, row)[3], 0xEE);
  }
}

TEST_F(InputSource, Y4mHeaderGivesSizeRateAspectAndFormat) {
  const std::string samples = numbered_bytes(4 * 2 + 2 * 2 * 1, 5);
  const std::string stream = "YUV4MPEG2 W4 H2 F25:2 Ip A3:2 C420jpeg\nFRAME\n" + samples;
  input_source source = source_named(file_with(stream));
  source.only_420 = 1;
  open_input_source(&source);
  EXPECT_EQ(source.file_type, input_y4m);
  EXPECT_EQ(source.width, 4);
  EXPECT_EQ(source.height, 2);
  EXPECT_EQ(source.frame_rate.num, 25);
  EXPECT_EQ(source.frame_rate.den, 2);
  EXPECT_EQ(source.pixel_aspect_ratio.num, 3);
  EXPECT_EQ(source.pixel_aspect_ratio.den, 2);
  EXPECT_EQ(source.format, static_cast<unsigned int>(QEL_IMG_FMT_I420));
  EXPECT_EQ(source.bit_depth, 8);

  qel_image image;
  memset(&image, 0, sizeof image);
  ASSERT_EQ(read_next_frame(&source, &image), 1);
  EXPECT_EQ(image.display_width, 4u);
  EXPECT_EQ(frame_bytes(image), samples);
  EXPECT_EQ(read_next_frame(&source, &image), 0);
  close_input_source(&source);
}

TEST_F(InputSource, RefusedInputsEndTheProgram) {
  struct refusal {
    const char *name;
    std::string bytes;
    std::string message;
  };
  const refusal cases[] = {
      {"raw data that starts like Y4M", "YUV4" + numbered_bytes(40, 0) + "\n", "Fatal: Unsupported Y4M stream.\n"},
      {"Y4M header without a frame rate", "YUV4MPEG2 W4 H2\n", "Fatal: Unsupported Y4M stream.\n"},
      {"IVF", "DKIF" + numbered_bytes(28, 0), "Fatal: IVF is not supported as input.\n"},
      {"exactly the IVF signature", "DKIF", "Fatal: IVF is not supported as input.\n"},
  };
  for (const refusal &c : cases) {
    SCOPED_TRACE(c.name);
    input_source source = source_named(file_with(c.bytes));
    const child_result result = run_in_child([&source] { open_input_source(&source); });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    // The Y4M reader explains its refusal first.
    ASSERT_GE(result.err.size(), c.message.size());
    EXPECT_EQ(result.err.substr(result.err.size() - c.message.size()), c.message);
  }

  const std::string missing_path = dir_ + "/no-such-file";
  input_source missing = source_named(missing_path.c_str());
  const child_result result = run_in_child([&missing] { open_input_source(&missing); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "Fatal: Failed to open input file\n");
}

// "-" reads standard input; its length is measured only when it can seek.
TEST(InputSourceStdin, DashReadsStandardInput) {
  const std::string frame = numbered_bytes(17, 9);
  struct stdin_case {
    child_stdin kind;
    std::string length;
  };
  const stdin_case cases[] = {{child_stdin::pipe, "-7"}, {child_stdin::file, "34"}};
  for (const stdin_case &c : cases) {
    SCOPED_TRACE(c.length);
    const child_result result = run_in_child(
        [] {
          input_source source = source_named("-");
          source.length = -7;
          open_input_source(&source);
          image_fixture fixture;
          build_image(&fixture, QEL_IMG_FMT_I420, 3, 3);
          int frames = 0;
          while (read_next_frame(&source, &fixture.image)) {
            fwrite(frame_bytes(fixture.image).data(), 1, 17, stdout);
            ++frames;
          }
          close_input_source(&source);
          printf("|%d|%lld|%d", source.file_type, static_cast<long long>(source.length), frames);
        },
        c.kind, frame + frame);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, frame + frame + "|0|" + c.length + "|2");
  }

  // A Y4M stream through a pipe needs no seeking either.
  const child_result y4m = run_in_child(
      [] {
        input_source source = source_named("-");
        open_input_source(&source);
        qel_image image;
        memset(&image, 0, sizeof image);
        const int got = read_next_frame(&source, &image);
        printf("%d %dx%d %d", source.file_type, source.width, source.height, got);
        close_input_source(&source);
      },
      child_stdin::pipe, "YUV4MPEG2 W2 H2 F30:1 Ip\nFRAME\n" + numbered_bytes(6, 0));
  EXPECT_EQ(y4m.exit_status, 0) << y4m.err;
  EXPECT_EQ(y4m.out, "2 2x2 1");
}

}  // namespace
