// The processor's vector units, from the compiler's CPU-feature test (the
// same on every system it targets; it also checks that the system saves the
// wider registers).
#include "platform/cpu.h"

#include "platform/compiler.h"

namespace {

int32_t knownUnit = -1;  // a PlatVectorUnit once asked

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
  // Asked on first use. Threads that race here ask the same processor and
  // store the same answer; a guarded local static would do the same but
  // make the module need the C++ runtime, which the loader must then bring in.
  int32_t unit = platAtomicLoad(&knownUnit, PLAT_RELAXED);
  if (unit < 0) {
    unit = detect();
    platAtomicStore(&knownUnit, unit, PLAT_RELAXED);
  }
  return static_cast<PlatVectorUnit>(unit);
}
