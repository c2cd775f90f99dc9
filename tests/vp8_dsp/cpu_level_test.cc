// QEL_CPU lowers the vector level the DSP tables use, and must never raise
// it past what the CPU has (that would run instructions it lacks).
#include <gtest/gtest.h>

#include "libqel6/util/cpu.h"

namespace qel {
namespace {

TEST(CpuLevel, EnvironmentOverrideOnlyLowersTheLevel) {
  struct Case {
    const char *forced;
    CpuLevel detected, want;
  };
  const Case cases[] = {
      {nullptr, kCpuAvx2, kCpuAvx2}, {"c", kCpuAvx2, kCpuC},       {"sse2", kCpuAvx2, kCpuSse2},
      {"avx2", kCpuAvx2, kCpuAvx2},  {"avx2", kCpuSse2, kCpuSse2}, {"sse2", kCpuC, kCpuC},
      {"avx512", kCpuAvx2, kCpuAvx2}, {"", kCpuSse2, kCpuSse2},
  };
  for (const Case &tc : cases) {
    EXPECT_EQ(tc.want, cpu_level_for(tc.forced, tc.detected))
        << (tc.forced ? tc.forced : "(unset)") << " on " << cpu_level_name(tc.detected);
  }
}

}  // namespace
}  // namespace qel
