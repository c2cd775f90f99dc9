// The decoder entry points: initialisation, decoding and the picture drain.
#include <cstdint>

#include "libqel6/api/codec_internal.h"
#include "libqel6/api/context.h"
#include "libqel6/api/detail_text.h"

namespace {

constexpr long kKnownDecoderFlags = QEL_CODEC_USE_POSTPROC;
constexpr unsigned int kMaxDecoderThreads = 64;

}  // namespace

extern "C" {

qel_codec_err_t qel_codec_dec_init_ver(qel_codec_ctx *ctx, qel_iface *iface,
                                       const qel_dec_config *config, long flags, int version) {
  if (!ctx) return QEL_CODEC_INVALID_PARAM;
  qel_codec_err_t status = qel::prepare_init(ctx);
  if (status != QEL_CODEC_OK) return status;
  if (version != QEL_DECODER_ABI_VERSION)
    return qel::report_text(ctx, QEL_CODEC_ABI_MISMATCH,
                            qel::detail_text("decoder interface version %d was asked for; this "
                                             "library implements version %d",
                                             version, QEL_DECODER_ABI_VERSION));
  if (!iface) return qel::report(ctx, QEL_CODEC_INVALID_PARAM, "no codec interface given");
  if (iface->direction != qel::Direction::decoder)
    return qel::report_text(ctx, QEL_CODEC_INVALID_PARAM,
                            std::string(iface->name) + " is not a decoder interface");
  if (flags & ~kKnownDecoderFlags)
    return qel::report_text(ctx, QEL_CODEC_INVALID_PARAM,
                            qel::detail_text("decoder initialisation flags 0x%lx have unknown "
                                             "bits (known: 0x10000 post-processing)",
                                             static_cast<unsigned long>(flags)));
  // The configuration is optional; its size is only a hint for the first
  // allocation, the stream decides.
  if (config && config->threads > kMaxDecoderThreads)
    return qel::report_text(ctx, QEL_CODEC_INVALID_PARAM,
                            qel::detail_text("decoder thread count %u is above %u",
                                             config->threads, kMaxDecoderThreads));

  std::string detail;
  status = QEL_CODEC_ERROR;
  std::unique_ptr<qel::DecoderInstance> instance =
      iface->codec == qel::Codec::vp8 ? qel::create_vp8_decoder(flags, config, &status, &detail)
                                      : qel::create_vp9_decoder(flags, config, &status, &detail);
  if (!instance) {
    if (status == QEL_CODEC_OK) status = QEL_CODEC_ERROR;  // a factory must say why it failed
    return qel::report_text(ctx, status, std::move(detail));
  }
  return qel::attach_decoder(ctx, iface, flags, std::move(instance));
}

qel_codec_err_t qel_codec_decode(qel_codec_ctx *ctx, const uint8_t *data, unsigned int size,
                                 void *user_priv, long deadline) {
  qel_codec_priv *priv = qel::open_context(ctx, qel::Direction::decoder, "qel_codec_decode");
  if (!priv) return ctx ? ctx->err : QEL_CODEC_INVALID_PARAM;
  priv->output_ready = false;
  if (!data && size > 0)
    return qel::report_text(ctx, QEL_CODEC_INVALID_PARAM,
                            qel::detail_text("no data given for a frame of %u bytes", size));
  // A frame of no bytes cannot be a frame of either format; the decoder
  // state is untouched and the next frame decodes as usual.
  if (data && size == 0)
    return qel::report(ctx, QEL_CODEC_CORRUPT_FRAME, "the compressed frame is empty");
  // Null data of size 0 is the end of the stream: the codec releases what
  // it still holds.
  priv->user_priv = user_priv;
  priv->detail.clear();
  qel_codec_err_t status = priv->decoder->decode(data, size, deadline, &priv->detail);
  priv->output_ready = status == QEL_CODEC_OK;
  return qel::report_instance(ctx, status);
}

qel_image *qel_codec_get_frame(qel_codec_ctx *ctx, const void **iterator) {
  qel_codec_priv *priv = qel::open_context(ctx, qel::Direction::decoder, "qel_codec_get_frame");
  if (!priv) return nullptr;
  if (!iterator) {
    qel::report(ctx, QEL_CODEC_INVALID_PARAM, "no iterator given");
    return nullptr;
  }
  if (!priv->output_ready) return nullptr;
  size_t index = reinterpret_cast<uintptr_t>(*iterator);
  qel_image *image = priv->decoder->next_picture(&index);
  *iterator = reinterpret_cast<const void *>(static_cast<uintptr_t>(index));
  if (image) {
    image->user_priv = priv->user_priv;
    // Released pictures belong to the codec, whatever the codec wrote, so
    // that qel_img_free on one (or a copy) leaves the codec's buffer alone.
    image->img_data_owner = 0;
    image->self_allocd = 0;
  }
  return image;
}

}  // extern "C"
