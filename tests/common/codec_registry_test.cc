/*
 * Checks the encoder and decoder tables and the lookups that search them by name or by
 * four-character code. Both tables share one row order, which lets a single expected row number
 * serve for either lookup. A successful lookup must return the address of the table's own entry,
 * and a failed one null.
 */
#include "common/codec_registry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CodecRegistry, TablesHoldVp8ThenVp9WithTheirCodesAndGetters) {
  ASSERT_EQ(codec_table_size, 2u);
  EXPECT_STREQ(encoder_table[0].name, "vp8");
  // The first character sits in the lowest byte: 'V' 0x56, 'P' 0x50, '8' 0x38, '0' 0x30 read
  // upwards give 0x30385056.
  EXPECT_EQ(encoder_table[0].fourcc, 0x30385056u);
  EXPECT_EQ(encoder_table[0].interface, &qel_codec_vp8_cx);
  EXPECT_STREQ(encoder_table[1].name, "vp9");
  EXPECT_EQ(encoder_table[1].fourcc, 0x30395056u);
  EXPECT_EQ(encoder_table[1].interface, &qel_codec_vp9_cx);
  EXPECT_STREQ(decoder_table[0].name, "vp8");
  EXPECT_EQ(decoder_table[0].fourcc, 0x30385056u);
  EXPECT_EQ(decoder_table[0].interface, &qel_codec_vp8_dx);
  EXPECT_STREQ(decoder_table[1].name, "vp9");
  EXPECT_EQ(decoder_table[1].fourcc, 0x30395056u);
  EXPECT_EQ(decoder_table[1].interface, &qel_codec_vp9_dx);
}

TEST(CodecRegistry, NameLookupMatchesWholeTextCaseSensitively) {
  struct name_case {
    const char *name;
    int row;  // -1: no codec
  };
  const name_case cases[] = {
      {"vp8", 0}, {"vp9", 1},  {"VP8", -1}, {"Vp9", -1}, {"vp8 ", -1}, {"vp90", -1},
      {"vp", -1}, {"", -1},    {"vp7", -1}, {" vp8", -1},
  };
  for (const name_case &c : cases) {
    SCOPED_TRACE(std::string("'") + c.name + "'");
    const codec_entry *encoder = find_encoder_by_name(c.name);
    const codec_entry *decoder = find_decoder_by_name(c.name);
    if (c.row < 0) {
      EXPECT_EQ(encoder, nullptr);
      EXPECT_EQ(decoder, nullptr);
    } else {
      // Comparing addresses rather than contents proves that the entry is the table's own and not
      // a copy.
      EXPECT_EQ(encoder, &encoder_table[c.row]);
      EXPECT_EQ(decoder, &decoder_table[c.row]);
    }
  }
  // A null name must count as not found instead of being compared as text.
  EXPECT_EQ(find_encoder_by_name(nullptr), nullptr);
}

TEST(CodecRegistry, FourccLookupKnowsOnlyVp80AndVp90) {
  EXPECT_EQ(find_decoder_by_fourcc(0x30385056u), &decoder_table[0]);  // "VP80"
  EXPECT_EQ(find_decoder_by_fourcc(0x30395056u), &decoder_table[1]);  // "VP90"
  const uint32_t others[] = {
      0,
      0x30315641u,  // "AV10"
      0x56503830u,  // "VP80" with its bytes reversed
      0x30385076u,  // "vP80"
      0x31385056u,  // "VP81"
  };
  for (uint32_t fourcc : others) {
    SCOPED_TRACE(fourcc);
    EXPECT_EQ(find_decoder_by_fourcc(fourcc), nullptr);
  }
}

}  // namespace
