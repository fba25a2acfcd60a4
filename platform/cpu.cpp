// The processor's vector units. A unit counts only when the system also saves
// its registers. Under a hypervisor each CPUID instruction traps (several
// microseconds here), so nothing asks the processor while the module loads:
// glibc's loader has already asked and its answer is read; elsewhere CPUID
// runs once, on the first question.
#include "platform/cpu.h"

#include "platform/compiler.h"

#if defined(__x86_64__) || defined(__i386__)
#  if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
// The header is C: it spells its answers' type _Bool, which GCC's C++
// accepts and clang's does not.
#    define _Bool bool
#    include <sys/platform/x86.h>
#    undef _Bool
#    define PLAT_CPU_FROM_LOADER 1
#  else
#    include <cpuid.h>
#  endif
#endif

namespace {

int32_t knownUnit = -1;  // a PlatVectorUnit once asked

#if defined(PLAT_CPU_FROM_LOADER)

PlatVectorUnit detect() {
  if (CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(AVX512_VBMI2)) return PLAT_VECTOR_AVX512;
  if (CPU_FEATURE_ACTIVE(AVX2)) return PLAT_VECTOR_AVX2;
  if (CPU_FEATURE_ACTIVE(SSE2)) return PLAT_VECTOR_SSE2;
  return PLAT_VECTOR_NONE;
}

#elif defined(__x86_64__) || defined(__i386__)

// Which register states the system saves (XCR0), read only once the
// processor says the system enabled the instruction that reads it.
unsigned savedStates(unsigned leaf1Ecx) {
  const unsigned osxsave = 1u << 27;
  if (!(leaf1Ecx & osxsave)) return 0;
  unsigned low, high;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return low;
}

PlatVectorUnit detect() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return PLAT_VECTOR_NONE;
  const bool sse2 = d & (1u << 26);
  const unsigned states = savedStates(c);
  unsigned b7 = 0, c7 = 0;
  if (__get_cpuid_max(0, nullptr) >= 7) __cpuid_count(7, 0, a, b7, c7, d);
  const unsigned ymm = 0x6, zmm = 0xe6;  // SSE+AVX; and opmask, upper ZMM halves, ZMM16-31
  if ((states & zmm) == zmm && (b7 & (1u << 30)) && (c7 & (1u << 6))) return PLAT_VECTOR_AVX512;
  if ((states & ymm) == ymm && (b7 & (1u << 5))) return PLAT_VECTOR_AVX2;
  return sse2 ? PLAT_VECTOR_SSE2 : PLAT_VECTOR_NONE;
}

#else

PlatVectorUnit detect() { return PLAT_VECTOR_NONE; }

#endif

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
