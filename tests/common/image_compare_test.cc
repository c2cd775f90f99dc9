/*
 * Checks picture comparison, the search for the first differing sample in each plane, and the
 * narrowing of 16-bit samples to 8 bits. Most tests build two pictures with the same
 * position-based pattern, change chosen samples or the layout, and look at what is reported. Pitch
 * padding gets its own fill bytes, so code that reads or writes beyond the visible width shows up.
 * Refused conversions end the process, so those calls run in a forked child whose exit status and
 * messages are examined.
 */
#include "common/image_compare.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "common/raw_frames.h"
#include "tests/common/child_run.h"
#include "tests/common/image_fixture.h"

using common_test::build_image;
using common_test::image_fixture;
using common_test::run_in_child;
using common_test::sample8;
using common_test::set_sample16;

namespace {

// Visible samples numbered so that neighbouring rows and planes differ.
void fill_pattern(qel_image *image) {
  const int bytes = image_sample_bytes(image);
  for (int plane = 0; plane < 3; ++plane)
    for (unsigned int row = 0; row < plane_height(image, plane); ++row)
      for (unsigned int column = 0; column < plane_width(image, plane); ++column) {
        // Plane 1, row 2, column 3 gives 71 + 26 + 9 = 106. The value depends on position and not
        // on picture size, so pictures of different sizes agree where they overlap. Larger values
        // wrap at 256 for 8-bit samples and at 1024 for 16-bit ones.
        const unsigned int value = plane * 71 + row * 13 + column * 3;
        if (bytes == 2)
          set_sample16(image, plane, row, column, static_cast<uint16_t>(value & 0x3ff));
        else
          *sample8(image, plane, row, column) = static_cast<unsigned char>(value);
      }
}

void build_pattern(image_fixture *fixture, unsigned int format, unsigned int width,
                   unsigned int height, unsigned int padding = 0, unsigned char fill = 0) {
  // The picture must be built first: the pattern then overwrites the visible samples and leaves
  // the fill value in the padding.
  build_image(fixture, format, width, height, padding, fill);
  fill_pattern(&fixture->image);
}

void expect_location(const mismatch_location &found, int row, int column, int first, int second) {
  EXPECT_EQ(found.row, row);
  EXPECT_EQ(found.column, column);
  EXPECT_EQ(found.first_value, first);
  EXPECT_EQ(found.second_value, second);
}

// A plane without a difference is reported with -1 in all four fields, which no real position or
// sample can produce.
void expect_none(const mismatch_location &found) { expect_location(found, -1, -1, -1, -1); }

TEST(ImagesEqual, ComparesFormatSizeAndVisibleSamplesOnly) {
  struct equal_case {
    const char *name;
    // Either rebuilds the second picture in another shape or flips one bit in it. The lambdas
    // capture nothing, which is what lets them convert to this plain function pointer.
    void (*change)(image_fixture *second);
    int expected;
  };
  const equal_case cases[] = {
      {"same samples, other pitch and padding bytes",
       [](image_fixture *second) {
         build_pattern(second, QEL_IMG_FMT_I420, 5, 5, /*padding=*/9, /*fill=*/0x5A);
       },
       1},
      {"16-bit copy of the samples",
       [](image_fixture *second) { build_pattern(second, QEL_IMG_FMT_I42016, 5, 5); }, 0},
      {"same samples, other format name",
       [](image_fixture *second) { build_pattern(second, QEL_IMG_FMT_YV12, 5, 5); }, 0},
      {"one column wider", [](image_fixture *second) { build_pattern(second, QEL_IMG_FMT_I420, 6, 5); }, 0},
      {"one row taller", [](image_fixture *second) { build_pattern(second, QEL_IMG_FMT_I420, 5, 6); }, 0},
      {"last Y sample differs", [](image_fixture *second) { *sample8(&second->image, 0, 4, 4) ^= 1; }, 0},
      // The rounded-up chroma column and row are part of the picture.
      {"last V sample differs", [](image_fixture *second) { *sample8(&second->image, 2, 2, 2) ^= 1; }, 0},
      {"first U sample differs", [](image_fixture *second) { *sample8(&second->image, 1, 0, 0) ^= 1; }, 0},
  };
  image_fixture first;
  // A 5x5 picture has 3x3 chroma planes, so (2, 2) is their last sample. Its pattern values stay
  // below 256, so the 16-bit copy holds equal numbers and is unequal by format alone.
  build_pattern(&first, QEL_IMG_FMT_I420, 5, 5, /*padding=*/3, /*fill=*/0xA5);
  for (const equal_case &c : cases) {
    SCOPED_TRACE(c.name);
    image_fixture second;
    // Each case starts from a fresh twin of the first picture, so one case's change can't reach
    // the next.
    build_pattern(&second, QEL_IMG_FMT_I420, 5, 5, /*padding=*/3, /*fill=*/0xA5);
    c.change(&second);
    EXPECT_EQ(images_equal(&first.image, &second.image), c.expected);
    // The result must not depend on which picture is passed first.
    EXPECT_EQ(images_equal(&second.image, &first.image), c.expected);
  }
}

TEST(ImagesEqual, SixteenBitRowsCompareBothBytes) {
  image_fixture first, second;
  build_pattern(&first, QEL_IMG_FMT_I44416, 3, 2);
  build_pattern(&second, QEL_IMG_FMT_I44416, 3, 2, /*padding=*/4);
  EXPECT_EQ(images_equal(&first.image, &second.image), 1);
  // The high byte of the last sample of the last V row.
  second.image.plane[2][second.image.pitch[2] + 5] ^= 0x01;
  // Column 2 occupies bytes 4 and 5 of its row, so a comparison covering width bytes, here 3,
  // instead of twice the width would miss this change.
  EXPECT_EQ(images_equal(&first.image, &second.image), 0);
}

TEST(LocateMismatch, NoDifferenceGivesMinusOneEverywhere) {
  image_fixture first, second;
  build_pattern(&first, QEL_IMG_FMT_I420, 130, 70);
  // The padding differs in size and content from the first picture's, so stepping with the wrong
  // pitch or scanning past the width would report a mismatch.
  build_pattern(&second, QEL_IMG_FMT_I420, 130, 70, /*padding=*/6, /*fill=*/0xFF);
  mismatch_location y, u, v;
  locate_mismatch(&first.image, &second.image, &y, &u, &v);
  expect_none(y);
  expect_none(u);
  expect_none(v);
}

TEST(LocateMismatch, ReportsFirstDifferenceInBlockOrderForEachPlane) {
  image_fixture first, second;
  build_pattern(&first, QEL_IMG_FMT_I420, 130, 100);  // chroma 65 x 50, blocks 32 x 32
  build_pattern(&second, QEL_IMG_FMT_I420, 130, 100);
  // Y: only in the cut-off second block row (rows 64-99).
  *sample8(&first.image, 0, 69, 3) = 10;
  *sample8(&second.image, 0, 69, 3) = 20;
  // U: row 40 comes first in raster order, but row 0 column 60 lies in the
  // second block of the first block row, which is scanned before it.
  *sample8(&first.image, 1, 40, 10) = 1;
  *sample8(&second.image, 1, 40, 10) = 2;
  *sample8(&first.image, 1, 0, 60) = 3;
  *sample8(&second.image, 1, 0, 60) = 4;
  // V: the rounded-up last column of the last row.
  *sample8(&first.image, 2, 49, 64) = 200;
  *sample8(&second.image, 2, 49, 64) = 7;

  mismatch_location y, u, v;
  locate_mismatch(&first.image, &second.image, &y, &u, &v);
  // Positions count from the plane's origin and not from the block: row 69 is the sixth row of the
  // second block row.
  expect_location(y, 69, 3, 10, 20);
  expect_location(u, 0, 60, 3, 4);
  // This sample lies in partial blocks both ways: column 64 is alone in a third block, and the
  // second block row ends at row 49. Skipping incomplete blocks would lose it.
  expect_location(v, 49, 64, 200, 7);
}

TEST(LocateMismatch, HighVariantReportsWholeSixteenBitSamples) {
  image_fixture first, second;
  build_pattern(&first, QEL_IMG_FMT_I42016, 130, 100);
  build_pattern(&second, QEL_IMG_FMT_I42016, 130, 100, /*padding=*/2);
  // 1023 is 0x3FF and 511 is 0x1FF, so a comparison of low bytes would see no difference. Column
  // 129 is also the last one, in a block just two samples wide.
  set_sample16(&first.image, 0, 0, 129, 1023);
  set_sample16(&second.image, 0, 0, 129, 511);  // the same low byte
  set_sample16(&first.image, 1, 40, 10, 5);
  set_sample16(&second.image, 1, 40, 10, 6);
  set_sample16(&first.image, 1, 0, 60, 700);
  set_sample16(&second.image, 1, 0, 60, 300);

  mismatch_location y, u, v;
  locate_mismatch_high(&first.image, &second.image, &y, &u, &v);
  expect_location(y, 0, 129, 1023, 511);
  expect_location(u, 0, 60, 700, 300);
  expect_none(v);
}

// Pictures of different size are unequal; locating within them must stay
// inside both buffers (the sanitizer build checks that) and still find a
// difference in the part they share.
TEST(LocateMismatch, StaysInsideASmallerOrNarrowerSecondImage) {
  image_fixture first, smaller;
  build_pattern(&first, QEL_IMG_FMT_I420, 130, 70);
  build_pattern(&smaller, QEL_IMG_FMT_I420, 64, 32);
  mismatch_location y, u, v;
  // The shared 64x32 area has equal samples, and a difference in size alone is not reported as a
  // location.
  locate_mismatch(&first.image, &smaller.image, &y, &u, &v);
  expect_none(y);
  expect_none(u);
  expect_none(v);
  *sample8(&smaller.image, 0, 31, 63) ^= 0x80;
  locate_mismatch(&first.image, &smaller.image, &y, &u, &v);
  // (31, 63) is the last sample of the smaller picture, so the scan must reach the very edge of
  // the shared area.
  EXPECT_EQ(y.row, 31);
  EXPECT_EQ(y.column, 63);

  image_fixture narrow;  // 8-bit samples under the 16-bit locator
  build_pattern(&narrow, QEL_IMG_FMT_I420, 130, 70);
  image_fixture wide;
  build_pattern(&wide, QEL_IMG_FMT_I42016, 130, 70);
  // Sample (0, 0) is 0 in both; the 8-bit row's bytes 0 and 3 read as 768.
  locate_mismatch_high(&wide.image, &narrow.image, &y, &u, &v);
  expect_location(y, 0, 0, 0, 768);
  // Swapping the pictures swaps the values, as first_value belongs to the first argument.
  locate_mismatch_high(&narrow.image, &wide.image, &y, &u, &v);
  expect_location(y, 0, 0, 768, 0);
  // The 8-bit locator on 16-bit pictures compares the first width bytes of
  // each row: the high byte of sample 0 against the 8-bit sample 1.
  locate_mismatch(&wide.image, &narrow.image, &y, &u, &v);
  expect_location(y, 0, 1, 0, 3);
}

TEST(NarrowImage, KeepsTheLowEightBitsOfEverySample) {
  image_fixture source, destination;
  build_image(&source, QEL_IMG_FMT_I42016, 3, 3, /*padding=*/2);
  build_image(&destination, QEL_IMG_FMT_I420, 3, 3, /*padding=*/1, /*fill=*/0xCC);
  // The values tell truncation from other conversions: 256 must become 0, where clamping would
  // give 255 and a shift by two bits 64. Likewise 0x1234 becomes 0x34 and 0x0180 becomes 0x80.
  const uint16_t y_values[3][3] = {{1023, 256, 255}, {0, 511, 0x1234}, {0xFFFF, 1, 0x0180}};
  for (unsigned int row = 0; row < 3; ++row)
    for (unsigned int column = 0; column < 3; ++column)
      set_sample16(&source.image, 0, row, column, y_values[row][column]);
  for (unsigned int row = 0; row < 2; ++row)
    for (unsigned int column = 0; column < 2; ++column) {
      // The two chroma planes keep different low bytes, 0 to 3 for U and 0xF0 to 0xF3 for V, so
      // swapped planes would be noticed.
      set_sample16(&source.image, 1, row, column, static_cast<uint16_t>(0x300 + row * 2 + column));
      set_sample16(&source.image, 2, row, column, static_cast<uint16_t>(0x2F0 + row * 2 + column));
    }

  narrow_image(&destination.image, &source.image);

  for (unsigned int row = 0; row < 3; ++row) {
    for (unsigned int column = 0; column < 3; ++column)
      EXPECT_EQ(*sample8(&destination.image, 0, row, column), y_values[row][column] & 0xFF)
          << row << "," << column;
    // Column 3 is the padding byte after three visible samples; its fill value must survive, or
    // the row was written too far.
    EXPECT_EQ(*sample8(&destination.image, 0, row, 3), 0xCC) << "padding of row " << row;
  }
  for (unsigned int row = 0; row < 2; ++row)
    for (unsigned int column = 0; column < 2; ++column) {
      EXPECT_EQ(*sample8(&destination.image, 1, row, column), row * 2 + column);
      EXPECT_EQ(*sample8(&destination.image, 2, row, column), 0xF0 + row * 2 + column);
    }
}

TEST(NarrowImage, AcceptsEachEightBitPlanarLayout) {
  const unsigned int formats[] = {QEL_IMG_FMT_I420, QEL_IMG_FMT_I422, QEL_IMG_FMT_I444, QEL_IMG_FMT_I440};
  for (unsigned int format : formats) {
    SCOPED_TRACE(format);
    image_fixture source, destination, expected;
    // The flag turns each 8-bit format into its 16-bit counterpart. Pattern values at 5x3 reach at
    // most 2 * 71 + 2 * 13 + 4 * 3 = 180, so this test covers plane shapes and not the dropping of
    // high bits.
    build_pattern(&source, format | QEL_IMG_FMT_HIGHBITDEPTH, 5, 3);
    build_image(&destination, format, 5, 3);
    narrow_image(&destination.image, &source.image);
    build_image(&expected, format, 5, 3);
    for (int plane = 0; plane < 3; ++plane)
      for (unsigned int row = 0; row < plane_height(&expected.image, plane); ++row)
        for (unsigned int column = 0; column < plane_width(&expected.image, plane); ++column) {
          uint16_t sample;
          // Rows are addressed in bytes, so a column is two bytes wide. memcpy reads the sample
          // without needing an aligned 16-bit pointer.
          memcpy(&sample, image_row(&source.image, plane, row) + 2 * column, 2);
          *sample8(&expected.image, plane, row, column) = static_cast<unsigned char>(sample);
        }
    // The comparison includes format and size, so narrowing must leave the destination's
    // description as it was built.
    EXPECT_EQ(images_equal(&destination.image, &expected.image), 1);
  }
}

TEST(NarrowImage, RefusesMismatchedPicturesFatally) {
  struct refusal {
    const char *name;
    unsigned int destination_format, source_format;
    unsigned int destination_width, destination_height;
  };
  // The source is 4x4 in every row, so the sizes given are the destination's, and each row breaks
  // one condition. The YV12 pair does match in size and layout and is refused for the layout
  // itself.
  const refusal cases[] = {
      {"source not 16-bit", QEL_IMG_FMT_I420, QEL_IMG_FMT_I420, 4, 4},
      {"layouts differ", QEL_IMG_FMT_I422, QEL_IMG_FMT_I42016, 4, 4},
      {"destination 16-bit", QEL_IMG_FMT_I42016, QEL_IMG_FMT_I42016, 4, 4},
      {"YV12 is not narrowed", QEL_IMG_FMT_YV12, QEL_IMG_FMT_YV12 | QEL_IMG_FMT_HIGHBITDEPTH, 4, 4},
      {"width differs", QEL_IMG_FMT_I420, QEL_IMG_FMT_I42016, 2, 4},
      {"height differs", QEL_IMG_FMT_I420, QEL_IMG_FMT_I42016, 4, 6},
  };
  for (const refusal &c : cases) {
    SCOPED_TRACE(c.name);
    image_fixture source, destination;
    build_pattern(&source, c.source_format, 4, 4);
    build_image(&destination, c.destination_format, c.destination_width, c.destination_height);
    // The child works on its own copy of the captured pictures. If narrow_image returned, the
    // child would exit with 0, so status 1 proves that the call ended the process.
    const auto result = run_in_child([&] { narrow_image(&destination.image, &source.image); });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Fatal: Unsupported image conversion\n");
    EXPECT_EQ(result.out, "");
  }

  image_fixture source, destination;
  build_pattern(&source, QEL_IMG_FMT_I42016, 4, 4);
  build_image(&destination, QEL_IMG_FMT_I420, 4, 4);
  // Formats and sizes are a valid pair here and just the stored shift disagrees, so the refusal
  // must come from comparing the shifts themselves.
  destination.image.chroma_shift_y = 0;
  const auto result = run_in_child([&] { narrow_image(&destination.image, &source.image); });
  EXPECT_EQ(result.exit_status, 1) << "chroma shift differs";
  EXPECT_EQ(result.err, "Fatal: Unsupported image conversion\n");
}

}  // namespace
