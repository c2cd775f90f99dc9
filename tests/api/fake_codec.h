// Stand-in codec instances for the api layer's tests: they record what the
// api layer forwards and answer as told, so the dispatch can be checked
// without a real codec.
#ifndef QEL_TESTS_API_FAKE_CODEC_H
#define QEL_TESTS_API_FAKE_CODEC_H

#include <memory>
#include <string>
#include <vector>

#include "common/qel_codec.h"
#include "libqel6/api/codec_internal.h"
#include "libqel6/api/context.h"
#include "libqel6/api/enc_config.h"

namespace qel_test {

struct ForwardedControl {
  int id;
  qel::ControlArg arg;
};

// What the fakes saw, shared with the test after the instance moved into
// the context.
struct FakeLog {
  std::vector<ForwardedControl> controls;
  int encode_calls = 0;
  int decode_calls = 0;
  const uint8_t *last_data = nullptr;
  size_t last_size = 0;
  bool last_image_null = false;
  int set_config_calls = 0;
  // The next answer of a control, encode, decode or set_config call.
  qel_codec_err_t answer = QEL_CODEC_OK;
  std::string answer_detail;
  // What a CTRL_GET_VP9_REFERENCE fills in (the fake marks it as owned, as
  // a careless codec might).
  qel_image reference_image{};
  int destroyed = 0;
};

class FakeEncoder : public qel::EncoderInstance {
 public:
  explicit FakeEncoder(FakeLog *log) : log_(log) {
    for (int i = 0; i < 2; ++i) {
      packets_[i] = qel_packet{};
      packets_[i].kind = QEL_PACKET_FRAME;
      packets_[i].pts = i;
    }
  }
  ~FakeEncoder() override { log_->destroyed++; }
  qel_codec_err_t encode(const qel_image *image, int64_t, unsigned long, long, unsigned long,
                         std::string *detail) override {
    log_->encode_calls++;
    log_->last_image_null = image == nullptr;
    return answer(detail);
  }
  const qel_packet *next_packet(size_t *index) override {
    if (*index >= 2) return nullptr;
    return &packets_[(*index)++];
  }
  qel_codec_err_t control(int id, qel::ControlArg arg, std::string *detail) override {
    log_->controls.push_back({id, arg});
    if (id == CTRL_GET_VP9_REFERENCE && log_->answer == QEL_CODEC_OK) {
      auto *ref = static_cast<qel_vp9_reference *>(arg.ptr);
      ref->image = log_->reference_image;
      ref->image.img_data_owner = 1;
      ref->image.self_allocd = 1;
    }
    return answer(detail);
  }
  qel_codec_err_t set_config(const qel_enc_config &, std::string *detail) override {
    log_->set_config_calls++;
    return answer(detail);
  }

 private:
  qel_codec_err_t answer(std::string *detail) {
    *detail = log_->answer_detail;
    return log_->answer;
  }
  FakeLog *log_;
  qel_packet packets_[2];
};

class FakeDecoder : public qel::DecoderInstance {
 public:
  explicit FakeDecoder(FakeLog *log) : log_(log) { pictures_[0] = pictures_[1] = qel_image{}; }
  ~FakeDecoder() override { log_->destroyed++; }
  qel_codec_err_t decode(const uint8_t *data, size_t size, long, std::string *detail) override {
    log_->decode_calls++;
    log_->last_data = data;
    log_->last_size = size;
    *detail = log_->answer_detail;
    return log_->answer;
  }
  qel_image *next_picture(size_t *index) override {
    if (*index >= 2) return nullptr;
    qel_image *picture = &pictures_[(*index)++];
    picture->img_data_owner = 1;  // careless: the api layer must clear it
    return picture;
  }
  qel_codec_err_t control(int id, qel::ControlArg arg, std::string *detail) override {
    log_->controls.push_back({id, arg});
    if (id == CTRL_GET_VP9_REFERENCE && log_->answer == QEL_CODEC_OK)
      static_cast<qel_vp9_reference *>(arg.ptr)->image = log_->reference_image;
    *detail = log_->answer_detail;
    return log_->answer;
  }

 private:
  FakeLog *log_;
  qel_image pictures_[2];
};

// Opens `ctx` (cleared) around a fake of the interface's direction.
inline void open_fake(qel_codec_ctx *ctx, qel_iface *iface, long flags, FakeLog *log,
                      const qel_enc_config *config = nullptr) {
  *ctx = qel_codec_ctx{};
  if (iface->direction == qel::Direction::encoder) {
    qel_enc_config defaults;
    qel::default_enc_config(iface->codec, &defaults);
    qel::attach_encoder(ctx, iface, flags, config ? *config : defaults,
                        std::make_unique<FakeEncoder>(log));
  } else {
    qel::attach_decoder(ctx, iface, flags, std::make_unique<FakeDecoder>(log));
  }
}

inline std::string detail_of(const qel_codec_ctx &ctx) {
  const char *detail = qel_codec_error_detail(&ctx);
  return detail ? detail : "<none>";
}

}  // namespace qel_test

#endif  // QEL_TESTS_API_FAKE_CODEC_H
