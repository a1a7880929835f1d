// Interlocked operations: atomic read-modify-write with a full barrier.
// The 32-bit forms take LONG (and, as C++ overloads, unsigned 32-bit)
// targets; the 64-bit forms end in 64.
#pragma once

#include "minwindef.h"

#define VELK_ATOMIC_ORDER __ATOMIC_SEQ_CST

#define VELK_INTERLOCKED_FAMILY(T, SUFFIX)                                                                \
  inline T InterlockedIncrement##SUFFIX(T volatile* p) { return __atomic_add_fetch(p, 1, VELK_ATOMIC_ORDER); } \
  inline T InterlockedDecrement##SUFFIX(T volatile* p) { return __atomic_sub_fetch(p, 1, VELK_ATOMIC_ORDER); } \
  inline T InterlockedExchange##SUFFIX(T volatile* p, T v) { return __atomic_exchange_n(p, v, VELK_ATOMIC_ORDER); } \
  inline T InterlockedExchangeAdd##SUFFIX(T volatile* p, T v) {                                          \
    return __atomic_fetch_add(p, v, VELK_ATOMIC_ORDER);                                                  \
  }                                                                                                      \
  inline T InterlockedAdd##SUFFIX(T volatile* p, T v) { return __atomic_add_fetch(p, v, VELK_ATOMIC_ORDER); } \
  inline T InterlockedOr##SUFFIX(T volatile* p, T v) { return __atomic_fetch_or(p, v, VELK_ATOMIC_ORDER); } \
  inline T InterlockedAnd##SUFFIX(T volatile* p, T v) { return __atomic_fetch_and(p, v, VELK_ATOMIC_ORDER); } \
  inline T InterlockedXor##SUFFIX(T volatile* p, T v) { return __atomic_fetch_xor(p, v, VELK_ATOMIC_ORDER); } \
  inline T InterlockedCompareExchange##SUFFIX(T volatile* p, T exchange, T comparand) {                  \
    __atomic_compare_exchange_n(p, &comparand, exchange, false, VELK_ATOMIC_ORDER, VELK_ATOMIC_ORDER);   \
    return comparand;                                                                                    \
  }

VELK_INTERLOCKED_FAMILY(LONG, )
VELK_INTERLOCKED_FAMILY(ULONG, )
VELK_INTERLOCKED_FAMILY(LONG64, 64)
VELK_INTERLOCKED_FAMILY(ULONG64, 64)

#undef VELK_INTERLOCKED_FAMILY

inline SHORT InterlockedIncrement16(SHORT volatile* p) { return __atomic_add_fetch(p, 1, VELK_ATOMIC_ORDER); }
inline SHORT InterlockedDecrement16(SHORT volatile* p) { return __atomic_sub_fetch(p, 1, VELK_ATOMIC_ORDER); }
inline SHORT InterlockedCompareExchange16(SHORT volatile* p, SHORT exchange, SHORT comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, VELK_ATOMIC_ORDER, VELK_ATOMIC_ORDER);
  return comparand;
}

inline PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID v) {
  return __atomic_exchange_n(p, v, VELK_ATOMIC_ORDER);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, VELK_ATOMIC_ORDER, VELK_ATOMIC_ORDER);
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
inline void MemoryBarrier() {
#ifdef __SANITIZE_THREAD__
  static LONG word;
  __atomic_exchange_n(&word, 0, VELK_ATOMIC_ORDER);
#else
  __atomic_thread_fence(VELK_ATOMIC_ORDER);
#endif
}
#define YieldProcessor() __builtin_ia32_pause()
