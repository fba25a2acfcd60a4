// The processor's vector units, from the compiler's CPU-feature test (the
// same on every system it targets; it also checks that the system saves the
// wider registers).
#include "platform/cpu.h"

namespace {

PlatVectorUnit detect() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2"))
    return PLAT_VECTOR_AVX512;
  if (__builtin_cpu_supports("avx2")) return PLAT_VECTOR_AVX2;
  if (__builtin_cpu_supports("sse2")) return PLAT_VECTOR_SSE2;
#endif
  return PLAT_VECTOR_NONE;
}

}  // namespace

PlatVectorUnit platVectorUnit(void) {
  // Thread-safe initialisation: the first caller asks, the rest reuse it.
  static const PlatVectorUnit unit = detect();
  return unit;
}
