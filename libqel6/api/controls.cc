// qel_codec_control_: table lookup, argument extraction and the checks that
// need no codec state.
//
// Checks made here, in this order: the identifier is known (else 8); the
// context is open; the control applies to the context's direction and codec
// (else 4); a record pointer is not null (else 8); post-processing was
// requested at decoder initialisation (else 4); then the ranges that follow
// from the format or the record's meaning alone (else 8):
//   - integer controls: the range of the table entry, e.g. CPU_USED -16..16,
//     TOKEN_PARTITIONS 0..3 (1 to 8 partitions), TILE_COLUMNS 0..6 (log2 of
//     up to 64 tile columns), switches 0..1, percentages and thresholds >= 0;
//   - CTRL_SET_REFERENCE: frame_type 1, 2 or 4 and a readable picture;
//   - CTRL_GET_VP9_REFERENCE: reference_index 0..7;
//   - CTRL_SET_POST_PROCESSING: only the four known flag bits, levels >= 0;
//   - CTRL_SET_ROI_MAP / CTRL_SET_ACTIVE_MAP: a map has rows and columns,
//     an enabled ROI map has map bytes;
//   - CTRL_SET_SVC_LAYER_ID: layer ids within the layer limits;
//   - CTRL_SET_SVC_REF_FRAME_CONFIG: buffer slots 0..7, update masks 0..255.
// Whether a value suits the stream (map size against the frame size, a
// layer id against the configured layer count) is the codec's to check.
#include "libqel6/api/controls.h"

#include <climits>
#include <cstdarg>

#include "libqel6/api/codec_internal.h"
#include "libqel6/api/context.h"
#include "libqel6/api/detail_text.h"
#include "libqel6/api/image_format.h"

namespace qel {

namespace {

constexpr uint8_t kBoth = kForEncoder | kForDecoder;
constexpr uint8_t kAnyCodec = kForVp8 | kForVp9;
constexpr ControlArgKind kInt = ControlArgKind::integer;
constexpr ControlArgKind kRecord = ControlArgKind::record;
constexpr ControlArgKind kFilled = ControlArgKind::filled_record;

const ControlInfo kControls[] = {
    {CTRL_SET_REFERENCE, "CTRL_SET_REFERENCE", kRecord, kBoth, kAnyCodec, 0, 0},
    {CTRL_SET_POST_PROCESSING, "CTRL_SET_POST_PROCESSING", kRecord, kForDecoder, kAnyCodec, 0, 0},
    {CTRL_SET_ROI_MAP, "CTRL_SET_ROI_MAP", kRecord, kForEncoder, kForVp8, 0, 0},
    {CTRL_SET_ACTIVE_MAP, "CTRL_SET_ACTIVE_MAP", kRecord, kForEncoder, kAnyCodec, 0, 0},
    {CTRL_SET_CPU_USED, "CTRL_SET_CPU_USED", kInt, kForEncoder, kAnyCodec, -16, 16},
    {CTRL_SET_AUTO_ALT_REF, "CTRL_SET_AUTO_ALT_REF", kInt, kForEncoder, kAnyCodec, 0, 1},
    {CTRL_SET_NOISE_SENSITIVITY, "CTRL_SET_NOISE_SENSITIVITY", kInt, kForEncoder, kForVp8, 0, 6},
    {CTRL_SET_STATIC_THRESHOLD, "CTRL_SET_STATIC_THRESHOLD", kInt, kForEncoder, kAnyCodec, 0,
     INT_MAX},
    {CTRL_SET_TOKEN_PARTITIONS, "CTRL_SET_TOKEN_PARTITIONS", kInt, kForEncoder, kForVp8, 0, 3},
    {CTRL_SET_MAX_INTRA_BITRATE_PCT, "CTRL_SET_MAX_INTRA_BITRATE_PCT", kInt, kForEncoder,
     kAnyCodec, 0, INT_MAX},
    {CTRL_SET_GOLDEN_CBR_BOOST_PCT, "CTRL_SET_GOLDEN_CBR_BOOST_PCT", kInt, kForEncoder, kForVp9, 0,
     INT_MAX},
    {CTRL_SET_TEMPORAL_LAYER_ID, "CTRL_SET_TEMPORAL_LAYER_ID", kInt, kForEncoder, kForVp8, 0,
     QEL_TS_MAX_LAYERS - 1},
    {CTRL_SET_SCREEN_CONTENT_MODE, "CTRL_SET_SCREEN_CONTENT_MODE", kInt, kForEncoder, kForVp8, 0,
     2},
    {CTRL_SET_LOSSLESS, "CTRL_SET_LOSSLESS", kInt, kForEncoder, kForVp9, 0, 1},
    {CTRL_SET_TILE_COLUMNS, "CTRL_SET_TILE_COLUMNS", kInt, kForEncoder, kForVp9, 0, 6},
    {CTRL_SET_FRAME_PARALLEL_DECODING, "CTRL_SET_FRAME_PARALLEL_DECODING", kInt, kForEncoder,
     kForVp9, 0, 1},
    {CTRL_SET_AQ_MODE, "CTRL_SET_AQ_MODE", kInt, kForEncoder, kForVp9, 0, 3},
    {CTRL_SET_FRAME_PERIODIC_BOOST, "CTRL_SET_FRAME_PERIODIC_BOOST", kInt, kForEncoder, kForVp9, 0,
     1},
    {CTRL_SET_VP9_NOISE_SENSITIVITY, "CTRL_SET_VP9_NOISE_SENSITIVITY", kInt, kForEncoder, kForVp9,
     0, 6},
    {CTRL_SET_SVC, "CTRL_SET_SVC", kInt, kForEncoder, kForVp9, 0, 1},
    {CTRL_SET_SVC_PARAMETERS, "CTRL_SET_SVC_PARAMETERS", kRecord, kForEncoder, kForVp9, 0, 0},
    {CTRL_SET_SVC_LAYER_ID, "CTRL_SET_SVC_LAYER_ID", kRecord, kForEncoder, kForVp9, 0, 0},
    {CTRL_SET_TUNE_CONTENT, "CTRL_SET_TUNE_CONTENT", kInt, kForEncoder, kForVp9, 0, 2},
    {CTRL_GET_SVC_LAYER_ID, "CTRL_GET_SVC_LAYER_ID", kFilled, kForEncoder, kForVp9, 0, 0},
    {CTRL_SET_SVC_REF_FRAME_CONFIG, "CTRL_SET_SVC_REF_FRAME_CONFIG", kRecord, kForEncoder, kForVp9,
     0, 0},
    {CTRL_SET_ROW_MT, "CTRL_SET_ROW_MT", kInt, kForEncoder, kForVp9, 0, 1},
    {CTRL_SET_VP8_GOLDEN_CBR_BOOST_PCT, "CTRL_SET_VP8_GOLDEN_CBR_BOOST_PCT", kInt, kForEncoder,
     kForVp8, 0, INT_MAX},
    {CTRL_SET_SVC_INTER_LAYER_PRED, "CTRL_SET_SVC_INTER_LAYER_PRED", kInt, kForEncoder, kForVp9, 0,
     3},
    {CTRL_SET_SVC_FRAME_DROP_LAYER, "CTRL_SET_SVC_FRAME_DROP_LAYER", kRecord, kForEncoder, kForVp9,
     0, 0},
    {CTRL_GET_VP9_REFERENCE, "CTRL_GET_VP9_REFERENCE", kFilled, kBoth, kForVp9, 0, 0},
};

constexpr int kKnownPostProcessing = QEL_PP_DEBLOCK | QEL_PP_DERING | QEL_PP_ADD_NOISE |
                                     QEL_PP_TEMPORAL;
constexpr int kReferenceSlots = 8;

bool in_range(int value, int low, int high) { return value >= low && value <= high; }

// The record checks of the list at the top; true when the record passes.
bool check_record(const ControlInfo &control, void *record, std::string *detail) {
  switch (control.id) {
    case CTRL_SET_REFERENCE: {
      const auto *ref = static_cast<const qel_reference_frame *>(record);
      if (ref->frame_type != QEL_LAST_FRAME && ref->frame_type != QEL_GOLDEN_FRAME &&
          ref->frame_type != QEL_ALTREF_FRAME) {
        *detail = detail_text("%s frame_type %d is invalid (1 last, 2 golden, 4 alternate)",
                              control.name, ref->frame_type);
        return false;
      }
      std::string why;
      if (!check_image_descriptor(ref->image, &why)) {
        *detail = std::string(control.name) + ": " + why;
        return false;
      }
      return true;
    }
    case CTRL_GET_VP9_REFERENCE: {
      const auto *ref = static_cast<const qel_vp9_reference *>(record);
      if (!in_range(ref->reference_index, 0, kReferenceSlots - 1)) {
        *detail = detail_text("%s reference_index %d is invalid (0 to 7)", control.name,
                              ref->reference_index);
        return false;
      }
      return true;
    }
    case CTRL_SET_POST_PROCESSING: {
      const auto *pp = static_cast<const qel_post_processing_config *>(record);
      if (pp->processing_flags & ~kKnownPostProcessing) {
        *detail = detail_text("%s flags 0x%x have unknown bits (known: 0xf)", control.name,
                              unsigned(pp->processing_flags));
        return false;
      }
      if (pp->deblocking_level < 0 || pp->noise_level < 0) {
        *detail = detail_text("%s levels %d/%d must not be negative", control.name,
                              pp->deblocking_level, pp->noise_level);
        return false;
      }
      return true;
    }
    case CTRL_SET_ROI_MAP: {
      const auto *roi = static_cast<const qel_roi_map *>(record);
      if (!roi->enabled) return true;
      if (!roi->segment_map) {
        *detail = detail_text("%s is enabled but has no segment map", control.name);
        return false;
      }
      if (roi->map_rows == 0 || roi->map_cols == 0) {
        *detail = detail_text("%s map of %ux%u blocks is invalid", control.name, roi->map_cols,
                              roi->map_rows);
        return false;
      }
      return true;
    }
    case CTRL_SET_ACTIVE_MAP: {
      const auto *map = static_cast<const qel_active_map *>(record);
      if (map->active_map && (map->map_rows == 0 || map->map_cols == 0)) {
        *detail = detail_text("%s map of %ux%u blocks is invalid", control.name, map->map_cols,
                              map->map_rows);
        return false;
      }
      return true;
    }
    case CTRL_SET_SVC_LAYER_ID: {
      const auto *id = static_cast<const qel_svc_layer_id *>(record);
      if (!in_range(id->spatial_id, 0, QEL_SS_MAX_LAYERS - 1) ||
          !in_range(id->temporal_id, 0, QEL_TS_MAX_LAYERS - 1)) {
        *detail = detail_text("%s spatial/temporal id %d/%d is out of range (0 to 4)", control.name,
                              id->spatial_id, id->temporal_id);
        return false;
      }
      for (int s = 0; s < QEL_SS_MAX_LAYERS; ++s) {
        if (!in_range(id->temporal_id_per_spatial[s], 0, QEL_TS_MAX_LAYERS - 1)) {
          *detail = detail_text("%s temporal_id_per_spatial[%d] %d is out of range (0 to 4)",
                                control.name, s, id->temporal_id_per_spatial[s]);
          return false;
        }
      }
      return true;
    }
    case CTRL_SET_SVC_REF_FRAME_CONFIG: {
      const auto *rc = static_cast<const qel_svc_ref_config *>(record);
      for (int s = 0; s < QEL_SS_MAX_LAYERS; ++s) {
        if (!in_range(rc->last_index[s], 0, kReferenceSlots - 1) ||
            !in_range(rc->golden_index[s], 0, kReferenceSlots - 1) ||
            !in_range(rc->altref_index[s], 0, kReferenceSlots - 1)) {
          *detail = detail_text("%s layer %d names buffer slots %d/%d/%d (0 to 7)", control.name, s,
                                rc->last_index[s], rc->golden_index[s], rc->altref_index[s]);
          return false;
        }
        if (!in_range(rc->update_slots[s], 0, (1 << kReferenceSlots) - 1)) {
          *detail = detail_text("%s layer %d update_slots 0x%x names slots above 7", control.name, s,
                                unsigned(rc->update_slots[s]));
          return false;
        }
      }
      return true;
    }
    default:
      return true;
  }
}

}  // namespace

const ControlInfo *find_control(int id) {
  for (const ControlInfo &control : kControls)
    if (control.id == id) return &control;
  return nullptr;
}

}  // namespace qel

extern "C" {

qel_codec_err_t qel_codec_control_(qel_codec_ctx *ctx, int ctrl_id, ...) {
  if (!ctx) return QEL_CODEC_INVALID_PARAM;
  qel_codec_priv *priv = ctx->priv;
  if (!priv || !priv->iface)
    return qel::report(ctx, QEL_CODEC_INVALID_PARAM, "the context is not initialised");
  const qel::ControlInfo *control = qel::find_control(ctrl_id);
  if (!control)
    return qel::report_text(ctx, QEL_CODEC_INVALID_PARAM,
                            qel::detail_text("unknown control %d", ctrl_id));

  const qel_iface *iface = priv->iface;
  bool encoder = iface->direction == qel::Direction::encoder;
  if (!(control->directions & (encoder ? qel::kForEncoder : qel::kForDecoder)))
    return qel::report_text(ctx, QEL_CODEC_INCAPABLE,
                            qel::detail_text("%s is %s control; this context holds %s", control->name,
                                             encoder ? "a decoder" : "an encoder", iface->name));
  if (!(control->codecs & (iface->codec == qel::Codec::vp8 ? qel::kForVp8 : qel::kForVp9)))
    return qel::report_text(ctx, QEL_CODEC_INCAPABLE,
                            qel::detail_text("%s is not available on %s", control->name,
                                             iface->name));

  qel::ControlArg arg;
  va_list args;
  va_start(args, ctrl_id);
  if (control->kind == qel::ControlArgKind::integer)
    arg.value = va_arg(args, int);
  else
    arg.ptr = va_arg(args, void *);
  va_end(args);

  std::string &detail = priv->detail;
  detail.clear();
  if (control->kind == qel::ControlArgKind::integer) {
    if (arg.value < control->min_value || arg.value > control->max_value)
      return qel::report_text(ctx, QEL_CODEC_INVALID_PARAM,
                              qel::detail_text("%s value %d is outside %d to %d", control->name,
                                               arg.value, control->min_value, control->max_value));
  } else {
    if (!arg.ptr)
      return qel::report_text(ctx, QEL_CODEC_INVALID_PARAM,
                              qel::detail_text("%s needs a record; a null pointer was given",
                                               control->name));
    if (control->id == CTRL_SET_POST_PROCESSING && !(priv->flags & QEL_CODEC_USE_POSTPROC))
      return qel::report_text(ctx, QEL_CODEC_INCAPABLE,
                              qel::detail_text("%s needs a decoder initialised with "
                                               "post-processing (flag 0x10000)",
                                               control->name));
    if (!qel::check_record(*control, arg.ptr, &detail))
      return qel::report_instance(ctx, QEL_CODEC_INVALID_PARAM);
  }

  qel_codec_err_t status = encoder ? priv->encoder->control(ctrl_id, arg, &detail)
                                   : priv->decoder->control(ctrl_id, arg, &detail);
  if (status == QEL_CODEC_OK && ctrl_id == CTRL_GET_VP9_REFERENCE) {
    // The descriptor shows the codec's buffer; freeing it (or a copy) must
    // leave that buffer alone.
    qel_image &image = static_cast<qel_vp9_reference *>(arg.ptr)->image;
    image.img_data_owner = 0;
    image.self_allocd = 0;
  }
  return qel::report_instance(ctx, status);
}

}  // extern "C"
