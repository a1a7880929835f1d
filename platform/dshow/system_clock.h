// The system reference clock: the monotonic clock in 100 ns units, with
// one worker thread per clock that sets advise events and releases
// periodic semaphores.
#pragma once

#include "strmif.h"

namespace velk::dshow {

// Current monotonic time in 100 ns units.
REFERENCE_TIME monotonic_now();

// A new system clock with one reference.
HRESULT create_system_clock(IReferenceClock** clock);

}  // namespace velk::dshow
