// A C program against the recording library's header: every export is
// declared for C and resolves at link time. It prints how many it found;
// nothing is called.
#include <stdio.h>

#include "VelkEncoderAPI.h"
#include "vlqcolor.h"

typedef void (*any_function)(void);

int main(void) {
  const any_function exports[] = {
      (any_function)VelkRECInitialize,        (any_function)VelkRECUninitialize,
      (any_function)VelkRECCreateObject,      (any_function)VelkRECDeleteObject,
      (any_function)VelkRECSetConfiguration,  (any_function)VelkRECGetConfiguration,
      (any_function)VelkRECSetEncoderType,    (any_function)VelkRECGetEncoderType,
      (any_function)VelkRECSetInputProperty,  (any_function)VelkRECGetInputProperty,
      (any_function)VelkRECSetEncoderProperty, (any_function)VelkRECGetEncoderProperty,
      (any_function)VelkRECSetOutputProperty, (any_function)VelkRECGetOutputProperty,
      (any_function)VelkRECStart,             (any_function)VelkRECPause,
      (any_function)VelkRECStop,              (any_function)VelkRECProcessInput,
      (any_function)VelkRECSetEventCallback,  (any_function)GetColorFormatStrideSize,
      (any_function)GetColorFormatBufStrideSize, (any_function)GetColorFormatBufferSize,
  };
  size_t found = 0;
  for (size_t i = 0; i < sizeof exports / sizeof exports[0]; ++i)
    if (exports[i]) ++found;
  printf("%zu exports\n", found);
  return found == sizeof exports / sizeof exports[0] ? 0 : 1;
}
