// cpu.h -- what the processor offers for code that picks its own path: the
// widest vector unit that both the CPU and the system support.
#ifndef XBM_PLATFORM_CPU_H
#define XBM_PLATFORM_CPU_H

#ifdef __cplusplus
extern "C" {
#endif

// Each unit implies the ones before it.
typedef enum PlatVectorUnit {
  PLAT_VECTOR_NONE = 0,  // no unit the module uses: scalar code only
  PLAT_VECTOR_SSE2 = 1,  // 16-byte registers
  PLAT_VECTOR_AVX2 = 2,  // 32-byte registers
  PLAT_VECTOR_AVX512 =
      3,  // 64-byte registers: byte compares into masks (BW), byte compress (VBMI2)
} PlatVectorUnit;

// The widest unit usable here; the system must also save its registers
// across thread switches. Asked once, then the same answer for the process.
PlatVectorUnit platVectorUnit(void);

#ifdef __cplusplus
}
#endif

#endif  // XBM_PLATFORM_CPU_H
