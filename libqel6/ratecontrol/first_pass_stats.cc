#include "libqel6/ratecontrol/first_pass_stats.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace qel::rc {

namespace {

// Record layout: signature (4), version (2), kind (2: 0 frame, 1 summary),
// frame index or frame count (4), reserved (4), pts (8), then nine figures
// as IEEE doubles (72).
constexpr uint16_t kFrameRecord = 0, kSummaryRecord = 1;
constexpr size_t kFigures = 9;

void put(uint8_t *p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t get(const uint8_t *p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

void put_double(uint8_t *p, double d) {
  uint64_t v;
  std::memcpy(&v, &d, sizeof v);
  put(p, v, 8);
}

double get_double(const uint8_t *p) {
  const uint64_t v = get(p, 8);
  double d;
  std::memcpy(&d, &v, sizeof d);
  return d;
}

void put_head(uint8_t *out, uint16_t kind, uint32_t index) {
  std::memset(out, 0, first_pass_record_size);
  put(out, first_pass_signature, 4);
  put(out + 4, first_pass_version, 2);
  put(out + 6, kind, 2);
  put(out + 8, index, 4);
}

std::string text(const char *format, unsigned long long a, unsigned long long b = 0,
                 unsigned long long c = 0) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, a, b, c);
  return buffer;
}

}  // namespace

first_pass_frame first_pass_frame_of(const frame_analysis &a, uint32_t index, int64_t pts,
                                     bool scene_cut) {
  first_pass_frame f;
  f.frame_index = index;
  f.pts = pts;
  f.intra_error = a.intra_error;
  f.inter_error = a.inter_error;
  f.zero_motion_error = a.zero_motion_error;
  f.motion_fraction = a.motion_fraction;
  f.intra_fraction = a.intra_fraction;
  f.mean_motion = a.mean_motion;
  f.intra_bits = a.intra_bits;
  f.coded_bits = a.coded_bits;
  f.scene_cut = scene_cut ? 1.0 : 0.0;
  return f;
}

void write_first_pass_frame(const first_pass_frame &f, uint8_t out[first_pass_record_size]) {
  put_head(out, kFrameRecord, f.frame_index);
  put(out + 16, static_cast<uint64_t>(f.pts), 8);
  const double figures[kFigures] = {f.intra_error,    f.inter_error, f.zero_motion_error,
                                    f.motion_fraction, f.intra_fraction, f.mean_motion,
                                    f.intra_bits,     f.coded_bits,  f.scene_cut};
  for (size_t i = 0; i < kFigures; ++i) put_double(out + 24 + 8 * i, figures[i]);
}

void write_first_pass_summary(uint32_t frame_count, uint8_t out[first_pass_record_size]) {
  put_head(out, kSummaryRecord, frame_count);
}

bool read_first_pass_stats(const void *data, size_t size, std::vector<first_pass_frame> *frames,
                           std::string *detail) {
  frames->clear();
  if (!data || size == 0) {
    *detail = "the first-pass statistics are empty";
    return false;
  }
  if (size % first_pass_record_size != 0) {
    *detail = text("first-pass statistics of %llu bytes are not a whole number of %llu-byte "
                   "records",
                   size, first_pass_record_size);
    return false;
  }
  const uint8_t *p = static_cast<const uint8_t *>(data);
  const size_t records = size / first_pass_record_size;
  for (size_t r = 0; r < records; ++r, p += first_pass_record_size) {
    if (get(p, 4) != first_pass_signature) {
      *detail = text("first-pass statistics record %llu has no statistics signature", r);
      return false;
    }
    const uint64_t version = get(p + 4, 2);
    if (version != first_pass_version) {
      *detail = text("first-pass statistics record %llu is of version %llu (this library reads "
                     "version %llu)",
                     r, version, first_pass_version);
      return false;
    }
    const uint64_t kind = get(p + 6, 2);
    const uint64_t index = get(p + 8, 4);
    if (kind == kSummaryRecord) {
      if (r != records - 1) {
        *detail = text("first-pass statistics record %llu is a summary, but %llu records follow "
                       "it",
                       r, records - 1 - r);
        return false;
      }
      if (index != frames->size()) {
        *detail = text("the first-pass summary counts %llu frames, but %llu frame records "
                       "precede it",
                       index, frames->size());
        return false;
      }
      if (frames->empty()) {
        *detail = "the first-pass statistics hold no frame";
        return false;
      }
      return true;
    }
    if (kind != kFrameRecord) {
      *detail = text("first-pass statistics record %llu is of unknown kind %llu", r, kind);
      return false;
    }
    if (index != frames->size()) {
      *detail = text("first-pass statistics record %llu is of frame %llu; frame %llu was "
                     "expected (records missing or out of order)",
                     r, index, frames->size());
      return false;
    }
    first_pass_frame f;
    f.frame_index = static_cast<uint32_t>(index);
    f.pts = static_cast<int64_t>(get(p + 16, 8));
    double *figures[kFigures] = {&f.intra_error,    &f.inter_error, &f.zero_motion_error,
                                 &f.motion_fraction, &f.intra_fraction, &f.mean_motion,
                                 &f.intra_bits,     &f.coded_bits,  &f.scene_cut};
    for (size_t i = 0; i < kFigures; ++i) {
      const double v = get_double(p + 24 + 8 * i);
      if (!std::isfinite(v) || v < 0) {
        *detail = text("first-pass statistics record %llu has an invalid figure (number %llu)",
                       r, i);
        return false;
      }
      *figures[i] = v;
    }
    frames->push_back(f);
  }
  *detail = text("the first-pass statistics end without their summary record (%llu frame "
                 "records; was the first pass flushed?)",
                 frames->size());
  return false;
}

}  // namespace qel::rc
