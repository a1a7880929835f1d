// The MPEG video decoder's media types (filters/decoders/vlqvdec): the
// input check and the reading of an accepted type over any format block
// (MPEG1VIDEOINFO or MPEG2VIDEOINFO and their sequence headers), every
// output type built on it, and the format code and geometry of each and of
// the block taken as an output type.
// The first byte: bits 0-1 the major type, bit 2 the format (MPEG-1,
// MPEG-2), bits 3-4 the subtype, bits 5-6 the resolution reduction, bit 7
// overlay hardware. The rest is the format block.
#include <dvdmedia.h>
#include <streams.h>
#include <uuids.h>

#include <cstdint>
#include <cstdlib>

#include "input_format.h"
#include "output_types.h"

using namespace vlqvdec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const uint8_t cfg = data[0];
  static const GUID* const kMajors[] = {&MEDIATYPE_Video, &MEDIATYPE_MPEG2_PES, &MEDIATYPE_DVD_ENCRYPTED_PACK,
                                        &MEDIATYPE_Stream};
  static const GUID* const kSubtypes[] = {&MEDIASUBTYPE_MPEG2_VIDEO, &MEDIASUBTYPE_MPEG1Payload,
                                          &MEDIASUBTYPE_MPEG1Packet, &MEDIASUBTYPE_MPEG1Video};
  CMediaType in;
  in.SetType(kMajors[cfg & 3]);
  in.SetSubtype(kSubtypes[(cfg >> 3) & 3]);
  in.SetFormatType((cfg & 4) ? &FORMAT_MPEG2Video : &FORMAT_MPEGVideo);
  if (size > 1 && !in.SetFormat(data + 1, ULONG(size - 1))) return 0;

  if (CheckInputFormat(in) == S_OK) {
    InputSettings s;
    if (ReadInputFormat(in, (cfg >> 5) & 3, 96, &s) == S_OK) {
      if (s.record.coded_width > 4096 + 15 || s.record.coded_height > 2304) abort();
      OutputChoices c;
      c.overlay = cfg & 0x80;
      c.dxva_allowed = cfg & 0x40;
      c.screen_saver = true;
      for (int i = 0; i < 16; ++i) {
        CMediaType out;
        if (OutputTypeAt(i, in, s.record, c, &out) != S_OK) break;
        OutputGeometry g;
        if (!OutputGeometryOf(out, &g)) abort();
        CMediaType again = out;
        UpdateVih2Type(&again, s.record, true);
      }
    }
  }
  // The same bytes as a proposed output type.
  for (const GUID* f : {&FORMAT_VideoInfo, &FORMAT_VideoInfo2}) {
    CMediaType out = in;
    out.SetType(&MEDIATYPE_Video);
    out.SetFormatType(f);
    OutputGeometry g;
    OutputGeometryOf(out, &g);
  }
  return 0;
}
