// The encoder entry points: defaults, initialisation, reconfiguration,
// encoding and the packet drain.
#include <cstdint>

#include "libqel6/api/codec_internal.h"
#include "libqel6/api/context.h"
#include "libqel6/api/detail_text.h"
#include "libqel6/api/enc_config.h"
#include "libqel6/api/image_format.h"

namespace {

// Initialisation flags outside this mask are refused by check_encoder_flags, whose message lists
// the known values and must be kept in step.
constexpr long kKnownEncoderFlags = QEL_CODEC_USE_PSNR | QEL_CODEC_USE_HIGHBITDEPTH;
// The flags accepted with a single frame; qel_codec_encode refuses a call with any other bit
// before the codec sees it.
constexpr long kKnownEncodeFlags = EFLAG_FORCE_KEY | EFLAG_NO_REF_LAST | EFLAG_NO_REF_GOLDEN |
                                   EFLAG_NO_UPD_LAST | EFLAG_NO_UPD_ENTROPY |
                                   EFLAG_NO_REF_ALTREF | EFLAG_NO_UPD_GOLDEN |
                                   EFLAG_NO_UPD_ALTREF;

// Unknown bits are refused before the codec is considered. For example, 0x50000 combines both
// known flags: it passes for VP9, but for VP8 the 0x40000 part gives QEL_CODEC_INCAPABLE.
qel_codec_err_t check_encoder_flags(const qel_iface *iface, long flags, std::string *detail) {
  if (flags & ~kKnownEncoderFlags) {
    *detail = qel::detail_text("encoder initialisation flags 0x%lx have unknown bits (known: "
                               "0x10000 quality packets, 0x40000 high bit depth)",
                               static_cast<unsigned long>(flags));
    return QEL_CODEC_INVALID_PARAM;
  }
  if ((flags & QEL_CODEC_USE_HIGHBITDEPTH) && iface->codec == qel::Codec::vp8) {
    *detail = "VP8 has no high bit depth (flag 0x40000)";
    return QEL_CODEC_INCAPABLE;
  }
  return QEL_CODEC_OK;
}

}  // namespace

extern "C" {

// There is no context here to hold a detail text, so a failure is told by the code alone, and
// *config is then left untouched.
qel_codec_err_t qel_codec_enc_config_default(qel_iface *iface, qel_enc_config *config,
                                             unsigned int usage) {
  if (!iface || !config || iface->direction != qel::Direction::encoder || usage != 0)
    return QEL_CODEC_INVALID_PARAM;
  qel::default_enc_config(iface->codec, config);
  return QEL_CODEC_OK;
}

qel_codec_err_t qel_codec_enc_init_ver(qel_codec_ctx *ctx, qel_iface *iface,
                                       const qel_enc_config *config, long flags, int version) {
  if (!ctx) return QEL_CODEC_INVALID_PARAM;
  qel_codec_err_t status = qel::prepare_init(ctx);
  if (status != QEL_CODEC_OK) return status;
  // The version is compared before *config is read, because a caller built for another interface
  // version may lay the structure out differently.
  if (version != QEL_ENCODER_ABI_VERSION)
    return qel::report_text(ctx, QEL_CODEC_ABI_MISMATCH,
                            qel::detail_text("encoder interface version %d was asked for; this "
                                             "library implements version %d",
                                             version, QEL_ENCODER_ABI_VERSION));
  if (!iface) return qel::report(ctx, QEL_CODEC_INVALID_PARAM, "no codec interface given");
  if (iface->direction != qel::Direction::encoder)
    return qel::report_text(ctx, QEL_CODEC_INVALID_PARAM,
                            std::string(iface->name) + " is not an encoder interface");
  if (!config) return qel::report(ctx, QEL_CODEC_INVALID_PARAM, "no encoder configuration given");

  std::string detail;
  status = check_encoder_flags(iface, flags, &detail);
  // The flags and the configuration are settled before a factory runs, so no instance is created
  // for a request that fails these checks.
  if (status == QEL_CODEC_OK) status = qel::check_enc_config(iface->codec, *config, &detail);
  if (status != QEL_CODEC_OK) return qel::report_text(ctx, status, std::move(detail));

  // Starting from an error means that a factory returning null without setting a status is still
  // reported as a failure.
  status = QEL_CODEC_ERROR;
  std::unique_ptr<qel::EncoderInstance> instance =
      iface->codec == qel::Codec::vp8 ? qel::create_vp8_encoder(*config, flags, &status, &detail)
                                      : qel::create_vp9_encoder(*config, flags, &status, &detail);
  if (!instance) {
    if (status == QEL_CODEC_OK) status = QEL_CODEC_ERROR;  // a factory must say why it failed
    return qel::report_text(ctx, status, std::move(detail));
  }
  // Ownership of the instance moves on with this call; the local pointer is empty afterwards.
  return qel::attach_encoder(ctx, iface, flags, *config, std::move(instance));
}

// The stored configuration changes only after both the shared checks and the codec have accepted
// the new one. After a refusal, qel_codec_encode goes on comparing images with the previous frame
// size.
qel_codec_err_t qel_codec_enc_config_set(qel_codec_ctx *ctx, const qel_enc_config *config) {
  qel_codec_priv *priv = qel::open_context(ctx, qel::Direction::encoder, "qel_codec_enc_config_set");
  if (!priv) return ctx ? ctx->err : QEL_CODEC_INVALID_PARAM;
  if (!config) return qel::report(ctx, QEL_CODEC_INVALID_PARAM, "no encoder configuration given");
  priv->detail.clear();
  qel_codec_err_t status = qel::check_enc_config(priv->iface->codec, *config, &priv->detail);
  if (status == QEL_CODEC_OK) status = priv->encoder->set_config(*config, &priv->detail);
  if (status == QEL_CODEC_OK) {
    priv->config = *config;
    // The assignment above copies only the address of the statistics. Clearing it keeps the
    // context from holding a pointer to memory that the caller may free after this call.
    priv->config.first_pass_stats = qel_fixed_buf{nullptr, 0};
  }
  return qel::report_instance(ctx, status);
}

qel_codec_err_t qel_codec_encode(qel_codec_ctx *ctx, const qel_image *image, int64_t pts,
                                 unsigned long duration, long flags, unsigned long deadline) {
  qel_codec_priv *priv = qel::open_context(ctx, qel::Direction::encoder, "qel_codec_encode");
  if (!priv) return ctx ? ctx->err : QEL_CODEC_INVALID_PARAM;
  // Cleared before any check, so that after a refused or failed call qel_codec_get_cx_data returns
  // null rather than packets of an earlier frame.
  priv->output_ready = false;
  if (flags & ~kKnownEncodeFlags)
    return qel::report_text(ctx, QEL_CODEC_INVALID_PARAM,
                            qel::detail_text("encode flags 0x%lx have unknown bits",
                                             static_cast<unsigned long>(flags)));
  // A null image skips the picture checks and is passed to the codec as it is.
  if (image) {
    if (!qel::check_image_descriptor(*image, &priv->detail))
      return qel::report_instance(ctx, QEL_CODEC_INVALID_PARAM);
    const qel_enc_config &config = priv->config;
    // The match must be exact: with 320x240 configured, a 320x238 image is refused. To change the
    // size, call qel_codec_enc_config_set first.
    if (image->display_width != config.frame_width || image->display_height != config.frame_height)
      return qel::report_text(ctx, QEL_CODEC_INVALID_PARAM,
                              qel::detail_text("image size %ux%u differs from the configured "
                                               "frame size %ux%u",
                                               image->display_width, image->display_height,
                                               config.frame_width, config.frame_height));
    // A source depth of 10 or 12 does not fit 8-bit samples, so the format must carry the
    // high-bit-depth bit.
    if (config.source_bit_depth > 8 && !(image->format & QEL_IMG_FMT_HIGHBITDEPTH))
      return qel::report_text(ctx, QEL_CODEC_INVALID_PARAM,
                              qel::detail_text("source bit depth %u needs 16-bit samples; image "
                                               "format 0x%x has 8-bit ones",
                                               config.source_bit_depth, image->format));
  }
  priv->detail.clear();
  qel_codec_err_t status =
      priv->encoder->encode(image, pts, duration, flags, deadline, &priv->detail);
  priv->output_ready = status == QEL_CODEC_OK;
  return qel::report_instance(ctx, status);
}

// Callers set *iterator to null after each encode and call until null comes back. Null also means
// a missing iterator, which is reported as an error, or no successful encode to drain, which is
// not.
const qel_packet *qel_codec_get_cx_data(qel_codec_ctx *ctx, const void **iterator) {
  qel_codec_priv *priv = qel::open_context(ctx, qel::Direction::encoder, "qel_codec_get_cx_data");
  if (!priv) return nullptr;
  if (!iterator) {
    qel::report(ctx, QEL_CODEC_INVALID_PARAM, "no iterator given");
    return nullptr;
  }
  if (!priv->output_ready) return nullptr;
  // The cookie is the index of the next packet: null starts at the first.
  size_t index = reinterpret_cast<uintptr_t>(*iterator);
  // next_packet works on a local index, which is then written back as a pointer value; the cookie
  // is never dereferenced here.
  const qel_packet *packet = priv->encoder->next_packet(&index);
  *iterator = reinterpret_cast<const void *>(static_cast<uintptr_t>(index));
  return packet;
}

}  // extern "C"
