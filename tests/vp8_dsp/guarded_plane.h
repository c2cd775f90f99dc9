// A block of samples with a fixed accessible margin around it, for testing
// that DSP routines touch only the samples their contract names. Under
// AddressSanitizer every byte outside the accessible rectangle of each row
// is poisoned, so a read or write one sample too far in any direction
// (left, right, above, below, or between rows) is reported; in other
// builds the layout is the same and only the checks are absent.
#ifndef QEL_TESTS_VP8_DSP_GUARDED_PLANE_H
#define QEL_TESTS_VP8_DSP_GUARDED_PLANE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QEL_TEST_HAVE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEL_TEST_HAVE_ASAN 1
#endif
#endif
#ifdef QEL_TEST_HAVE_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace qel::test {

class GuardedPlane {
 public:
  // The accessible rectangle is columns -left .. width + right - 1 and rows
  // -top .. height + bottom - 1 around the origin. With `bottom_up` the rows
  // are stored in reverse and stride() is negative.
  GuardedPlane(int width, int height, int left, int right, int top, int bottom,
               bool bottom_up = false)
      : left_(left), top_(top), cols_(left + width + right), rows_(top + height + bottom) {
    // Each row's accessible part starts on an 8-byte boundary (the
    // sanitizer's granule), followed by at least 32 poisoned bytes.
    row_bytes_ = (cols_ + 32 + 7) / 8 * 8;
    storage_.assign(static_cast<size_t>(row_bytes_) * (rows_ + 2) + 64, 0);
    uintptr_t base = reinterpret_cast<uintptr_t>(storage_.data()) + row_bytes_;
    base = (base + 63) & ~static_cast<uintptr_t>(63);
    first_row_ = reinterpret_cast<uint8_t *>(base);
    stride_ = bottom_up ? -row_bytes_ : row_bytes_;
    if (bottom_up) first_row_ += static_cast<ptrdiff_t>(row_bytes_) * (rows_ - 1);
    poison();
  }
  ~GuardedPlane() { unpoison(); }
  GuardedPlane(const GuardedPlane &) = delete;
  GuardedPlane &operator=(const GuardedPlane &) = delete;

  // The sample at the block's top-left corner.
  uint8_t *origin() { return first_row_ + static_cast<ptrdiff_t>(top_) * stride_ + left_; }
  int stride() const { return stride_; }
  // Accessible sample at (x, y) relative to the origin.
  uint8_t &at(int x, int y) { return origin()[static_cast<ptrdiff_t>(y) * stride_ + x]; }

  // Sets every accessible sample to f(x, y), coordinates relative to the origin.
  template <typename F>
  void fill_with(F f) {
    for (int y = 0; y < rows_; ++y) {
      for (int x = 0; x < cols_; ++x) row(y)[x] = static_cast<uint8_t>(f(x - left_, y - top_));
    }
  }
  void fill_random(std::mt19937 &rng) {
    fill_with([&](int, int) { return rng(); });
  }
  // Only 0 and 255: the extremes that make every clamp bite.
  void fill_extremes(std::mt19937 &rng) {
    fill_with([&](int, int) { return (rng() & 1) ? 255 : 0; });
  }
  void copy_from(GuardedPlane &other) {
    for (int y = 0; y < rows_; ++y) std::memcpy(row(y), other.row(y), cols_);
  }
  bool same_as(GuardedPlane &other) {
    for (int y = 0; y < rows_; ++y) {
      if (std::memcmp(row(y), other.row(y), cols_) != 0) return false;
    }
    return true;
  }

 private:
  // Accessible row y counted from the top of the accessible rectangle.
  uint8_t *row(int y) { return first_row_ + static_cast<ptrdiff_t>(y) * stride_; }

  void poison() {
#ifdef QEL_TEST_HAVE_ASAN
    ASAN_POISON_MEMORY_REGION(storage_.data(), storage_.size());
    for (int y = 0; y < rows_; ++y) ASAN_UNPOISON_MEMORY_REGION(row(y), cols_);
#endif
  }
  void unpoison() {
#ifdef QEL_TEST_HAVE_ASAN
    ASAN_UNPOISON_MEMORY_REGION(storage_.data(), storage_.size());
#endif
  }

  int left_, top_, cols_, rows_;
  int row_bytes_ = 0;
  int stride_ = 0;
  uint8_t *first_row_ = nullptr;
  std::vector<uint8_t> storage_;
};

}  // namespace qel::test

#endif  // QEL_TESTS_VP8_DSP_GUARDED_PLANE_H
