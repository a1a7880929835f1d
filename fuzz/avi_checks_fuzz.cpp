// The AVI multiplexer's format checks (filters/mux/vlqavimux): the media
// type a peer offers each input pin at connection (video info, video info
// 2, MPEG-2 video and wave format blocks, the subtype to FourCC table),
// the engine's reading of the formats it is handed, and the MPEG audio
// frame check. The input's last two bytes pick the subtype and format
// type; the rest is the format block.
#include <cstdint>
#include <cstring>
#include <vector>

#include "avi_engine.h"
#include "avi_filter.h"
#include "dvdmedia.h"
#include "fuzz_support.h"

using namespace vlqavimux;

namespace {

GUID FourCCGuid(DWORD fcc) {
  GUID g = MEDIASUBTYPE_YUY2;
  g.Data1 = fcc;
  return g;
}

const GUID kSubtypes[] = {
    MEDIASUBTYPE_YUY2, MEDIASUBTYPE_H264, FourCCGuid(MAKEFOURCC('H', '2', '6', '4')),
    FourCCGuid(MAKEFOURCC('h', '2', '6', '4')), FourCCGuid(MAKEFOURCC('M', 'J', 'P', 'G')),
    FourCCGuid(MAKEFOURCC('Y', 'V', '1', '2')), FourCCGuid(MAKEFOURCC('N', 'V', '1', '2')),
    FourCCGuid(MAKEFOURCC('x', 'v', 'i', 'd')), GUID_NULL, MEDIASUBTYPE_PCM,
};
const GUID kFormats[] = {FORMAT_VideoInfo, FORMAT_VideoInfo2, FORMAT_MPEG2Video, GUID_NULL, FORMAT_WaveFormatEx};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velkfuzz::UsePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 65536) return 0;
  const uint8_t sub = data[size - 1], fmt = data[size - 2];
  const size_t n = size - 2;

  {
    std::vector<uint8_t> frame(data, data + n);
    double d = 0;
    CheckMpegAudioFrame(frame.data(), uint32_t(frame.size()), &d);
  }

  HRESULT hr = S_OK;
  CUnknown* unk = CVelkAviMuxFilter::CreateInstance(nullptr, &hr);
  if (!unk) return 0;
  unk->NonDelegatingAddRef();
  auto* filter = static_cast<CVelkAviMuxFilter*>(unk);

  CMediaType mt;
  mt.SetType(fmt & 0x80 ? &MEDIATYPE_Audio : &MEDIATYPE_Video);
  mt.SetSubtype(&kSubtypes[sub % (sizeof kSubtypes / sizeof kSubtypes[0])]);
  mt.SetFormatType(&kFormats[fmt % (sizeof kFormats / sizeof kFormats[0])]);
  if (*mt.FormatType() != GUID_NULL) mt.SetFormat(const_cast<BYTE*>(data), ULONG(n));
  for (int i = 0; i < filter->GetPinCount(); ++i) {
    CBasePin* pin = filter->GetPin(i);
    if (!pin || pin->CheckMediaType(&mt) != S_OK) continue;
    if (pin->SetMediaType(&mt) != S_OK) continue;
    pin->CompleteConnect(nullptr);
    DWORD a = 0, v = 0;
    filter->Engine().GetBufferLength(&a, &v);
    pin->BreakConnect();
  }

  // The engine handed the block as a video and a wave format directly.
  {
    CAviMuxEngine engine;
    std::vector<uint8_t> block(data, data + n);
    if (block.size() >= sizeof(VIDEOINFOHEADER))
      engine.SetMediaType(reinterpret_cast<const VIDEOINFOHEADER*>(block.data()), nullptr);
    if (block.size() >= sizeof(WAVEFORMATEX)) {
      const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(block.data());
      if (sizeof(WAVEFORMATEX) + wfx->cbSize <= block.size()) engine.SetMediaType(nullptr, wfx);
    }
    engine.SetBufferLength(sub * 37u, fmt * 11u);
    DWORD a = 0, v = 0;
    engine.GetBufferLength(&a, &v);
  }
  unk->NonDelegatingRelease();
  return 0;
}
