// The decoder's input media types: which it accepts, and what an accepted
// type says of the stream (elementary or PES, the sequence record and the
// sequence header bytes).
#pragma once

#include <strmif.h>

#include <vector>

#include "sequence.h"

namespace vlqvdec {

// The input check: S_OK or E_INVALIDARG.
HRESULT CheckInputFormat(const AM_MEDIA_TYPE& mt);

struct InputSettings {
  bool elementary = true;  // false: each sample goes through the PES locator
  SequenceRecord record;
  std::vector<BYTE> header;  // the sequence header of the format block
};

// Reads an input type whose check passed. `reduction` is the resolution
// reduction in force, `dpi_x` the desktop's LOGPIXELSX. E_INVALIDARG when
// the format block is short, its header does not parse or its picture is
// larger than the decoder takes.
HRESULT ReadInputFormat(const AM_MEDIA_TYPE& mt, DWORD reduction, int dpi_x, InputSettings* out);

}  // namespace vlqvdec
