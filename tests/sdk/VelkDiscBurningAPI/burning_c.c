/* Disc-burning runs through the exports only, in C. */
#include "burning_c.h"

#include <string.h>

void BntPollJob(VLQ_BN_HANDLE handle, int erase, int32_t until, BntPoll* out) {
  int32_t previous = -1;
  /* Zeroing first means the early return below leaves `end`, `after` and `after_again` at 0. */
  memset(out, 0, sizeof(*out));
  out->first = -1;
  out->last = -1;
  for (;;) {
    int32_t percent = -1;
    const int32_t code =
        erase ? VelkBNGetDiscEraseProgress(handle, &percent) : VelkBNGetBurningProgress(handle, &percent);
    /* Any answer other than success ends the polling, a failure as much as a normal end; there is
       no time limit here. */
    if (code != VLQ_BN_EC_SUCCESS) {
      out->end = code;
      break;
    }
    ++out->polls;
    if (percent != -1) {
      if (out->first == -1) out->first = percent;
      /* `previous` starts at -1, so a first reading of 0 or more never counts as a fall. Readings
         0, 40, 30 give first 0, last 30 and decreased 1. */
      if (percent < previous) out->decreased = 1;
      if (percent < 0 || percent > 100) out->out_of_range = 1;
      previous = percent;
      out->last = percent;
      if (until >= 0 && percent >= until) return;
    }
    /* The simulated recorder needs no real time: give its thread the core. */
    Sleep(0);
  }
  {
    /* Two more queries after the end record whether the job's final answer stays the same or
       changes once it has been read. */
    int32_t percent = -1;
    out->after = erase ? VelkBNGetDiscEraseProgress(handle, &percent) : VelkBNGetBurningProgress(handle, &percent);
    out->after_again =
        erase ? VelkBNGetDiscEraseProgress(handle, &percent) : VelkBNGetBurningProgress(handle, &percent);
  }
}

int32_t BntCount(void) {
  int32_t count = -1;
  const int32_t code = VelkBNGetRecorderCount(&count);
  return code == VLQ_BN_EC_SUCCESS ? count : code;
}

int32_t BntWrite(uint32_t index, const WCHAR* list, int32_t length, int32_t* shortfall, BntPoll* poll) {
  VLQ_BN_HANDLE handle = NULL;
  int32_t code = VelkBNCreateRecorderManager(index, &handle);
  /* Cleared before the early return, so a failed create leaves the whole poll at 0, `first` and
     `last` included, not at -1. */
  memset(poll, 0, sizeof(*poll));
  if (code != VLQ_BN_EC_SUCCESS) return code;
  code = VelkBNStartBurning(handle, list, length, shortfall);
  if (code == VLQ_BN_EC_SUCCESS) {
    BntPollJob(handle, 0, -1, poll);
  } else {
    /* The start failed, so there is nothing to poll: one query records what progress answers then. */
    int32_t percent = -1;
    poll->end = VelkBNGetBurningProgress(handle, &percent);
  }
  VelkBNReleaseRecorderManager(handle);
  return code;
}

int32_t BntEveryExport(VLQ_BN_HANDLE handle) {
  /* One path, its terminator and the empty entry that ends the list: 3 units, the length passed
     below. */
  static const WCHAR list[] = {'/', 0, 0};
  int32_t percent = 0, shortfall = 0;
  int32_t codes[7];
  int i;
  codes[0] = VelkBNEjectDisc(handle, 1);
  codes[1] = VelkBNEraseDisc(handle, 0);
  codes[2] = VelkBNGetDiscEraseProgress(handle, &percent);
  codes[3] = VelkBNStartBurning(handle, list, 3, &shortfall);
  codes[4] = VelkBNStopBurning(handle);
  codes[5] = VelkBNGetBurningProgress(handle, &percent);
  /* Release goes last, so the six calls before it get the handle as the caller passed it. */
  codes[6] = VelkBNReleaseRecorderManager(handle);
  for (i = 1; i < 7; ++i)
    if (codes[i] != codes[0]) return -100;
  return codes[0];
}
