// The public header compiles on its own and keeps the values callers rely on.
#include "common/qel_codec.h"

#include <gtest/gtest.h>

TEST(PublicHeader, FixedValues) {
  EXPECT_EQ(QEL_CODEC_OK, 0);
  EXPECT_EQ(QEL_CODEC_MEM_ERROR, 2);
  EXPECT_EQ(QEL_CODEC_INCAPABLE, 4);
  EXPECT_EQ(QEL_CODEC_INVALID_PARAM, 8);
  EXPECT_EQ(EFLAG_NO_UPD_ALTREF, 0x800000);
  EXPECT_EQ(CTRL_GET_VP9_REFERENCE, 128);
  EXPECT_EQ(QEL_IMG_FMT_I42016, QEL_IMG_FMT_I420 | QEL_IMG_FMT_HIGHBITDEPTH);
}
