// Control dispatch: argument kinds, directions, codecs, the checks made
// before the codec sees a control, and what reaches the codec.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/qel_codec.h"
#include "libqel6/api/controls.h"
#include "tests/api/fake_codec.h"

namespace {

using qel_test::detail_of;
using qel_test::FakeLog;

// The argument kind of every control identifier callers use; a wrong kind
// in the table would read the variadic argument as the wrong type.
TEST(ControlTable, EveryControlHasItsArgumentKind) {
  // The identifiers are written as numbers and not as the header's constants, so a constant that
  // changes value cannot carry the test along with it. A control added to the table needs its
  // number in the list for its kind.
  const int integer_controls[] = {13, 14, 15, 17, 18, 26, 29, 30, 31, 32, 33,
                                  35, 36, 37, 38, 39, 43, 55, 58, 60};
  const int record_controls[] = {1, 3, 8, 9, 41, 42, 52, 61};
  const int filled_controls[] = {44, 128};
  for (int id : integer_controls) {
    // ASSERT ends the test on a missing entry, because the next line dereferences the result.
    ASSERT_NE(qel::find_control(id), nullptr) << id;
    EXPECT_EQ(qel::find_control(id)->kind, qel::ControlArgKind::integer) << id;
  }
  for (int id : record_controls) {
    ASSERT_NE(qel::find_control(id), nullptr) << id;
    EXPECT_EQ(qel::find_control(id)->kind, qel::ControlArgKind::record) << id;
  }
  for (int id : filled_controls) {
    ASSERT_NE(qel::find_control(id), nullptr) << id;
    EXPECT_EQ(qel::find_control(id)->kind, qel::ControlArgKind::filled_record) << id;
  }
  // Absent numbers right beside present ones, such as 2 between 1 and 3, and 127 and 129 around
  // 128, catch a lookup that accepts a range or the nearest entry.
  for (int id : {0, 2, 77, 127, 129, -1}) EXPECT_EQ(qel::find_control(id), nullptr) << id;
}

enum Target { vp8_enc, vp9_enc, vp8_dec, vp9_dec };

// Table rows name a Target, and the interface is fetched when the row runs. The null return is
// reached only by a value outside the enumeration.
qel_iface *iface_of(Target t) {
  switch (t) {
    case vp8_enc: return qel_codec_vp8_cx();
    case vp9_enc: return qel_codec_vp9_cx();
    case vp8_dec: return qel_codec_vp8_dx();
    case vp9_dec: return qel_codec_vp9_dx();
  }
  return nullptr;
}

// A picture the reference controls accept.
struct Picture {
  // Storage for a 16x16 picture whose chroma is halved both ways, 16 >> 1 = 8. The bytes stay
  // unset, since these tests look at the descriptor and not at pixels.
  unsigned char y[16 * 16], u[8 * 8], v[8 * 8];
  qel_image image{};
  Picture() {
    image.format = QEL_IMG_FMT_I420;
    image.display_width = image.display_height = 16;
    image.stored_width = image.stored_height = 16;
    image.chroma_shift_x = image.chroma_shift_y = 1;
    // The planes point into this same object, so it must outlive every copy of image, and a copied
    // Picture would still point at the original's arrays.
    image.plane[0] = y;
    image.plane[1] = u;
    image.plane[2] = v;
    image.pitch[0] = 16;
    image.pitch[1] = image.pitch[2] = 8;
  }
};

// Each row must be stopped by the common checks, with the exact detail text and nothing recorded
// by the fake. The records come first because the rows hold pointers to them.
TEST(ControlDispatch, RefusedBeforeTheCodec) {
  Picture picture;
  // 3 is the last (1) and golden (2) values combined. The control takes one reference at a time,
  // so a combination is refused even though the picture is valid.
  qel_reference_frame bad_reference = {3, picture.image};
  // Format, size and chroma shifts are filled in and just the plane pointers are null, so the
  // missing Y plane is what gets reported.
  qel_reference_frame no_planes = {QEL_LAST_FRAME, qel_image{}};
  no_planes.image.format = QEL_IMG_FMT_I420;
  no_planes.image.display_width = no_planes.image.display_height = 16;
  no_planes.image.chroma_shift_x = no_planes.image.chroma_shift_y = 1;
  qel_vp9_reference bad_index = {8, qel_image{}};
  // 0x10 is the first bit above the known mask 0xf.
  qel_post_processing_config pp_unknown = {0x10, 0, 0};
  // 0xb lies inside the mask, so this record is valid. Its rows are refused for the context they
  // are sent to: an encoder, or a decoder opened without the post-processing flag.
  qel_post_processing_config pp_on = {0xb, 4, 0};
  qel_roi_map roi_no_map = {};
  roi_no_map.enabled = 1;
  qel_svc_layer_id bad_layer = {};
  // The spatial id stays 0, so the text reads 0/5: both ids are printed though one is wrong.
  bad_layer.temporal_id = 5;
  qel_svc_ref_config bad_slots = {};
  // Just one slot of layer 2 is out of range. The text names the layer and prints all three of its
  // slots, 0/8/0.
  bad_slots.golden_index[2] = 8;

  // Some rows also fix the order of the checks. The VP9 reference sent to the VP8 decoder carries
  // the bad index 8, yet INCAPABLE is expected, so whether the codec has the control is settled
  // before the record is looked into.
  struct Case {
    const char *what;
    Target target;
    long flags;
    int id;
    // Tells which of value and record the row sends; the other one is a filler.
    bool integer;
    int value;
    void *record;
    qel_codec_err_t status;
    const char *detail;
  } cases[] = {
      {"unknown id", vp8_enc, 0, 77, true, 0, nullptr, QEL_CODEC_INVALID_PARAM,
       "unknown control 77"},
      {"decoder control on an encoder", vp8_enc, 0, CTRL_SET_POST_PROCESSING, false, 0, &pp_on,
       QEL_CODEC_INCAPABLE,
       "CTRL_SET_POST_PROCESSING is a decoder control; this context holds QEL6 VP8 Encoder v6.0.0"},
      {"encoder control on a decoder", vp9_dec, 0, CTRL_SET_CPU_USED, true, 4, nullptr,
       QEL_CODEC_INCAPABLE,
       "CTRL_SET_CPU_USED is an encoder control; this context holds QEL6 VP9 Decoder v6.0.0"},
      {"VP9 control on VP8", vp8_enc, 0, CTRL_SET_LOSSLESS, true, 1, nullptr, QEL_CODEC_INCAPABLE,
       "CTRL_SET_LOSSLESS is not available on QEL6 VP8 Encoder v6.0.0"},
      {"VP8 control on VP9", vp9_enc, 0, CTRL_SET_TOKEN_PARTITIONS, true, 1, nullptr,
       QEL_CODEC_INCAPABLE, "CTRL_SET_TOKEN_PARTITIONS is not available on QEL6 VP9 Encoder v6.0.0"},
      {"VP9 reference on the VP8 decoder", vp8_dec, 0, CTRL_GET_VP9_REFERENCE, false, 0,
       &bad_index, QEL_CODEC_INCAPABLE,
       "CTRL_GET_VP9_REFERENCE is not available on QEL6 VP8 Decoder v6.0.0"},
      {"null record", vp8_enc, 0, CTRL_SET_ROI_MAP, false, 0, nullptr, QEL_CODEC_INVALID_PARAM,
       "CTRL_SET_ROI_MAP needs a record; a null pointer was given"},
      {"null filled record", vp9_dec, 0, CTRL_GET_VP9_REFERENCE, false, 0, nullptr,
       QEL_CODEC_INVALID_PARAM, "CTRL_GET_VP9_REFERENCE needs a record; a null pointer was given"},
      {"post-processing not requested", vp8_dec, 0, CTRL_SET_POST_PROCESSING, false, 0, &pp_on,
       QEL_CODEC_INCAPABLE,
       "CTRL_SET_POST_PROCESSING needs a decoder initialised with post-processing (flag 0x10000)"},
      {"post-processing unknown flag", vp9_dec, QEL_CODEC_USE_POSTPROC, CTRL_SET_POST_PROCESSING,
       false, 0, &pp_unknown, QEL_CODEC_INVALID_PARAM,
       "CTRL_SET_POST_PROCESSING flags 0x10 have unknown bits (known: 0xf)"},
      {"speed above", vp8_enc, 0, CTRL_SET_CPU_USED, true, 17, nullptr, QEL_CODEC_INVALID_PARAM,
       "CTRL_SET_CPU_USED value 17 is outside -16 to 16"},
      {"speed below", vp9_enc, 0, CTRL_SET_CPU_USED, true, -17, nullptr, QEL_CODEC_INVALID_PARAM,
       "CTRL_SET_CPU_USED value -17 is outside -16 to 16"},
      {"token partitions", vp8_enc, 0, CTRL_SET_TOKEN_PARTITIONS, true, 4, nullptr,
       QEL_CODEC_INVALID_PARAM, "CTRL_SET_TOKEN_PARTITIONS value 4 is outside 0 to 3"},
      {"negative threshold", vp9_enc, 0, CTRL_SET_STATIC_THRESHOLD, true, -1, nullptr,
       QEL_CODEC_INVALID_PARAM, "CTRL_SET_STATIC_THRESHOLD value -1 is outside 0 to 2147483647"},
      {"reference type", vp8_enc, 0, CTRL_SET_REFERENCE, false, 0, &bad_reference,
       QEL_CODEC_INVALID_PARAM,
       "CTRL_SET_REFERENCE frame_type 3 is invalid (1 last, 2 golden, 4 alternate)"},
      {"reference without planes", vp9_dec, 0, CTRL_SET_REFERENCE, false, 0, &no_planes,
       QEL_CODEC_INVALID_PARAM, "CTRL_SET_REFERENCE: image has no Y plane"},
      {"reference index", vp9_enc, 0, CTRL_GET_VP9_REFERENCE, false, 0, &bad_index,
       QEL_CODEC_INVALID_PARAM, "CTRL_GET_VP9_REFERENCE reference_index 8 is invalid (0 to 7)"},
      {"enabled ROI map without bytes", vp8_enc, 0, CTRL_SET_ROI_MAP, false, 0, &roi_no_map,
       QEL_CODEC_INVALID_PARAM,
       "CTRL_SET_ROI_MAP is enabled but has no segment map"},
      {"layer id", vp9_enc, 0, CTRL_SET_SVC_LAYER_ID, false, 0, &bad_layer,
       QEL_CODEC_INVALID_PARAM,
       "CTRL_SET_SVC_LAYER_ID spatial/temporal id 0/5 is out of range (0 to 4)"},
      {"reference slots", vp9_enc, 0, CTRL_SET_SVC_REF_FRAME_CONFIG, false, 0, &bad_slots,
       QEL_CODEC_INVALID_PARAM,
       "CTRL_SET_SVC_REF_FRAME_CONFIG layer 2 names buffer slots 0/8/0 (0 to 7)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeLog log;
    qel_codec_ctx ctx;
    qel_test::open_fake(&ctx, iface_of(c.target), c.flags, &log);
    // The control call is variadic, so the argument must be passed with its exact type. An int and
    // a void pointer cannot share one conditional argument, hence two separate calls.
    qel_codec_err_t status = c.integer ? qel_codec_control_(&ctx, c.id, c.value)
                                       : qel_codec_control_(&ctx, c.id, c.record);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(ctx.err, c.status);
    EXPECT_EQ(detail_of(ctx), c.detail);
    // An empty list shows that the refusal came from the common layer and that the codec never saw
    // the control.
    EXPECT_TRUE(log.controls.empty());
    qel_codec_destroy(&ctx);
  }
}

// The accepting side of the checks: -16 and 16 are the ends of the speed range and 3 is the top of
// the token partition range, so a limit tightened by one would fail here.
TEST(ControlDispatch, ForwardsTheArgumentUnchanged) {
  Picture picture;
  qel_reference_frame reference = {QEL_GOLDEN_FRAME, picture.image};
  qel_post_processing_config pp_off = {0, 0, 0};
  // A null map is accepted here, while an enabled ROI map without one is refused.
  qel_active_map all_active = {nullptr, 18, 22};
  qel_svc_layer_id layer = {};
  qel_svc_frame_drop drop = {};
  struct Case {
    Target target;
    long flags;
    int id;
    bool integer;
    int value;
    void *record;
  } cases[] = {
      {vp8_enc, 0, CTRL_SET_CPU_USED, true, -16, nullptr},
      {vp9_enc, 0, CTRL_SET_CPU_USED, true, 16, nullptr},
      {vp8_enc, 0, CTRL_SET_TOKEN_PARTITIONS, true, 3, nullptr},
      {vp9_enc, 0, CTRL_SET_MAX_INTRA_BITRATE_PCT, true, 900, nullptr},
      {vp8_enc, 0, CTRL_SET_REFERENCE, false, 0, &reference},
      {vp9_dec, 0, CTRL_SET_REFERENCE, false, 0, &reference},
      {vp8_dec, QEL_CODEC_USE_POSTPROC, CTRL_SET_POST_PROCESSING, false, 0, &pp_off},
      {vp9_enc, 0, CTRL_SET_ACTIVE_MAP, false, 0, &all_active},  // null map: all active
      {vp9_enc, 0, CTRL_GET_SVC_LAYER_ID, false, 0, &layer},
      {vp9_enc, 0, CTRL_SET_SVC_FRAME_DROP_LAYER, false, 0, &drop},
  };
  for (const Case &c : cases) {
    // Dereferences the lookup, so a row's control has to be in the table.
    SCOPED_TRACE(qel::find_control(c.id)->name);
    FakeLog log;
    qel_codec_ctx ctx;
    qel_test::open_fake(&ctx, iface_of(c.target), c.flags, &log);
    qel_codec_err_t status = c.integer ? qel_codec_control_(&ctx, c.id, c.value)
                                       : qel_codec_control_(&ctx, c.id, c.record);
    EXPECT_EQ(status, QEL_CODEC_OK) << detail_of(ctx);
    ASSERT_EQ(log.controls.size(), 1u);
    EXPECT_EQ(log.controls[0].id, c.id);
    // Only the member matching the row's kind is compared. For records the pointer itself must
    // match: the codec works on the caller's own record, which is how a get control can fill it.
    if (c.integer)
      EXPECT_EQ(log.controls[0].arg.value, c.value);
    else
      EXPECT_EQ(log.controls[0].arg.ptr, c.record);
    qel_codec_destroy(&ctx);
  }
}

TEST(ControlDispatch, CodecAnswerReachesTheCaller) {
  FakeLog log;
  qel_codec_ctx ctx;
  qel_test::open_fake(&ctx, qel_codec_vp9_cx(), 0, &log);
  // Set after opening, so that it governs the control call and not the opening of the context.
  log.answer = QEL_CODEC_INCAPABLE;
  log.answer_detail = "row-based threads are not built yet";
  // The value 1 passes the common checks, so both the status and the detail below must have come
  // from the fake.
  EXPECT_EQ(qel_codec_control_(&ctx, CTRL_SET_ROW_MT, 1), QEL_CODEC_INCAPABLE);
  EXPECT_EQ(detail_of(ctx), "row-based threads are not built yet");
  log.answer = QEL_CODEC_OK;
  log.answer_detail.clear();
  EXPECT_EQ(qel_codec_control_(&ctx, CTRL_SET_ROW_MT, 0), QEL_CODEC_OK);
  // A success has to erase the detail of the failure before it, and the caller then sees null, not
  // an empty string.
  EXPECT_EQ(qel_codec_error_detail(&ctx), nullptr);
  qel_codec_destroy(&ctx);

  qel_codec_ctx clear = {};
  EXPECT_EQ(qel_codec_control_(&clear, CTRL_SET_CPU_USED, 1), QEL_CODEC_INVALID_PARAM);
  EXPECT_EQ(detail_of(clear), "the context is not initialised");
  EXPECT_EQ(qel_codec_control_(nullptr, CTRL_SET_CPU_USED, 1), QEL_CODEC_INVALID_PARAM);
}

// A reference descriptor handed out by the library never owns the codec's
// buffer, even when the codec forgot to say so: freeing it, as the
// reference-checking programs do, leaves the buffer alone.
TEST(ControlDispatch, HandedOutReferenceIsNotOwned) {
  // Room for a 64x64 picture with halved chroma: 4096 luma bytes and twice 1024 chroma bytes, 6144
  // in all.
  unsigned char buffer[64 * 64 * 3 / 2];
  FakeLog log;
  // A reference and not a copy, so the fields set below are in the descriptor that the fake hands
  // out.
  qel_image &fake = log.reference_image;
  fake.format = QEL_IMG_FMT_I420;
  fake.display_width = fake.display_height = 64;
  fake.plane[0] = buffer;
  fake.img_data = buffer;  // as a careless codec might
  qel_codec_ctx ctx;
  qel_test::open_fake(&ctx, qel_codec_vp9_cx(), 0, &log);
  qel_vp9_reference ref = {0, qel_image{}};
  ASSERT_EQ(qel_codec_control_(&ctx, CTRL_GET_VP9_REFERENCE, &ref), QEL_CODEC_OK);
  // The caller gets the codec's own plane pointer, not a copy of the pixels, so the picture is
  // usable only while that buffer lives.
  EXPECT_EQ(ref.image.plane[0], buffer);
  // Both ownership marks must be 0 before the frees below, which are given a stack buffer and
  // stack descriptors.
  EXPECT_EQ(ref.image.img_data_owner, 0);
  EXPECT_EQ(ref.image.self_allocd, 0);
  // Copying the structure copies the marks too, so freeing the copy and then the original must
  // both leave the buffer alone.
  qel_image copy = ref.image;
  qel_img_free(&copy);  // a free of a stack buffer would abort here
  qel_img_free(&ref.image);
  qel_codec_destroy(&ctx);
}

}  // namespace
