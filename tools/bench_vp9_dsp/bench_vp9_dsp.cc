// Times the VP9 DSP entries at each CPU level, 8-bit and 10-bit, and
// prints nanoseconds per call with the speed-up over the reference.
//
//   bench_vp9_dsp [substring]   only entries whose name contains substring
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "libqel6/dsp/vp9_dsp.h"
#include "libqel6/util/cpu.h"
#include "tools/bench_common/level_timing.h"

namespace {

using qel::CpuLevel;
using namespace qel::dsp;

// A 1024x1024 plane with a margin, filled with smooth noisy gradients so
// the loop filters take their filtering branches as in real pictures.
template <typename Pixel>
struct Plane {
  static constexpr int kSize = 1024, kMargin = 96, kStride = kSize + 2 * kMargin;
  std::vector<Pixel> data = std::vector<Pixel>(kStride * kStride);
  std::vector<Pixel> pristine;
  Pixel *at(int x, int y) { return data.data() + (y + kMargin) * kStride + x + kMargin; }
  void fill(std::mt19937 &rng, int bd) {
    for (int y = 0; y < kStride; ++y) {
      for (int x = 0; x < kStride; ++x) {
        const int v = 60 + (x * 3 + y * 2) % 120 + static_cast<int>(rng() % 9) + ((x / 8 + y / 8) % 2) * 6;
        data[y * kStride + x] = static_cast<Pixel>(v << (bd - 8));
      }
    }
    pristine = data;
  }
};

struct Bench {
  std::string name;
  std::function<std::function<void(int)>(const Vp9Dsp &)> make;
  std::function<void()> reset;
};

// Block positions walk over the plane in raster order, as a decoder does.
std::pair<int, int> position(int i, int n) {
  const int per_row = 1024 / n;
  const int k = i % (per_row * per_row);
  return {(k % per_row) * n, (k / per_row) * n};
}

template <typename Pixel>
void add_benches(std::vector<Bench> &out, Plane<Pixel> &src, Plane<Pixel> &dst, int bd) {
  const std::string depth = bd == 8 ? "8-bit " : std::to_string(bd) + "-bit ";
  auto reset = [&dst] { dst.data = dst.pristine; };
  static const char *kTx[] = {"4x4", "8x8", "16x16", "32x32"};
  static const char *kType[] = {"dct_dct", "adst_dct", "dct_adst", "adst_adst"};
  // Coefficient blocks: a dense-ish low-frequency corner, as mid-rate residue has.
  static std::vector<int32_t> coeffs[4][16];
  std::mt19937 rng(7);
  for (int s = 0; s < 4; ++s) {
    const int n = 4 << s;
    for (auto &block : coeffs[s]) {
      block.assign(n * n, 0);
      for (int r = 0; r < n / 2; ++r) {
        for (int c = 0; c < n / 2; ++c) {
          if (r + c < 3 || rng() % 4 == 0) block[r * n + c] = (static_cast<int>(rng() % 401) - 200) << (bd - 8);
        }
      }
    }
  }
  for (int s = 0; s < 4; ++s) {
    for (int type = 0; type < (s == 3 ? 1 : 4); ++type) {
      for (bool dc_only : {false, true}) {
        if (dc_only && type) continue;
        const int n = 4 << s;
        out.push_back({depth + "itx " + kTx[s] + " " + kType[type] + (dc_only ? " dc" : ""),
                       [&dst, s, type, n, bd, dc_only](const Vp9Dsp &d) {
                         auto fn = vp9_table<Pixel>(d).inv_txfm_add[s][type];
                         return std::function<void(int)>([fn, &dst, s, n, bd, dc_only](int i) {
                           auto [x, y] = position(i, n);
                           static std::vector<int32_t> dc(1024, 0);
                           dc[0] = 300;
                           fn(dc_only ? dc.data() : coeffs[s][i & 15].data(), dst.at(x, y), Plane<Pixel>::kStride,
                              dc_only ? 1 : n * n, bd);
                         });
                       },
                       reset});
      }
    }
  }
  out.push_back({depth + "wht 4x4",
                 [&dst, bd](const Vp9Dsp &d) {
                   auto fn = vp9_table<Pixel>(d).iwht4x4_add;
                   return std::function<void(int)>([fn, &dst, bd](int i) {
                     auto [x, y] = position(i, 4);
                     fn(coeffs[0][i & 15].data(), dst.at(x, y), Plane<Pixel>::kStride, 16, bd);
                   });
                 },
                 reset});
  static const char *kMode[] = {"dc", "v", "h", "d45", "d135", "d117", "d153", "d207", "d63", "tm"};
  for (int s = 0; s < 4; ++s) {
    for (int mode = 0; mode < 10; ++mode) {
      const int n = 4 << s;
      out.push_back({depth + "intra " + kTx[s] + " " + kMode[mode],
                     [&src, &dst, s, mode, n, bd](const Vp9Dsp &d) {
                       auto fn = vp9_table<Pixel>(d).intra_pred[s][mode];
                       return std::function<void(int)>([fn, &src, &dst, n, bd](int i) {
                         auto [x, y] = position(i, n);
                         fn(dst.at(x, y), Plane<Pixel>::kStride, src.at(x, y - 1), src.at(x + 64, y), bd);
                       });
                     },
                     reset});
    }
  }
  const int sizes[] = {4, 8, 16, 32, 64};
  struct Kind {
    const char *what;
    int x_q4, x_step, y_q4, y_step;
  } kinds[] = {{"2-D", 5, 16, 11, 16}, {"h", 5, 16, 0, 16}, {"v", 0, 16, 11, 16}, {"scaled 2x", 3, 32, 7, 32},
               {"scaled 4/3", 3, 21, 7, 21}};
  for (int n : sizes) {
    for (const Kind &k : kinds) {
      for (int avg = 0; avg < 2; ++avg) {
        out.push_back({depth + "convolve " + std::to_string(n) + "x" + std::to_string(n) + " " + k.what +
                           (avg ? " avg" : ""),
                       [&src, &dst, n, k, avg, bd](const Vp9Dsp &d) {
                         auto fn = vp9_table<Pixel>(d).convolve[avg];
                         return std::function<void(int)>([fn, &src, &dst, n, k, bd](int i) {
                           auto [x, y] = position(i, n);
                           const int sx = (x * k.x_step / 16) % 900, sy = (y * k.y_step / 16) % 900;
                           fn(src.at(sx, sy), Plane<Pixel>::kStride, dst.at(x, y), Plane<Pixel>::kStride,
                              i % 3, k.x_q4, k.x_step, k.y_q4, k.y_step, n, n, bd);
                         });
                       },
                       reset});
      }
    }
  }
  static const char *kLf[] = {"lf4", "lf8", "lf16"};
  for (int width = 0; width < 3; ++width) {
    for (int dir = 0; dir < 2; ++dir) {
      for (int count : {8, 16}) {
        out.push_back({depth + kLf[width] + (dir ? " v " : " h ") + std::to_string(count),
                       [&dst, width, dir, count, bd](const Vp9Dsp &d) {
                         auto fn = vp9_table<Pixel>(d).loop_filter[width][dir];
                         const Vp9LoopFilterLimits lim = vp9_loop_filter_limits(32, 0);
                         return std::function<void(int)>([fn, &dst, count, lim, bd](int i) {
                           auto [x, y] = position(i, 16);
                           fn(dst.at(x + 8, y + 8), Plane<Pixel>::kStride, count, lim, bd);
                         });
                       },
                       reset});
      }
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  const char *only = argc > 1 ? argv[1] : nullptr;
  const std::vector<CpuLevel> levels = qel::bench::levels_to_time();
  std::vector<Vp9Dsp> tables;
  for (CpuLevel l : levels) tables.push_back(l == qel::kCpuC ? vp9_dsp_reference() : vp9_dsp_for_level(l));

  std::mt19937 rng(1);
  static Plane<uint8_t> src8, dst8;
  static Plane<uint16_t> src16, dst16;
  src8.fill(rng, 8);
  dst8.fill(rng, 8);
  src16.fill(rng, 10);
  dst16.fill(rng, 10);
  std::vector<Bench> benches;
  add_benches(benches, src8, dst8, 8);
  add_benches(benches, src16, dst16, 10);

  qel::bench::print_level_header(34, levels);
  for (const Bench &b : benches) {
    if (only && b.name.find(only) == std::string::npos) continue;
    qel::bench::time_entry(b.name, 34, tables, b.make, b.reset, 16, 15);
  }
  return 0;
}
