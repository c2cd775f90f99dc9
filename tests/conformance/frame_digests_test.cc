// The conformance runner's digests: which bytes of a picture they cover, and
// reading the independent decoder's listing.
#include "tools/conformance/frame_digests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {


// A picture whose rows are padded with bytes that must not be hashed, and
// whose chroma planes are rounded up for an odd size.
TEST(PictureDigest, HashesVisibleSamplesOnly) {
  for (bool wide : {false, true}) {
    const unsigned w = 5, h = 3, cw = 3, ch = 2;
    const int bytes = wide ? 2 : 1;
    std::vector<unsigned char> planes[3];
    std::string packed;
    qel_image picture = {};
    picture.format = wide ? QEL_IMG_FMT_I42016 : QEL_IMG_FMT_I420;
    picture.display_width = w;
    picture.display_height = h;
    picture.chroma_shift_x = picture.chroma_shift_y = 1;
    for (int p = 0; p < 3; ++p) {
      unsigned pw = p ? cw : w, ph = p ? ch : h;
      int pitch = static_cast<int>(pw * bytes) + 7;
      planes[p].assign(static_cast<size_t>(pitch) * ph, 0xee);  // padding
      for (unsigned y = 0; y < ph; ++y) {
        for (unsigned x = 0; x < pw * bytes; ++x) {
          unsigned char v = static_cast<unsigned char>(p * 50 + y * 10 + x);
          planes[p][y * pitch + x] = v;
          packed += static_cast<char>(v);
        }
      }
      picture.plane[p] = planes[p].data();
      picture.pitch[p] = pitch;
    }
    picture_digest d;
    std::string error;
    ASSERT_TRUE(digest_visible_planes(picture, &d, &error)) << error;
    EXPECT_EQ(d.md5, hex_md5(packed));
    EXPECT_EQ(d.bytes, packed.size());
  }
}

TEST(PictureDigest, RefusesPicturesItCannotHash) {
  unsigned char samples[64] = {};
  qel_image picture = {};
  picture.format = QEL_IMG_FMT_I420;
  picture.display_width = 8;
  picture.display_height = 4;
  picture.chroma_shift_x = picture.chroma_shift_y = 1;
  for (int p = 0; p < 3; ++p) {
    picture.plane[p] = samples;
    picture.pitch[p] = 8;
  }
  picture_digest d;
  std::string error;
  qel_image narrow = picture;
  narrow.pitch[0] = 4;
  EXPECT_FALSE(digest_visible_planes(narrow, &d, &error));
  EXPECT_NE(error.find("pitch"), std::string::npos) << error;
  qel_image missing = picture;
  missing.plane[2] = nullptr;
  EXPECT_FALSE(digest_visible_planes(missing, &d, &error));
  EXPECT_NE(error.find("no samples"), std::string::npos) << error;
  qel_image packed_format = picture;
  packed_format.format = 0x2;
  EXPECT_FALSE(digest_visible_planes(packed_format, &d, &error));
}

TEST(Framemd5Listing, ReadsStreamZeroChecksums) {
  const std::string listing =
      "#format: frame checksums\n"
      "#version: 2\n"
      "#hash: MD5\n"
      "#tb 0: 1/30\n"
      "#stream#, dts,        pts, duration,     size, hash\n"
      "0,          0,          0,        1,     6144, 8a2f5ec2e0a8a1c9e3c3c0d8a8b0c0d1\n"
      "1,          0,          0,        1,      100, 00000000000000000000000000000000\n"
      "0,          1,          1,        1,     6144, 0123456789abcdef0123456789abcdef\n";
  std::vector<picture_digest> digests;
  std::string error;
  ASSERT_TRUE(parse_framemd5(listing, &digests, &error)) << error;
  ASSERT_EQ(digests.size(), 2u);
  EXPECT_EQ(digests[0].md5, "8a2f5ec2e0a8a1c9e3c3c0d8a8b0c0d1");
  EXPECT_EQ(digests[0].bytes, 6144u);
  EXPECT_EQ(digests[1].md5, "0123456789abcdef0123456789abcdef");

  const char *bad[] = {
      "0, 0, 0, 1, 6144\n",                                           // no hash
      "0, 0, 0, 1, 6144, 8a2f5ec2e0a8a1c9e3c3c0d8a8b0c0\n",           // short hash
      "0, 0, x, 1, 6144, 8a2f5ec2e0a8a1c9e3c3c0d8a8b0c0d1\n",         // not a number
      "[vp8 @ 0x1] something went wrong\n",                           // a stray message
  };
  for (const char *line : bad) {
    EXPECT_FALSE(parse_framemd5(line, &digests, &error)) << line;
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
  }
}

}  // namespace
