#include "common/raw_frames.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "tests/common/image_fixture.h"

using common_test::build_image;
using common_test::image_fixture;

namespace {

std::string file_contents(FILE *file) {
  std::string text;
  fflush(file);
  rewind(file);
  int c;
  while ((c = fgetc(file)) != EOF) text.push_back(static_cast<char>(c));
  return text;
}

FILE *file_with(const std::string &bytes) {
  FILE *file = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), file);
  rewind(file);
  return file;
}

// Bytes of one raw frame for `image`, each byte its position in the file
// plus `seed`, so a misplaced row or plane shows.
std::string numbered_frame(const qel_image &image, int seed) {
  size_t size = 0;
  for (int plane = 0; plane < 3; ++plane) size += plane_row_bytes(&image, plane) * plane_height(&image, plane);
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i + seed);
  return bytes;
}

TEST(RawFrames, PlaneSizesRoundChromaUp) {
  struct size_case {
    unsigned int format, width, height;
    unsigned int chroma_width, chroma_height;
    size_t chroma_row_bytes;
  };
  const size_case cases[] = {
      {QEL_IMG_FMT_I420, 3, 3, 2, 2, 2},   {QEL_IMG_FMT_I420, 5, 5, 3, 3, 3},
      {QEL_IMG_FMT_I420, 4, 2, 2, 1, 2},   {QEL_IMG_FMT_YV12, 7, 1, 4, 1, 4},
      {QEL_IMG_FMT_I422, 5, 3, 3, 3, 3},   {QEL_IMG_FMT_I444, 5, 3, 5, 3, 5},
      {QEL_IMG_FMT_I440, 5, 3, 5, 2, 5},   {QEL_IMG_FMT_I42016, 3, 3, 2, 2, 4},
  };
  for (const size_case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.format << std::dec << " " << c.width << "x" << c.height);
    image_fixture fixture;
    build_image(&fixture, c.format, c.width, c.height);
    const qel_image *image = &fixture.image;
    const size_t sample = (c.format & QEL_IMG_FMT_HIGHBITDEPTH) ? 2 : 1;
    EXPECT_EQ(plane_width(image, 0), c.width);
    EXPECT_EQ(plane_height(image, 0), c.height);
    EXPECT_EQ(plane_row_bytes(image, 0), c.width * sample);
    for (int plane = 1; plane < 3; ++plane) {
      EXPECT_EQ(plane_width(image, plane), c.chroma_width);
      EXPECT_EQ(plane_height(image, plane), c.chroma_height);
      EXPECT_EQ(plane_row_bytes(image, plane), c.chroma_row_bytes);
    }
  }
}

// A frame written from a padded image holds the visible samples only, in Y,
// U, V order; reading it into an image with other padding restores every
// visible sample and leaves the padding alone.
TEST(RawFrames, WriteThenReadRoundTripsVisibleAreaOnly) {
  struct trip_case {
    unsigned int format, width, height;
    size_t frame_bytes;
  };
  const trip_case cases[] = {
      {QEL_IMG_FMT_I420, 3, 3, 17},   {QEL_IMG_FMT_I420, 5, 5, 43},  {QEL_IMG_FMT_YV12, 5, 5, 43},
      {QEL_IMG_FMT_I422, 5, 3, 33},   {QEL_IMG_FMT_I444, 2, 2, 12},  {QEL_IMG_FMT_I42016, 3, 3, 34},
  };
  for (const trip_case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.format << std::dec << " " << c.width << "x" << c.height);
    image_fixture source;
    build_image(&source, c.format, c.width, c.height, /*padding=*/5, /*fill=*/0xEE);
    const std::string frame = numbered_frame(source.image, 1);
    ASSERT_EQ(frame.size(), c.frame_bytes);

    FILE *in = file_with(frame);
    ASSERT_EQ(read_image(&source.image, in), 1);
    fclose(in);
    // Planes land in memory in file order, whatever the format's name says.
    size_t offset = 0;
    for (int plane = 0; plane < 3; ++plane) {
      const size_t row_bytes = plane_row_bytes(&source.image, plane);
      for (unsigned int row = 0; row < plane_height(&source.image, plane); ++row) {
        const unsigned char *at = image_row(&source.image, plane, row);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(at), row_bytes), frame.substr(offset, row_bytes))
            << "plane " << plane << " row " << row;
        EXPECT_EQ(at[row_bytes], 0xEE) << "padding of plane " << plane << " row " << row;
        offset += row_bytes;
      }
    }

    FILE *out = tmpfile();
    write_image(&source.image, out);
    EXPECT_EQ(file_contents(out), frame);
    fclose(out);
  }
}

TEST(RawFrames, ReadReportsShortFrames) {
  image_fixture fixture;
  build_image(&fixture, QEL_IMG_FMT_I420, 3, 3);
  const std::string frame = numbered_frame(fixture.image, 0);  // 17 bytes
  struct short_case {
    size_t bytes;
    std::vector<int> results;  // of successive reads
  };
  const short_case cases[] = {
      {0, {0}},
      {2, {0}},    // inside the first Y row
      {16, {0}},   // one byte short in the last V row
      {17, {1, 0}},
      {17 + 9, {1, 0}},  // a trailing partial frame is not delivered
      {34, {1, 1, 0}},
  };
  for (const short_case &c : cases) {
    SCOPED_TRACE(c.bytes);
    FILE *file = file_with((frame + frame).substr(0, c.bytes));
    for (size_t i = 0; i < c.results.size(); ++i) EXPECT_EQ(read_image(&fixture.image, file), c.results[i]) << "read " << i;
    fclose(file);
  }
}

}  // namespace
