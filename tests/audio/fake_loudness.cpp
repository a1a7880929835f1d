// A loudness library whose controllers cannot be created, for the test of
// the processor's report of that failure.
#include "vlqldnsctrl.h"

VLQLDNS_API int32_t VelkCreateLoudnessCtrl(void**) { return E_FAIL; }
VLQLDNS_API int32_t VelkReleaseLoudnessCtrl(void*) { return E_FAIL; }
VLQLDNS_API int32_t VelkInitLoudnessCtrl(void*, VLQ_LOUDNESS_PARAM) { return E_FAIL; }
VLQLDNS_API int32_t VelkDoLoudnessCtrl(void*, short*, uint32_t*, float*, float*) { return E_FAIL; }
