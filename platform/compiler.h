// compiler.h -- the compiler facts the module and the stand-ins rely on,
// each spelled once: atomic operations on shared words, the storage of
// per-thread values, and the attribute that keeps a routine out of line.
#ifndef XBM_PLATFORM_COMPILER_H
#define XBM_PLATFORM_COMPILER_H

#include <stdint.h>

// ---- out of line ----

#define PLAT_NOINLINE __attribute__((noinline))

// ---- atomics ----

enum PlatOrder {
  PLAT_RELAXED = __ATOMIC_RELAXED,
  PLAT_ACQUIRE = __ATOMIC_ACQUIRE,
  PLAT_RELEASE = __ATOMIC_RELEASE,
  PLAT_SEQ_CST = __ATOMIC_SEQ_CST
};

// The word's type alone decides T: a value argument converts to it.
template <typename T>
struct PlatWordOf {
  using Type = T;
};
template <typename T>
using PlatWord = typename PlatWordOf<T>::Type;

template <typename T>
inline T platAtomicLoad(const volatile T *word, PlatOrder order) {
  return __atomic_load_n(word, order);
}

template <typename T>
inline void platAtomicStore(volatile T *word, PlatWord<T> value, PlatOrder order) {
  __atomic_store_n(word, value, order);
}

// Adds delta (negative to subtract) and answers the new value.
template <typename T>
inline T platAtomicAdd(volatile T *word, PlatWord<T> delta, PlatOrder order) {
  return __atomic_add_fetch(word, delta, order);
}

// Stores value and answers what the word held.
template <typename T>
inline T platAtomicExchange(volatile T *word, PlatWord<T> value, PlatOrder order) {
  return __atomic_exchange_n(word, value, order);
}

// Stores desired when the word holds *expected; otherwise loads the word into
// *expected. May fail spuriously, so it belongs in a loop.
template <typename T>
inline bool platAtomicCompareExchange(volatile T *word, T *expected, PlatWord<T> desired,
                                      PlatOrder order) {
  return __atomic_compare_exchange_n(word, expected, desired, true, order, PLAT_RELAXED);
}

// Keeps the compiler from moving memory accesses across this point; emits no
// instruction (another thread's ordering comes from elsewhere).
inline void platCompilerFence(void) { __atomic_signal_fence(__ATOMIC_SEQ_CST); }

// ---- per-thread values ----
//
// PLAT_THREAD_LOCAL is the storage class of a plain per-thread variable. On
// ELF systems it is the general-dynamic model: hosts load the libraries with
// dlopen, and the initial-exec model would take its block from the loader's
// small static reserve, which a late load can find used up. Under mingw the
// compiler emulates thread-local storage through the threads library, which
// frees a thread's values from its own thread-end callback, before the
// library's entry point hears of the thread's end.
//
// PLAT_THREAD_STATE(Type, name) defines a per-thread record, zero at the
// thread's first use, and name(), which answers the calling thread's record.
// A record that other files reach is declared in a header with
// PLAT_THREAD_STATE_EXTERN(Type, name), which gives them name() inline, and
// defined in one file with PLAT_THREAD_STATE_STORAGE(Type, name).
// The module keeps in such records what its entry point still reads at a
// thread detach. On ELF systems they are thread_local variables, which live
// until after the thread-end notifications. On Windows each is a slot of the
// system's thread-local storage with a block the platform allocates on first
// use and frees after the entry point has handled the thread detach
// (platThreadStateEnded, loader.h).
#if defined(_WIN32)

#  define PLAT_THREAD_LOCAL thread_local

struct PlatThreadSlot {
  uint32_t size;   // bytes of the record
  uint32_t index;  // the system's storage index + 1; 0 until first use
};
enum { PLAT_THREAD_STATE_MAX = 64 };  // bytes of the largest record

extern "C" void *platThreadState(PlatThreadSlot *slot);

#  define PLAT_THREAD_STATE_EXTERN(Type, name) \
    extern PlatThreadSlot name##Slot;          \
    inline Type *name() { return static_cast<Type *>(platThreadState(&name##Slot)); }
#  define PLAT_THREAD_STATE_STORAGE(Type, name)                              \
    static_assert(sizeof(Type) <= PLAT_THREAD_STATE_MAX, "a larger record"); \
    PlatThreadSlot name##Slot = {sizeof(Type), 0};

#else

#  define PLAT_THREAD_LOCAL thread_local __attribute__((tls_model("global-dynamic")))

// constinit: zero at the thread's start, so that other files reach the
// record directly rather than through the compiler's per-access check for a
// first-use initialiser.
#  define PLAT_THREAD_STATE_EXTERN(Type, name)           \
    extern PLAT_THREAD_LOCAL constinit Type name##Value; \
    inline Type *name() { return &name##Value; }
#  define PLAT_THREAD_STATE_STORAGE(Type, name) PLAT_THREAD_LOCAL constinit Type name##Value{};

#endif

#define PLAT_THREAD_STATE(Type, name)  \
  PLAT_THREAD_STATE_EXTERN(Type, name) \
  PLAT_THREAD_STATE_STORAGE(Type, name)

#endif  // XBM_PLATFORM_COMPILER_H
