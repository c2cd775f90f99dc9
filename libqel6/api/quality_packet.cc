/*
 * Sums the squared differences of two 8-bit 4:2:0 pictures plane by plane and turns the sums into
 * PSNR values. Each plane fills its own entry and is added to entry 0. The PSNR pass runs last
 * because entry 0 is complete only after the third plane.
 */
#include "libqel6/api/quality_packet.h"

#include <cmath>

namespace qel {

namespace {

// A picture equal to its source reports this instead of infinity.
constexpr double kMaxPsnr = 100.0;

double psnr(double samples, double sse) {
  if (sse <= 0) return kMaxPsnr;
  // A mean squared error of 650.25 gives 10 * log10(65025 / 650.25) = 20 dB.
  const double v = 10.0 * std::log10(samples * 255.0 * 255.0 / sse);
  return v > kMaxPsnr ? kMaxPsnr : v;
}

}  // namespace

qel_packet make_quality_packet(const picture_view &source, const picture_view &reconstruction,
                               int width, int height) {
  qel_packet q{};
  q.kind = QEL_PACKET_QUALITY;
  for (int p = 0; p < 3; ++p) {
    const int w = p ? (width + 1) >> 1 : width;
    const int h = p ? (height + 1) >> 1 : height;
    // 64 bits are needed: 66052 samples at the largest difference, 255 * 255 each, already exceed
    // 32 bits.
    uint64_t sse = 0;
    for (int y = 0; y < h; ++y) {
      const uint8_t *a = source.plane[p] + y * source.stride[p];
      const uint8_t *b = reconstruction.plane[p] + y * reconstruction.stride[p];
      for (int x = 0; x < w; ++x) {
        const int d = a[x] - b[x];
        sse += static_cast<uint64_t>(d * d);
      }
    }
    q.samples[p + 1] = static_cast<unsigned int>(w * h);
    q.sse[p + 1] = sse;
    q.samples[0] += q.samples[p + 1];
    q.sse[0] += sse;
  }
  for (int i = 0; i < 4; ++i) q.psnr[i] = psnr(q.samples[i], static_cast<double>(q.sse[i]));
  return q;
}

}  // namespace qel
