#include "libqel6/util/cpu.h"

#include <cstdlib>
#include <cstring>

namespace qel {

CpuLevel cpu_detected_level() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  // AVX2 code here is compiled with FMA enabled as well, and the bool
  // decoders of that level count leading zeros with LZCNT, so all three
  // must be present (every AVX2 CPU has the other two).
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
      __builtin_cpu_supports("lzcnt"))
    return kCpuAvx2;
  if (__builtin_cpu_supports("sse2")) return kCpuSse2;
#endif
  return kCpuC;
}

CpuLevel cpu_level_for(const char *forced, CpuLevel detected) {
  if (!forced) return detected;
  CpuLevel wanted = detected;
  if (std::strcmp(forced, "c") == 0) {
    wanted = kCpuC;
  } else if (std::strcmp(forced, "sse2") == 0) {
    wanted = kCpuSse2;
  } else if (std::strcmp(forced, "avx2") == 0) {
    wanted = kCpuAvx2;
  }
  return wanted < detected ? wanted : detected;
}

CpuLevel cpu_level() {
  static const CpuLevel level = cpu_level_for(std::getenv("QEL_CPU"), cpu_detected_level());
  return level;
}

const char *cpu_level_name(CpuLevel level) {
  switch (level) {
    case kCpuC: return "c";
    case kCpuSse2: return "sse2";
    case kCpuAvx2: return "avx2";
  }
  return "c";
}

}  // namespace qel
