// How sad.cc assembles the block metric table: the reference fills every
// entry, then each vector file overwrites the entries it has. Internal to
// the DSP directory.
#ifndef QEL_DSP_SAD_INIT_H
#define QEL_DSP_SAD_INIT_H

#include <cstddef>
#include <type_traits>

#include "libqel6/dsp/sad.h"

namespace qel::dsp {

void block_metrics_init_sse2(block_metrics &table);
void block_metrics_init_avx2(block_metrics &table);

// Fills the VP9 block-size entries from templates of (width, height)
// whose member fn is that size's SAD, variance and bilinear SAD (a
// std::nullptr_t member where a level has none of its own for the size:
// its type, not its value, tells, as a function's address is no constant
// expression in every build).
template <template <int, int> class Sad, template <int, int> class Variance,
          template <int, int> class Bilinear>
void fill_vp9_sizes(block_metrics &t) {
  auto set = [&t]<int W, int H>(int index) {
    t.vp9_sad[index] = Sad<W, H>::fn;
    t.vp9_variance[index] = Variance<W, H>::fn;
    if constexpr (!std::is_null_pointer_v<std::remove_cv_t<decltype(Bilinear<W, H>::fn)>>)
      t.vp9_bilinear_sad[index] = Bilinear<W, H>::fn;
  };
  set.template operator()<4, 4>(0);
  set.template operator()<4, 8>(1);
  set.template operator()<8, 4>(2);
  set.template operator()<8, 8>(3);
  set.template operator()<8, 16>(4);
  set.template operator()<16, 8>(5);
  set.template operator()<16, 16>(6);
  set.template operator()<16, 32>(7);
  set.template operator()<32, 16>(8);
  set.template operator()<32, 32>(9);
  set.template operator()<32, 64>(10);
  set.template operator()<64, 32>(11);
  set.template operator()<64, 64>(12);
}

}  // namespace qel::dsp

#endif  // QEL_DSP_SAD_INIT_H
