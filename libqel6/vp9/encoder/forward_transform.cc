#include "libqel6/vp9/encoder/forward_transform.h"

#include <cmath>
#include <mutex>
#include <vector>

#include "libqel6/dsp/vp9_dsp.h"

namespace qel::vp9 {

namespace {

constexpr int kinds = 2;  // 0: DCT, 1: ADST

// basis[size][kind][n * N + k]: sample n of orthonormal basis function k.
struct transform_bases {
  std::vector<float> basis[dsp::kVp9TxSizes][kinds];
};

// Measures the 1-D inverse of `kind` at `tx_size` through the 12-bit 2-D
// inverse whose rows use the DCT: an impulse at row k, column 0 gives
// column k of the column transform times the row DCT's flat DC basis.
// Each measured column is then scaled to unit length; the inverse's
// columns are orthogonal, so this is its orthonormal form.
void measure(int tx_size, int kind, std::vector<float> *out) {
  const dsp::Vp9DspTable<uint16_t> &t = dsp::vp9_table<uint16_t>(dsp::vp9_dsp());
  const int n = 4 << tx_size;
  const int type = kind ? dsp::kVp9AdstDct : dsp::kVp9DctDct;
  constexpr int mid = 2048, bd = 12;
  std::vector<double> basis(static_cast<size_t>(n) * n, 0.0);
  std::vector<int32_t> coeffs(static_cast<size_t>(n) * n);
  std::vector<uint16_t> block(static_cast<size_t>(n) * n);
  // Large enough for precision, small enough that no sample clips.
  const int value = tx_size == dsp::kVp9Tx32x32 ? 120000 : tx_size == dsp::kVp9Tx16x16 ? 120000
                                                       : tx_size == dsp::kVp9Tx8x8 ? 60000 : 30000;
  for (int k = 0; k < n; ++k) {
    std::fill(coeffs.begin(), coeffs.end(), 0);
    std::fill(block.begin(), block.end(), static_cast<uint16_t>(mid));
    coeffs[static_cast<size_t>(k) * n] = value;
    t.inv_txfm_add[tx_size][type](coeffs.data(), block.data(), n, n * n, bd);
    double norm = 0;
    for (int y = 0; y < n; ++y) {
      const double v = static_cast<double>(block[static_cast<size_t>(y) * n]) - mid;
      basis[static_cast<size_t>(y) * n + k] = v;
      norm += v * v;
    }
    norm = std::sqrt(norm);
    for (int y = 0; y < n; ++y) basis[static_cast<size_t>(y) * n + k] /= norm;
  }
  out->assign(basis.begin(), basis.end());
}

const transform_bases &bases() {
  static transform_bases b;
  static std::once_flag once;
  std::call_once(once, [] {
    for (int s = 0; s < dsp::kVp9TxSizes; ++s)
      for (int k = 0; k < kinds; ++k) measure(s, s == dsp::kVp9Tx32x32 ? 0 : k, &b.basis[s][k]);
  });
  return b;
}

}  // namespace

transform_products_fn transform_products_for_level(CpuLevel level) {
  if (level > cpu_detected_level()) level = cpu_detected_level();
  return level >= kCpuAvx2 ? transform_products_avx2
         : level >= kCpuSse2 ? transform_products_sse2
                             : transform_products_reference;
}

void forward_transform(const int16_t *residual, int stride, int tx_size, int tx_type,
                       int32_t *coeffs) {
  static const transform_products_fn products = transform_products_for_level(cpu_level());
  const transform_bases &b = bases();
  const bool col_adst = tx_type == dsp::kVp9AdstDct || tx_type == dsp::kVp9AdstAdst;
  const bool row_adst = tx_type == dsp::kVp9DctAdst || tx_type == dsp::kVp9AdstAdst;
  products(residual, stride, 4 << tx_size, b.basis[tx_size][row_adst].data(), b.basis[tx_size][col_adst].data(),
           coeffs);
}

void transform_products_reference(const int16_t *residual, int stride, int n, const float *row,
                                  const float *col, int32_t *coeffs) {
  // Rows first: t[y][k] = sum_x r[y][x] row[x][k]; then columns:
  // c[j][k] = sum_y col[y][j] t[y][k]. Both as sums of whole rows.
  float t[32 * 32], c[32 * 32];
  for (int y = 0; y < n; ++y) {
    float *ty = t + y * n;
    for (int k = 0; k < n; ++k) ty[k] = 0;
    for (int x = 0; x < n; ++x) {
      const float r = residual[y * stride + x];
      const float *bx = row + x * n;
      for (int k = 0; k < n; ++k) ty[k] += r * bx[k];
    }
  }
  for (int j = 0; j < n * n; ++j) c[j] = 0;
  for (int y = 0; y < n; ++y) {
    const float *ty = t + y * n;
    for (int j = 0; j < n; ++j) {
      const float w = 8.0f * col[y * n + j];
      float *cj = c + j * n;
      for (int k = 0; k < n; ++k) cj[k] += w * ty[k];
    }
  }
  for (int i = 0; i < n * n; ++i) coeffs[i] = static_cast<int32_t>(c[i] + (c[i] >= 0 ? 0.5f : -0.5f));
}

namespace {

// Undoes one pass of the decoder's inverse Walsh-Hadamard transform: its
// lifting steps run backwards, from its four outputs to its four inputs.
void undo_iwht4(const int32_t *out, int32_t *in) {
  const int32_t a1 = out[0] + out[1];
  const int32_t d1 = out[3] - out[2];
  const int32_t e = (a1 - d1) >> 1;
  const int32_t b = e - out[1];
  const int32_t c = e - out[2];
  in[0] = a1 - c;
  in[1] = c;
  in[2] = d1 + b;
  in[3] = b;
}

}  // namespace

void forward_wht4x4(const int16_t *residual, int stride, int32_t *coeffs) {
  // The decoder transforms rows, then columns: undo the columns first.
  int32_t block[16], out[4], in[4];
  for (int x = 0; x < 4; ++x) {
    for (int y = 0; y < 4; ++y) out[y] = residual[y * stride + x];
    undo_iwht4(out, in);
    for (int y = 0; y < 4; ++y) block[y * 4 + x] = in[y];
  }
  for (int y = 0; y < 4; ++y) {
    undo_iwht4(block + y * 4, in);
    for (int x = 0; x < 4; ++x) coeffs[y * 4 + x] = in[x] * 4;
  }
}

}  // namespace qel::vp9
