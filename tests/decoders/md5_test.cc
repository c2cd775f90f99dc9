// The MD5 module against the test suite of its definition, plus block
// boundaries: splitting the input anywhere gives the same digest.
#include <gtest/gtest.h>

#include <string>

#include "decoders/md5.h"
// The module is compiled into its program only, so the test compiles it too.
#include "decoders/md5.cc"

namespace {

std::string hex_digest(const std::string &message, size_t piece) {
  md5_state state;
  md5_begin(&state);
  for (size_t at = 0; at < message.size(); at += piece) {
    const size_t n = std::min(piece, message.size() - at);
    md5_add(&state, message.data() + at, static_cast<uint32_t>(n));
  }
  uint8_t digest[16];
  md5_finish(digest, &state);
  char text[33];
  for (int i = 0; i < 16; ++i) snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

TEST(Md5, TestSuite) {
  const struct {
    const char *message;
    const char *digest;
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
  for (const auto &c : cases)
    for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, size_t{1000}})
      EXPECT_EQ(hex_digest(c.message, piece), c.digest) << c.message << " in pieces of " << piece;
}

TEST(Md5, LengthsAroundThePaddingBoundary) {
  // 55 bytes pad within one block, 56 to 63 need a second; the digest must
  // not depend on how the bytes arrive.
  for (size_t n : {55, 56, 57, 63, 64, 65, 119, 120, 128}) {
    std::string message(n, '\0');
    for (size_t i = 0; i < n; ++i) message[i] = static_cast<char>(i * 31 + 7);
    EXPECT_EQ(hex_digest(message, 3), hex_digest(message, n)) << n;
  }
  EXPECT_EQ(hex_digest(std::string(56, 'a'), 56), "3b0c8ac703f828b04c6c197006d17218");
}

TEST(Md5, MillionBytesInAwkwardPieces) {
  const std::string million(1000000, 'a');
  for (size_t piece : {1, 7, 55, 56, 57, 63, 64, 65, 127, 4096})
    EXPECT_EQ(hex_digest(million, piece), "7707d6ae4e027c70eea2a935c2296f21") << "pieces of " << piece;
}

TEST(Md5, FinishClearsTheState) {
  md5_state state;
  md5_begin(&state);
  md5_add(&state, "abc", 3);
  uint8_t digest[16];
  md5_finish(digest, &state);
  const md5_state zero = {};
  EXPECT_EQ(memcmp(&state, &zero, sizeof state), 0);
}

}  // namespace
