// The conformance runner's digests: MD5 itself, which bytes of a picture it
// covers, and reading the independent decoder's listing.
#include "tools/conformance/frame_digests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/conformance/md5.h"

namespace {

using namespace conformance;

std::string md5_of(const std::string &data) {
  md5_state s;
  md5_init(&s);
  md5_update(&s, data.data(), data.size());
  uint8_t sum[16];
  md5_final(&s, sum);
  return md5_hex(sum);
}

TEST(Md5, KnownDigests) {
  const struct {
    std::string input, digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &c : cases) EXPECT_EQ(md5_of(c.input), c.digest) << '"' << c.input << '"';
}

// Feeding the data in pieces of every awkward size (around the 64-byte
// block and the 56-byte padding limit) gives the one-shot digest.
TEST(Md5, PiecewiseUpdatesMatchOneShot) {
  std::string million(1000000, 'a');
  const size_t pieces[] = {1, 7, 55, 56, 57, 63, 64, 65, 127, 4096};
  for (size_t piece : pieces) {
    md5_state s;
    md5_init(&s);
    for (size_t at = 0; at < million.size(); at += piece)
      md5_update(&s, million.data() + at, std::min(piece, million.size() - at));
    uint8_t sum[16];
    md5_final(&s, sum);
    EXPECT_EQ(md5_hex(sum), "7707d6ae4e027c70eea2a935c2296f21") << "pieces of " << piece;
  }
  for (size_t length = 50; length < 140; ++length) {
    std::string data(length, 'x');
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>(i * 37 + 11);
    md5_state s;
    md5_init(&s);
    md5_update(&s, data.data(), length / 3);
    md5_update(&s, data.data() + length / 3, length - length / 3);
    uint8_t sum[16];
    md5_final(&s, sum);
    EXPECT_EQ(md5_hex(sum), md5_of(data)) << "length " << length;
  }
}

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
    EXPECT_EQ(d.md5, md5_of(packed));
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
