// Which vector instruction sets the running CPU offers, for the DSP tables.
// The environment variable QEL_CPU (c, sse2 or avx2) lowers the level, so
// tests and benchmarks can force the plain code or a narrower vector set;
// it never raises the level above what the CPU has.
#ifndef QEL_UTIL_CPU_H
#define QEL_UTIL_CPU_H

namespace qel {

// Ordered: each level includes the ones below it.
enum CpuLevel { kCpuC = 0, kCpuSse2 = 1, kCpuAvx2 = 2 };

// What the CPU supports, ignoring QEL_CPU.
CpuLevel cpu_detected_level();
// What the DSP tables use: the detected level, lowered by QEL_CPU when set.
// An unrecognised QEL_CPU value is ignored. Read once, on first use.
CpuLevel cpu_level();

// The level a QEL_CPU value (null when unset) gives on a CPU that has
// `detected`: the named level, but never above `detected`.
CpuLevel cpu_level_for(const char *forced, CpuLevel detected);

inline bool cpu_has_sse2() { return cpu_level() >= kCpuSse2; }
inline bool cpu_has_avx2() { return cpu_level() >= kCpuAvx2; }

// "c", "sse2" or "avx2".
const char *cpu_level_name(CpuLevel level);

}  // namespace qel

#endif  // QEL_UTIL_CPU_H
