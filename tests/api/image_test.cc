// Image allocation for every format and alignment, and the safety of
// qel_img_free on every kind of descriptor.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "common/qel_codec.h"
#include "libqel6/api/image_util.h"

namespace {

struct FormatCase {
  unsigned format;
  unsigned shift_x, shift_y;
  int bits_per_pixel;
  int sample_bytes;
  bool v_first;
};

const FormatCase kFormats[] = {
    {QEL_IMG_FMT_I420, 1, 1, 12, 1, false},   {QEL_IMG_FMT_I422, 1, 0, 16, 1, false},
    {QEL_IMG_FMT_I444, 0, 0, 24, 1, false},   {QEL_IMG_FMT_I440, 0, 1, 16, 1, false},
    {QEL_IMG_FMT_YV12, 1, 1, 12, 1, true},    {QEL_IMG_FMT_I42016, 1, 1, 24, 2, false},
    {QEL_IMG_FMT_I42216, 1, 0, 32, 2, false}, {QEL_IMG_FMT_I44416, 0, 0, 48, 2, false},
    {QEL_IMG_FMT_I44016, 0, 1, 32, 2, false},
};

uintptr_t address(const void *p) { return reinterpret_cast<uintptr_t>(p); }

TEST(ImageAlloc, LayoutOfEveryFormat) {
  const unsigned sizes[][2] = {{64, 48}, {33, 17}, {1, 1}, {352, 288}};
  for (const FormatCase &f : kFormats) {
    for (const auto &size : sizes) {
      for (unsigned align : {1u, 16u, 32u, 64u, 4096u}) {
        unsigned w = size[0], h = size[1];
        SCOPED_TRACE(testing::Message() << std::hex << "format 0x" << f.format << std::dec << " "
                                        << w << "x" << h << " align " << align);
        qel_image image;
        memset(&image, 0xa5, sizeof image);  // nothing stale may survive
        ASSERT_EQ(qel_img_alloc(&image, f.format, w, h, align), &image);
        EXPECT_EQ(image.format, f.format);
        EXPECT_EQ(image.display_width, w);
        EXPECT_EQ(image.display_height, h);
        // Stored sizes cover whole chroma samples.
        EXPECT_EQ(image.stored_width, (w + (1u << f.shift_x) - 1) >> f.shift_x << f.shift_x);
        EXPECT_EQ(image.stored_height, (h + (1u << f.shift_y) - 1) >> f.shift_y << f.shift_y);
        EXPECT_EQ(image.chroma_shift_x, f.shift_x);
        EXPECT_EQ(image.chroma_shift_y, f.shift_y);
        EXPECT_EQ(image.bits_per_pixel, f.bits_per_pixel);
        EXPECT_EQ(image.depth, f.sample_bytes == 1 ? 8u : 0u);
        EXPECT_EQ(image.plane[3], nullptr);
        EXPECT_EQ(image.img_data_owner, 1);
        EXPECT_EQ(image.self_allocd, 0);
        EXPECT_EQ(image.plane[0], image.img_data);

        unsigned cw = image.stored_width >> f.shift_x, ch = image.stored_height >> f.shift_y;
        for (int p = 0; p < 3; ++p) {
          EXPECT_EQ(address(image.plane[p]) % align, 0u) << "plane " << p;
          EXPECT_EQ(unsigned(image.pitch[p]) % align, 0u) << "plane " << p;
        }
        EXPECT_GE(image.pitch[0], int(image.stored_width) * f.sample_bytes);
        EXPECT_GE(image.pitch[1], int(cw) * f.sample_bytes);
        EXPECT_EQ(image.pitch[1], image.pitch[2]);
        // Planes in memory order: Y, then U and V (V first for YV12), no overlap.
        const unsigned char *first = f.v_first ? image.plane[2] : image.plane[1];
        const unsigned char *second = f.v_first ? image.plane[1] : image.plane[2];
        EXPECT_GE(first, image.plane[0] + size_t(image.pitch[0]) * image.stored_height);
        EXPECT_GE(second, first + size_t(image.pitch[1]) * ch);
        // Every stored sample of every plane is writable (the sanitizer build
        // catches a plane that is too short) and starts zeroed.
        for (int p = 0; p < 3; ++p) {
          unsigned rows = p == 0 ? image.stored_height : ch;
          unsigned row_bytes = (p == 0 ? image.stored_width : cw) * f.sample_bytes;
          for (unsigned r = 0; r < rows; ++r) {
            unsigned char *row = image.plane[p] + size_t(r) * image.pitch[p];
            EXPECT_EQ(row[row_bytes - 1], 0);
            memset(row, p + 1, row_bytes);
          }
        }
        EXPECT_EQ(image.plane[1][0], 2);  // V rows did not overwrite U
        qel_img_free(&image);
      }
    }
  }
}

TEST(ImageAlloc, RefusesBadArguments) {
  qel_image image;
  const struct {
    const char *what;
    unsigned format, width, height, align;
  } cases[] = {
      {"no format", QEL_IMG_FMT_NONE, 64, 64, 1},
      {"unknown format", 0x103, 64, 64, 1},
      {"16-bit YV12", QEL_IMG_FMT_YV12 | QEL_IMG_FMT_HIGHBITDEPTH, 64, 64, 1},
      {"alignment not a power of two", QEL_IMG_FMT_I420, 64, 64, 24},
      {"alignment above 65536", QEL_IMG_FMT_I420, 64, 64, 131072},
      {"width 0", QEL_IMG_FMT_I420, 0, 64, 1},
      {"height 0", QEL_IMG_FMT_I444, 64, 0, 1},
      {"width beyond any codec", QEL_IMG_FMT_I420, 65537, 16, 1},
      {"absurd size", QEL_IMG_FMT_I44416, 0xffffffffu, 0xffffffffu, 65536},
  };
  for (const auto &c : cases) EXPECT_EQ(qel_img_alloc(&image, c.format, c.width, c.height, c.align), nullptr) << c.what;

  // Alignment 0 asks for none.
  ASSERT_NE(qel_img_alloc(&image, QEL_IMG_FMT_I420, 7, 5, 0), nullptr);
  EXPECT_EQ(image.pitch[0], 8);
  EXPECT_EQ(image.pitch[1], 4);
  qel_img_free(&image);
  // The largest alignment and the largest size are accepted.
  ASSERT_NE(qel_img_alloc(&image, QEL_IMG_FMT_I420, 16, 16, 65536), nullptr);
  EXPECT_EQ(address(image.plane[2]) % 65536, 0u);
  qel_img_free(&image);
  ASSERT_NE(qel_img_alloc(&image, QEL_IMG_FMT_I420, 65536, 2, 1), nullptr);
  qel_img_free(&image);
}

TEST(ImageAlloc, RecordAllocatedWhenNoneGiven) {
  qel_image *image = qel_img_alloc(nullptr, QEL_IMG_FMT_I42016, 40, 30, 32);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->self_allocd, 1);
  EXPECT_GE(image->pitch[0], 80);
  image->plane[2][image->pitch[2] * 14 + 39] = 1;
  qel_img_free(image);  // the leak checker of the sanitizer build sees a missed record
}

TEST(ImageFree, SafeOnEveryDescriptor) {
  qel_img_free(nullptr);

  // Twice on caller storage: the second call finds nothing to free.
  qel_image image;
  ASSERT_NE(qel_img_alloc(&image, QEL_IMG_FMT_I420, 32, 32, 16), nullptr);
  qel_image copy = image;
  qel_img_free(&image);
  EXPECT_EQ(image.img_data, nullptr);
  EXPECT_EQ(image.plane[0], nullptr);
  qel_img_free(&image);
  // A copy taken before the free claims ownership of a buffer already gone.
  qel_img_free(&copy);

  // A copy of an allocated record, freed first, then the record itself.
  qel_image *record = qel_img_alloc(nullptr, QEL_IMG_FMT_I444, 8, 8, 1);
  ASSERT_NE(record, nullptr);
  qel_image record_copy = *record;  // claims self_allocd, but is not the record
  qel_img_free(&record_copy);
  qel_img_free(record);

  // A descriptor of codec-owned pixels, and one the caller built.
  unsigned char pixels[16 * 16 * 3];
  qel_image view;
  ASSERT_TRUE(qel::describe_image(&view, QEL_IMG_FMT_I444, 16, 16, 16, 16, 8,
                                  {pixels, pixels + 256, pixels + 512, 16, 16}));
  EXPECT_EQ(view.img_data_owner, 0);
  EXPECT_EQ(view.self_allocd, 0);
  EXPECT_EQ(view.plane[1], pixels + 256);
  EXPECT_EQ(view.chroma_shift_x, 0u);
  EXPECT_EQ(view.bits_per_pixel, 24);
  qel_img_free(&view);
  EXPECT_EQ(view.plane[0], pixels);  // left alone
  qel_image built = {};
  built.plane[0] = pixels;
  built.img_data = pixels;
  built.img_data_owner = 1;
  built.self_allocd = 1;
  qel_img_free(&built);  // claims everything, owns nothing the library gave
  EXPECT_FALSE(qel::describe_image(&view, 0x103, 16, 16, 16, 16, 8, {pixels, pixels, pixels, 16, 16}));
}

}  // namespace
