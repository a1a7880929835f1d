// The counter two processes add to under a named mutex: each step reads,
// lets the other side run and writes back, so steps taken without the mutex
// would lose counts.
#pragma once

#include <cstring>

#include "windows.h"

inline bool add_one_under(HANDLE mutex, void* counter) {
  if (WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0) return false;
  int v;
  memcpy(&v, counter, sizeof v);
  SwitchToThread();
  ++v;
  memcpy(counter, &v, sizeof v);
  return ReleaseMutex(mutex) != FALSE;
}
