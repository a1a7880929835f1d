// rand() / srand() of the original platform: a 15-bit linear congruential
// generator with its own state in every thread, each thread starting as
// after srand(1). Included after the C library's headers, so that "rand"
// and "srand" in the code that follows name these.
#pragma once

#include <stdlib.h>

#ifdef __cplusplus
#include <cstdlib>
#endif

#include "minwindef.h"

EXTERN_C int WINAPI velk_rand(void);
EXTERN_C void WINAPI velk_srand(unsigned seed);

#ifdef __cplusplus
namespace std {
using ::velk_rand;
using ::velk_srand;
}  // namespace std
#endif

#define rand velk_rand
#define srand velk_srand
#undef RAND_MAX
#define RAND_MAX 0x7fff
