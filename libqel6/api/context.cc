// Context states, status reporting, error texts and destruction.
#include "libqel6/api/context.h"

#include <new>
#include <utility>

namespace qel {

namespace {
const char *kNotOpen = "the context is not initialised";
}

qel_codec_err_t report(qel_codec_ctx *ctx, qel_codec_err_t status, const char *detail) {
  if (!ctx) return status;
  ctx->err = status;
  ctx->err_detail = status == QEL_CODEC_OK ? nullptr : detail;
  return status;
}

qel_codec_err_t report_text(qel_codec_ctx *ctx, qel_codec_err_t status, std::string detail) {
  if (!ctx) return status;
  if (!ctx->priv) return report(ctx, status, nullptr);
  ctx->priv->detail = std::move(detail);
  return report_instance(ctx, status);
}

qel_codec_err_t report_instance(qel_codec_ctx *ctx, qel_codec_err_t status) {
  ctx->err = status;
  if (status == QEL_CODEC_OK || ctx->priv->detail.empty())
    ctx->err_detail = nullptr;
  else
    ctx->err_detail = ctx->priv->detail.c_str();
  return status;
}

qel_codec_priv *open_context(qel_codec_ctx *ctx, Direction direction, const char *operation) {
  if (!ctx) return nullptr;
  qel_codec_priv *priv = ctx->priv;
  if (!priv || !priv->iface) {
    report(ctx, QEL_CODEC_INVALID_PARAM, kNotOpen);
    return nullptr;
  }
  if (priv->iface->direction != direction) {
    const char *want = direction == Direction::encoder ? "an encoder" : "a decoder";
    report_text(ctx, QEL_CODEC_INVALID_PARAM,
                std::string(operation) + " needs " + want + " context; this one holds " +
                    priv->iface->name);
    return nullptr;
  }
  return priv;
}

qel_codec_err_t prepare_init(qel_codec_ctx *ctx) {
  if (ctx->priv && ctx->priv->iface)
    return report(ctx, QEL_CODEC_INVALID_PARAM,
                  "the context is already initialised; destroy it first");
  if (!ctx->priv) {
    ctx->priv = new (std::nothrow) qel_codec_priv;
    if (!ctx->priv) {
      ctx->name = nullptr;
      ctx->iface = nullptr;
      ctx->init_flags = 0;
      return report(ctx, QEL_CODEC_MEM_ERROR, "no memory for the codec context");
    }
  } else {
    *ctx->priv = qel_codec_priv{};
  }
  ctx->name = nullptr;
  ctx->iface = nullptr;
  ctx->init_flags = 0;
  return report(ctx, QEL_CODEC_OK, nullptr);
}

namespace {
qel_codec_err_t open_state(qel_codec_ctx *ctx, const qel_iface *iface, long flags) {
  qel_codec_priv *priv = ctx->priv;
  priv->iface = iface;
  priv->flags = flags;
  priv->detail.clear();
  ctx->name = iface->name;
  ctx->iface = const_cast<qel_iface *>(iface);
  ctx->init_flags = flags;
  return report(ctx, QEL_CODEC_OK, nullptr);
}
}  // namespace

qel_codec_err_t attach_encoder(qel_codec_ctx *ctx, const qel_iface *iface, long flags,
                               const qel_enc_config &config,
                               std::unique_ptr<EncoderInstance> instance) {
  if (!ctx->priv || ctx->priv->iface) {
    qel_codec_err_t status = prepare_init(ctx);
    if (status != QEL_CODEC_OK) return status;
  }
  ctx->priv->encoder = std::move(instance);
  ctx->priv->config = config;
  // The statistics buffer belongs to the caller and may be gone after
  // initialisation; the copy kept for checks must not point at it.
  ctx->priv->config.first_pass_stats = qel_fixed_buf{nullptr, 0};
  return open_state(ctx, iface, flags);
}

qel_codec_err_t attach_decoder(qel_codec_ctx *ctx, const qel_iface *iface, long flags,
                               std::unique_ptr<DecoderInstance> instance) {
  if (!ctx->priv || ctx->priv->iface) {
    qel_codec_err_t status = prepare_init(ctx);
    if (status != QEL_CODEC_OK) return status;
  }
  ctx->priv->decoder = std::move(instance);
  return open_state(ctx, iface, flags);
}

}  // namespace qel

extern "C" {

const char *qel_codec_err_to_string(qel_codec_err_t status) {
  switch (status) {
    case QEL_CODEC_OK: return "Success";
    case QEL_CODEC_ERROR: return "Unspecified codec error";
    case QEL_CODEC_MEM_ERROR: return "Out of memory";
    case QEL_CODEC_ABI_MISMATCH: return "Interface version mismatch";
    case QEL_CODEC_INCAPABLE: return "The codec lacks the requested capability";
    case QEL_CODEC_UNSUP_BITSTREAM: return "Bitstream not supported by this codec";
    case QEL_CODEC_UNSUP_FEATURE: return "Bitstream uses a feature this codec does not support";
    case QEL_CODEC_CORRUPT_FRAME: return "Corrupt or truncated frame";
    case QEL_CODEC_INVALID_PARAM: return "Invalid parameter";
    case QEL_CODEC_LIST_END: return "End of list";
  }
  return "Unrecognized error code";
}

const char *qel_codec_error(const qel_codec_ctx *ctx) {
  return qel_codec_err_to_string(ctx ? ctx->err : QEL_CODEC_INVALID_PARAM);
}

const char *qel_codec_error_detail(const qel_codec_ctx *ctx) {
  if (!ctx || ctx->err == QEL_CODEC_OK) return nullptr;
  return ctx->err_detail;
}

qel_codec_err_t qel_codec_destroy(qel_codec_ctx *ctx) {
  if (!ctx) return QEL_CODEC_INVALID_PARAM;
  qel_codec_priv *priv = ctx->priv;
  bool was_open = priv && priv->iface;
  // The instances go first: a codec may still use its configuration while
  // it shuts down its threads.
  if (priv) {
    priv->encoder.reset();
    priv->decoder.reset();
    delete priv;
  }
  ctx->priv = nullptr;
  ctx->name = nullptr;
  ctx->iface = nullptr;
  ctx->init_flags = 0;
  if (!was_open) return qel::report(ctx, QEL_CODEC_INVALID_PARAM, qel::kNotOpen);
  return qel::report(ctx, QEL_CODEC_OK, nullptr);
}

}  // extern "C"
