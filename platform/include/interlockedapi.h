// Interlocked operations: atomic read-modify-write with a full barrier.
// The 32-bit forms take LONG (and, as C++ overloads, unsigned 32-bit)
// targets; the 64-bit forms end in 64. C has the signed forms only.
#pragma once

#include "minwindef.h"

// Turns the compiler's __atomic builtins into inline functions with the Windows names. One macro,
// undefined again after use, stamps out the same nine operations for each 32-bit and 64-bit type,
// while the 16-bit and pointer forms are written by hand. They and MemoryBarrier all take this one
// ordering, so threads agree on a single order of these operations; weakening it would change them
// all at once.
#define VELK_ATOMIC_ORDER __ATOMIC_SEQ_CST

// Increment, Decrement and Add return the new value, the others the old one: on a target of 5,
// InterlockedAdd(p, 3) returns 8 and InterlockedExchangeAdd(p, 3) returns 5. The compare-exchange
// returns its own parameter, which the builtin overwrites with the current value on a mismatch.
// With a target of 5, comparand 5 and exchange 9 store 9 and return 5; comparand 4 stores nothing
// and also returns 5.
#define VELK_INTERLOCKED_FAMILY(T, SUFFIX)                                                                               \
  VELK_INLINE T InterlockedIncrement##SUFFIX(T volatile* p) { return __atomic_add_fetch(p, 1, VELK_ATOMIC_ORDER); }      \
  VELK_INLINE T InterlockedDecrement##SUFFIX(T volatile* p) { return __atomic_sub_fetch(p, 1, VELK_ATOMIC_ORDER); }      \
  VELK_INLINE T InterlockedExchange##SUFFIX(T volatile* p, T v) { return __atomic_exchange_n(p, v, VELK_ATOMIC_ORDER); } \
  VELK_INLINE T InterlockedExchangeAdd##SUFFIX(T volatile* p, T v) {                                                     \
    return __atomic_fetch_add(p, v, VELK_ATOMIC_ORDER);                                                                  \
  }                                                                                                                      \
  VELK_INLINE T InterlockedAdd##SUFFIX(T volatile* p, T v) { return __atomic_add_fetch(p, v, VELK_ATOMIC_ORDER); }       \
  VELK_INLINE T InterlockedOr##SUFFIX(T volatile* p, T v) { return __atomic_fetch_or(p, v, VELK_ATOMIC_ORDER); }         \
  VELK_INLINE T InterlockedAnd##SUFFIX(T volatile* p, T v) { return __atomic_fetch_and(p, v, VELK_ATOMIC_ORDER); }       \
  VELK_INLINE T InterlockedXor##SUFFIX(T volatile* p, T v) { return __atomic_fetch_xor(p, v, VELK_ATOMIC_ORDER); }       \
  VELK_INLINE T InterlockedCompareExchange##SUFFIX(T volatile* p, T exchange, T comparand) {                             \
    __atomic_compare_exchange_n(p, &comparand, exchange, 0, VELK_ATOMIC_ORDER, VELK_ATOMIC_ORDER);                       \
    return comparand;                                                                                                    \
  }

VELK_INTERLOCKED_FAMILY(LONG, )
VELK_INTERLOCKED_FAMILY(LONG64, 64)
#ifdef __cplusplus
VELK_INTERLOCKED_FAMILY(ULONG, )
VELK_INTERLOCKED_FAMILY(ULONG64, 64)
#endif

#undef VELK_INTERLOCKED_FAMILY

VELK_INLINE SHORT InterlockedIncrement16(SHORT volatile* p) { return __atomic_add_fetch(p, 1, VELK_ATOMIC_ORDER); }
VELK_INLINE SHORT InterlockedDecrement16(SHORT volatile* p) { return __atomic_sub_fetch(p, 1, VELK_ATOMIC_ORDER); }
VELK_INLINE SHORT InterlockedCompareExchange16(SHORT volatile* p, SHORT exchange, SHORT comparand) {
  // The 0 asks for the strong form, which does not fail spuriously, so a result equal to the
  // comparand passed in means the store took place.
  __atomic_compare_exchange_n(p, &comparand, exchange, 0, VELK_ATOMIC_ORDER, VELK_ATOMIC_ORDER);
  return comparand;
}

VELK_INLINE PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID v) {
  return __atomic_exchange_n(p, v, VELK_ATOMIC_ORDER);
}
// With a null comparand this installs a pointer once: a null result means the new one went in, and
// any other result is the pointer already there, with the caller's own not stored.
VELK_INLINE PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, 0, VELK_ATOMIC_ORDER, VELK_ATOMIC_ORDER);
  return comparand;
}

// The intrinsic spellings.
#define _InterlockedIncrement InterlockedIncrement
#define _InterlockedDecrement InterlockedDecrement
#define _InterlockedExchange InterlockedExchange
#define _InterlockedExchangeAdd InterlockedExchangeAdd
#define _InterlockedCompareExchange InterlockedCompareExchange
#define _InterlockedOr InterlockedOr
#define _InterlockedAnd InterlockedAnd
#define _InterlockedXor InterlockedXor
#define _InterlockedIncrement64 InterlockedIncrement64
#define _InterlockedDecrement64 InterlockedDecrement64
#define _InterlockedExchange64 InterlockedExchange64
#define _InterlockedExchangeAdd64 InterlockedExchangeAdd64
#define _InterlockedCompareExchange64 InterlockedCompareExchange64

// A full fence. ThreadSanitizer does not model fences, so there it is an
// exchange on a shared word, which it does see.
VELK_INLINE void MemoryBarrier(void) {
#ifdef __SANITIZE_THREAD__
  static LONG word;
  __atomic_exchange_n(&word, 0, VELK_ATOMIC_ORDER);
#else
  __atomic_thread_fence(VELK_ATOMIC_ORDER);
#endif
}
// A hint for spin loops on x86; it neither orders memory nor gives up the time slice.
#define YieldProcessor() __builtin_ia32_pause()
