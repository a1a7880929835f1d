// The per-thread 15-bit generator behind rand() / srand().
#include "velk_rand.h"

#include <cstdint>

namespace {
thread_local uint32_t t_state = 1;
}

int WINAPI velk_rand(void) {
  t_state = t_state * 214013u + 2531011u;
  return int((t_state >> 16) & 0x7FFF);
}

void WINAPI velk_srand(unsigned seed) { t_state = seed; }
