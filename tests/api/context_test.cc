// Initialisation, the context's states and the error texts.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "common/qel_codec.h"
#include "libqel6/api/codec_internal.h"
#include "tests/api/fake_codec.h"

namespace {

using qel_test::detail_of;

// Runs contexts through failed and successful initialisation, use and destruction, and compares
// each status returned with the error, detail text and fields left in the context. Two tests
// attach fake codecs instead of asking the factories, so they have an open context whichever
// codecs are built, and a FakeLog records what reaches the fakes. Contexts are zeroed when
// declared unless open_fake fills them. Destroy follows a failed init too, since the context still
// holds the failure's detail.
qel_enc_config default_config(qel_iface *iface) {
  qel_enc_config config;
  EXPECT_EQ(qel_codec_enc_config_default(iface, &config, 0), QEL_CODEC_OK);
  return config;
}

// Chooses the init call from the interface's direction, so one table can mix encoders and
// decoders. Flags and version go through untouched, which lets a test send a wrong version. A
// decoder gets a null configuration, which its init takes, while a null encoder configuration is
// refused.
qel_codec_err_t init(qel_codec_ctx *ctx, qel_iface *iface, long flags, int version) {
  if (iface->direction == qel::Direction::encoder) {
    qel_enc_config config = default_config(iface);
    return qel_codec_enc_init_ver(ctx, iface, &config, flags, version);
  }
  return qel_codec_dec_init_ver(ctx, iface, nullptr, flags, version);
}

// The two directions count their versions separately: 23 for encoders, 12 for decoders. Two rows
// give one direction the number that is right for the other, so a check against the wrong constant
// would let them pass.
TEST(Init, VersionMismatch) {
  struct Case {
    qel_iface *iface;
    int version;
    const char *detail;
  } cases[] = {
      {qel_codec_vp8_cx(), 22,
       "encoder interface version 22 was asked for; this library implements version 23"},
      {qel_codec_vp9_cx(), 12,
       "encoder interface version 12 was asked for; this library implements version 23"},
      {qel_codec_vp8_dx(), 23,
       "decoder interface version 23 was asked for; this library implements version 12"},
      {qel_codec_vp9_dx(), 0,
       "decoder interface version 0 was asked for; this library implements version 12"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.iface->name);
    qel_codec_ctx ctx = {};
    EXPECT_EQ(init(&ctx, c.iface, 0, c.version), QEL_CODEC_ABI_MISMATCH);
    EXPECT_EQ(ctx.err, QEL_CODEC_ABI_MISMATCH);
    EXPECT_STREQ(qel_codec_error(&ctx), "Interface version mismatch");
    EXPECT_EQ(detail_of(ctx), c.detail);
    // A refused context must not look open: with iface still null, a later init on it can go
    // ahead.
    EXPECT_EQ(ctx.iface, nullptr);
    qel_codec_destroy(&ctx);
  }
}

// Each row breaks one argument and keeps the rest valid, including the version number, so the
// detail text shows which check answered.
TEST(Init, RefusesWrongArguments) {
  qel_enc_config config = default_config(qel_codec_vp8_cx());
  struct Case {
    const char *what;
    // std::function lets lambdas that capture config by reference sit in the same table as those
    // that capture nothing.
    std::function<qel_codec_err_t(qel_codec_ctx *)> call;
    qel_codec_err_t status;
    const char *detail;
  } cases[] = {
      {"decoder interface to the encoder init",
       [&](qel_codec_ctx *ctx) {
         return qel_codec_enc_init_ver(ctx, qel_codec_vp8_dx(), &config, 0, 23);
       },
       QEL_CODEC_INVALID_PARAM, "QEL6 VP8 Decoder v6.0.0 is not an encoder interface"},
      {"encoder interface to the decoder init",
       [](qel_codec_ctx *ctx) {
         return qel_codec_dec_init_ver(ctx, qel_codec_vp9_cx(), nullptr, 0, 12);
       },
       QEL_CODEC_INVALID_PARAM, "QEL6 VP9 Encoder v6.0.0 is not a decoder interface"},
      {"no interface",
       [&](qel_codec_ctx *ctx) { return qel_codec_enc_init_ver(ctx, nullptr, &config, 0, 23); },
       QEL_CODEC_INVALID_PARAM, "no codec interface given"},
      {"no configuration",
       [](qel_codec_ctx *ctx) {
         return qel_codec_enc_init_ver(ctx, qel_codec_vp9_cx(), nullptr, 0, 23);
       },
       QEL_CODEC_INVALID_PARAM, "no encoder configuration given"},
      {"unknown encoder flag",
       [&](qel_codec_ctx *ctx) {
         // 0x20000 lies between the two known bits 0x10000 and 0x40000, so comparing with the
         // highest known flag would miss it; the test needs a mask of known bits.
         return qel_codec_enc_init_ver(ctx, qel_codec_vp8_cx(), &config, 0x20000, 23);
       },
       QEL_CODEC_INVALID_PARAM,
       "encoder initialisation flags 0x20000 have unknown bits (known: 0x10000 quality packets, "
       "0x40000 high bit depth)"},
      {"high bit depth on VP8",
       [&](qel_codec_ctx *ctx) {
         // 0x40000 is a known encoder flag and passes the mask. It is then refused because of the
         // codec, so the status is INCAPABLE and not INVALID_PARAM.
         return qel_codec_enc_init_ver(ctx, qel_codec_vp8_cx(), &config, 0x40000, 23);
       },
       QEL_CODEC_INCAPABLE, "VP8 has no high bit depth (flag 0x40000)"},
      {"high bit depth flag on a decoder",
       [](qel_codec_ctx *ctx) {
         // The same bit is unknown to decoders, even for VP9, so here it fails the mask and gives
         // INVALID_PARAM.
         return qel_codec_dec_init_ver(ctx, qel_codec_vp9_dx(), nullptr, 0x40000, 12);
       },
       QEL_CODEC_INVALID_PARAM,
       "decoder initialisation flags 0x40000 have unknown bits (known: 0x10000 post-processing)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    qel_codec_ctx ctx = {};
    EXPECT_EQ(c.call(&ctx), c.status);
    EXPECT_EQ(detail_of(ctx), c.detail);
    qel_codec_destroy(&ctx);
  }
  // With no context there is nowhere to keep a detail text, so the returned status is all that can
  // be checked.
  EXPECT_EQ(qel_codec_enc_init_ver(nullptr, qel_codec_vp8_cx(), &config, 0, 23),
            QEL_CODEC_INVALID_PARAM);
  EXPECT_EQ(qel_codec_dec_init_ver(nullptr, qel_codec_vp8_dx(), nullptr, 0, 12),
            QEL_CODEC_INVALID_PARAM);
}

// Once the checks pass, initialisation answers exactly what the codec's
// factory answers: while a codec is not built that is status 4 with "the
// VP8 decoder is not built yet" and the like; once it is, success.
TEST(Init, AnswersWhatTheFactoryAnswers) {
  struct Case {
    qel_iface *iface;
    long flags;
    const char *stub_detail;
  } cases[] = {
      {qel_codec_vp8_cx(), 0, "the VP8 encoder is not built yet"},
      {qel_codec_vp9_cx(), QEL_CODEC_USE_HIGHBITDEPTH | QEL_CODEC_USE_PSNR,
       "the VP9 encoder is not built yet"},
      {qel_codec_vp8_dx(), QEL_CODEC_USE_POSTPROC, "the VP8 decoder is not built yet"},
      {qel_codec_vp9_dx(), 0, "the VP9 decoder is not built yet"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.iface->name);
    // The factories report through these two variables, which then serve as the expected answer
    // for the init call below.
    qel_codec_err_t expected = QEL_CODEC_OK;
    std::string expected_detail;
    bool encoder = c.iface->direction == qel::Direction::encoder;
    // Asking for encoder defaults with a decoder interface is refused, so decoder rows get an
    // empty configuration that is never passed on.
    qel_enc_config config = encoder ? default_config(c.iface) : qel_enc_config{};
    bool vp8 = c.iface->codec == qel::Codec::vp8;
    // Calls the factory directly, with the same configuration and flags as the init below, and
    // keeps just whether it returned an instance. That makes the test hold both before and after a
    // codec is built.
    bool built = encoder ? (vp8 ? qel::create_vp8_encoder(config, c.flags, &expected, &expected_detail)
                                : qel::create_vp9_encoder(config, c.flags, &expected, &expected_detail)) != nullptr
                         : (vp8 ? qel::create_vp8_decoder(c.flags, nullptr, &expected, &expected_detail)
                                : qel::create_vp9_decoder(c.flags, nullptr, &expected, &expected_detail)) != nullptr;
    qel_codec_ctx ctx = {};
    qel_codec_err_t status = encoder ? qel_codec_enc_init_ver(&ctx, c.iface, &config, c.flags, 23)
                                     : qel_codec_dec_init_ver(&ctx, c.iface, nullptr, c.flags, 12);
    if (built) {
      EXPECT_EQ(status, QEL_CODEC_OK);
      EXPECT_EQ(ctx.iface, c.iface);
      EXPECT_STREQ(ctx.name, c.iface->name);
      EXPECT_EQ(ctx.init_flags, c.flags);
      EXPECT_EQ(qel_codec_destroy(&ctx), QEL_CODEC_OK);
      continue;
    }
    EXPECT_EQ(status, expected);
    EXPECT_EQ(detail_of(ctx), expected_detail);
    // The fixed text is required only for INCAPABLE. For any other failure it is enough that init
    // and factory agree.
    if (expected == QEL_CODEC_INCAPABLE) {
      EXPECT_EQ(expected_detail, c.stub_detail);
    }
    qel_codec_destroy(&ctx);
  }
}

// One context passes through the states in order: never opened, failed, open, cleared, then open
// again as a decoder. Each step relies on the state left by the one before, so steps cannot be
// moved alone.
TEST(Context, Lifecycle) {
  qel_codec_ctx ctx = {};
  // Never initialised: destroy and operations refuse, with a detail.
  EXPECT_EQ(qel_codec_destroy(&ctx), QEL_CODEC_INVALID_PARAM);
  EXPECT_EQ(detail_of(ctx), "the context is not initialised");
  EXPECT_EQ(qel_codec_encode(&ctx, nullptr, 0, 1, 0, 0), QEL_CODEC_INVALID_PARAM);
  EXPECT_EQ(qel_codec_destroy(nullptr), QEL_CODEC_INVALID_PARAM);

  // A failed initialisation, then a good one on the same context.
  EXPECT_EQ(init(&ctx, qel_codec_vp8_cx(), 0, 1), QEL_CODEC_ABI_MISMATCH);
  // Both fakes get a pointer to this log and count their destruction in it, so it has to outlive
  // them.
  qel_test::FakeLog log;
  // Attaching hands the instance over to the context and must also wipe the version error left by
  // the failed init, which the next three checks confirm.
  qel::attach_encoder(&ctx, qel_codec_vp8_cx(), 0, default_config(qel_codec_vp8_cx()),
                      std::make_unique<qel_test::FakeEncoder>(&log));
  EXPECT_EQ(ctx.err, QEL_CODEC_OK);
  EXPECT_EQ(qel_codec_error_detail(&ctx), nullptr);
  EXPECT_STREQ(qel_codec_error(&ctx), "Success");

  // An open context refuses a second initialisation and stays open.
  EXPECT_EQ(init(&ctx, qel_codec_vp8_cx(), 0, 23), QEL_CODEC_INVALID_PARAM);
  EXPECT_EQ(detail_of(ctx), "the context is already initialised; destroy it first");
  EXPECT_EQ(ctx.iface, qel_codec_vp8_cx());

  // Destroy releases the instance and clears the context for reuse.
  EXPECT_EQ(qel_codec_destroy(&ctx), QEL_CODEC_OK);
  // The count shows that destroy really released the fake; it reaches 2 further down because the
  // decoder shares this log.
  EXPECT_EQ(log.destroyed, 1);
  EXPECT_EQ(ctx.priv, nullptr);
  EXPECT_EQ(ctx.iface, nullptr);
  EXPECT_EQ(ctx.name, nullptr);
  qel::attach_decoder(&ctx, qel_codec_vp9_dx(), QEL_CODEC_USE_POSTPROC,
                      std::make_unique<qel_test::FakeDecoder>(&log));
  EXPECT_EQ(ctx.init_flags, QEL_CODEC_USE_POSTPROC);
  EXPECT_EQ(qel_codec_destroy(&ctx), QEL_CODEC_OK);
  EXPECT_EQ(log.destroyed, 2);
}

TEST(Context, OperationsOfTheOtherDirection) {
  qel_test::FakeLog log;
  qel_codec_ctx enc, dec;
  qel_test::open_fake(&enc, qel_codec_vp8_cx(), 0, &log);
  qel_test::open_fake(&dec, qel_codec_vp8_dx(), 0, &log);
  const void *it = nullptr;
  EXPECT_EQ(qel_codec_decode(&enc, nullptr, 0, nullptr, 0), QEL_CODEC_INVALID_PARAM);
  EXPECT_EQ(detail_of(enc),
            "qel_codec_decode needs a decoder context; this one holds QEL6 VP8 Encoder v6.0.0");
  // The getters return a pointer and no status, so a context of the wrong direction gives null,
  // the same answer as having no output.
  EXPECT_EQ(qel_codec_get_frame(&enc, &it), nullptr);
  EXPECT_EQ(qel_codec_encode(&dec, nullptr, 0, 1, 0, 0), QEL_CODEC_INVALID_PARAM);
  EXPECT_EQ(detail_of(dec),
            "qel_codec_encode needs an encoder context; this one holds QEL6 VP8 Decoder v6.0.0");
  EXPECT_EQ(qel_codec_get_cx_data(&dec, &it), nullptr);
  qel_enc_config config = default_config(qel_codec_vp8_cx());
  EXPECT_EQ(qel_codec_enc_config_set(&dec, &config), QEL_CODEC_INVALID_PARAM);
  // A total of 0 means that neither fake was called: each wrong-direction call was stopped in the
  // common layer.
  EXPECT_EQ(log.encode_calls + log.decode_calls + log.set_config_calls, 0);
  qel_codec_destroy(&enc);
  qel_codec_destroy(&dec);
}

// The loop includes QEL_CODEC_LIST_END, and the set drops repeated texts. Ten entries with 10 and
// -1 unrecognised means that the statuses are exactly 0 to 9, each with its own text; a new status
// must change these numbers.
TEST(ErrorTexts, OneDistinctTextPerStatus) {
  std::set<std::string> texts;
  for (int status = QEL_CODEC_OK; status <= QEL_CODEC_LIST_END; ++status) {
    std::string text = qel_codec_err_to_string(static_cast<qel_codec_err_t>(status));
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, "Unrecognized error code") << status;
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), 10u);
  EXPECT_STREQ(qel_codec_err_to_string(static_cast<qel_codec_err_t>(10)), "Unrecognized error code");
  EXPECT_STREQ(qel_codec_err_to_string(static_cast<qel_codec_err_t>(-1)), "Unrecognized error code");
  // A null context still gives a text, the one for an invalid parameter, but its detail is null.
  EXPECT_STREQ(qel_codec_error(nullptr), "Invalid parameter");
  EXPECT_EQ(qel_codec_error_detail(nullptr), nullptr);
}

// The set would shrink if two interfaces shared a name, so matching four entries also proves the
// names distinct.
TEST(Interfaces, NamesAndDirections) {
  std::set<std::string> names;
  for (qel_iface *iface :
       {qel_codec_vp8_cx(), qel_codec_vp9_cx(), qel_codec_vp8_dx(), qel_codec_vp9_dx()})
    names.insert(qel_codec_iface_name(iface));
  EXPECT_EQ(names, (std::set<std::string>{"QEL6 VP8 Encoder v6.0.0", "QEL6 VP9 Encoder v6.0.0",
                                          "QEL6 VP8 Decoder v6.0.0", "QEL6 VP9 Decoder v6.0.0"}));
  // The code is stored with its first character in the lowest byte: 0x56 'V', 0x50 'P', 0x38 '8',
  // 0x30 '0'.
  EXPECT_EQ(qel_codec_vp8_cx()->fourcc, 0x30385056u);  // "VP80"
  EXPECT_EQ(qel_codec_vp9_dx()->fourcc, 0x30395056u);  // "VP90"
}

}  // namespace
