// atomic.h -- atomic loads, stores and adds on words the module shares
// between threads, each with the ordering it asks for.
#ifndef XBM_PLATFORM_ATOMIC_H
#define XBM_PLATFORM_ATOMIC_H

enum PlatOrder {
  PLAT_RELAXED = __ATOMIC_RELAXED,
  PLAT_ACQUIRE = __ATOMIC_ACQUIRE,
  PLAT_RELEASE = __ATOMIC_RELEASE,
  PLAT_SEQ_CST = __ATOMIC_SEQ_CST
};

template <typename T>
inline T platAtomicLoad(const volatile T *word, PlatOrder order) {
  return __atomic_load_n(word, order);
}

template <typename T>
inline void platAtomicStore(volatile T *word, T value, PlatOrder order) {
  __atomic_store_n(word, value, order);
}

// Adds delta (negative to subtract) and answers the new value.
template <typename T>
inline T platAtomicAdd(volatile T *word, T delta, PlatOrder order) {
  return __atomic_add_fetch(word, delta, order);
}

#endif  // XBM_PLATFORM_ATOMIC_H
