/* Disc-burning runs written in C against VelkDiscBurningAPI.h and the
   exports alone; the C++ tests make the recorders and trees and judge the
   results. */
#pragma once

#include "VelkDiscBurningAPI.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What polling a job's progress saw. */
typedef struct BntPoll {
  int32_t polls;      /* queries that answered 0 */
  int32_t first;      /* the first percentage read, -1 when none */
  int32_t last;       /* the last percentage read, -1 when none */
  int32_t decreased;  /* 1 when a percentage was below the one before */
  int32_t out_of_range; /* 1 when one lay outside 0..100 */
  int32_t end;        /* the first answer that was not 0 */
  int32_t after;      /* the answer of the query after it */
  int32_t after_again;
} BntPoll;

/* Polls the write (erase 0) or the erase (erase 1) until it ends. Each
   query starts from a percentage of -1, so only written values count.
   With `until` >= 0 it stops early once `until` percent was read, with
   `end` left 0. */
void BntPollJob(VLQ_BN_HANDLE handle, int erase, int32_t until, BntPoll* out);

/* The recorder count, or the failing code in place of it. */
int32_t BntCount(void);

/* Creates a manager for `index`, starts writing `list`, polls the write to
   its end and releases the manager. The start's result, the shortfall and
   the poll. */
int32_t BntWrite(uint32_t index, const WCHAR* list, int32_t length, int32_t* shortfall, BntPoll* poll);

/* The code every handle export answers for `handle`, in the order eject,
   erase, erase progress, start, stop, write progress, release; -100 when
   they differ. */
int32_t BntEveryExport(VLQ_BN_HANDLE handle);

#ifdef __cplusplus
}
#endif
