// The AVI multiplexing engine driven end to end (filters/mux/vlqavimux):
// opened on a video and an audio format the input chooses (H.264 with the
// picture size taken from its SPS, as the filter's deferred open does, or a
// sized format), its worker started, video and audio delivered in pieces with
// times the input steers, closed. The file goes under a private runtime root.
// The input's last five bytes are the settings, the last of them where
// video ends and audio begins (in 255ths of the rest).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "avi_engine.h"
#include "fuzz_support.h"
#include "h264_scan.h"

using velkbits::H264ScanSample;
using velkbits::H264ParseContext;
using velkbits::H264SampleInfo;

using namespace vlqavimux;

namespace {

// Pictures past 8192x8192 from an SPS are left out: the engine does not
// bound them yet.
bool PictureFits(const uint8_t* p, size_t n) {
  H264ParseContext ctx;
  H264SampleInfo info{0, 0, 0, 0};
  if (H264ScanSample(&ctx, p, int32_t(n), &info) != S_OK || !info.framePeriod) return true;
  return info.width <= 8192 && info.height <= 8192;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velkfuzz::UsePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkfuzz::EngineInput in;
  if (!in.Read(data, size)) return 0;
  const uint8_t* cfg = in.cfg;
  const size_t n = in.n;
  velkfuzz::Rng rng(in.Seed());
  static const DWORD kFourCC[] = {MAKEFOURCC('H', '2', '6', '4'), MAKEFOURCC('H', '2', '6', '4'),
                                  MAKEFOURCC('M', 'J', 'P', 'G'), MAKEFOURCC('Y', 'U', 'Y', '2')};
  const DWORD fcc = kFourCC[cfg[2] & 3];
  const bool deferred = (cfg[2] & 3) == 0;
  const int audio_kind = ((cfg[2] >> 2) & 3) % 3;  // none, PCM, MPEG audio
  const bool has_video = !(cfg[2] & 0x10) || audio_kind == 0;

  VIDEOINFOHEADER vih{};
  vih.AvgTimePerFrame = cfg[3] & 1 ? 400000 : REFERENCE_TIME(rng.Range(0, 20000000));
  vih.bmiHeader.biSize = 40;
  vih.bmiHeader.biWidth = LONG(rng.Range(1, 256));
  vih.bmiHeader.biHeight = LONG(rng.Range(1, 256)) * (cfg[3] & 2 ? -1 : 1);
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 16;
  vih.bmiHeader.biCompression = fcc;
  vih.bmiHeader.biSizeImage = cfg[3] & 4 ? 0 : DWORD(rng.Range(1, 1 << 20));
  WAVEFORMATEX wfx{};
  if (audio_kind == 1) {
    wfx.wFormatTag = 1;
    wfx.nChannels = WORD(rng.Range(1, 2));
    wfx.nSamplesPerSec = cfg[3] & 8 ? 48000 : DWORD(rng.Range(8000, 96000));
    wfx.wBitsPerSample = 16;
    wfx.nBlockAlign = WORD(wfx.nChannels * 2);
    wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * wfx.nBlockAlign;
  } else if (audio_kind == 2) {
    wfx.wFormatTag = 0x50;
    wfx.nChannels = 2;
    wfx.nSamplesPerSec = 48000;
    wfx.nBlockAlign = 1;
    wfx.nAvgBytesPerSec = DWORD(rng.Range(4000, 48000));
  }

  const size_t split = audio_kind ? (has_video ? n * cfg[4] / 255 : 0) : n;
  std::vector<uint8_t> video(data, data + split), audio(data + split, data + n);

  CAviMuxEngine e;
  e.m_deferredOpen = deferred ? 1 : 0;
  e.m_syncMode = (cfg[3] & 0x40) ? 0 : 1;
  const int streams = (has_video ? 1 : 0) + (audio_kind ? 1 : 0);
  if (FAILED(e.Open(streams, u"C:\\fuzz.avi", has_video ? &vih : nullptr, audio_kind ? &wfx : nullptr))) return 0;
  if (!deferred) e.SetMediaType(has_video ? &vih : nullptr, audio_kind ? &wfx : nullptr);
  if (!e.Start()) return 0;

  size_t vo = 0, ao = 0;
  int64_t vt = 0, at = int64_t(rng.Range(0, 400000)), vprev = 0, aprev = 0;
  while (vo < video.size() || ao < audio.size()) {
    const bool do_video = vo < video.size() && (ao >= audio.size() || vt <= at);
    if (do_video) {
      const size_t len = std::min<size_t>(video.size() - vo, rng.Range(1, 6000));
      std::vector<uint8_t> piece(video.begin() + long(vo), video.begin() + long(vo + len));
      vo += len;
      if (fcc == MAKEFOURCC('H', '2', '6', '4') && !PictureFits(piece.data(), piece.size())) continue;
      AviMuxSample s{rng.OneIn(3) ? kAviSampleKey : 0u, 2, uint32_t(piece.size()), piece.data(), vt, vprev};
      e.Deliver(&s);
      vprev = vt;
      vt += rng.OneIn(32) ? int64_t(rng.Range(0, 50000000)) - 10000000 : 400000;
    } else {
      const size_t len = std::min<size_t>(audio.size() - ao, rng.Range(1, 4000));
      std::vector<uint8_t> piece(audio.begin() + long(ao), audio.begin() + long(ao + len));
      ao += len;
      AviMuxSample s{kAviSampleKey, 1, uint32_t(piece.size()), piece.data(), at, aprev};
      e.Deliver(&s);
      aprev = at;
      at += rng.OneIn(32) ? int64_t(rng.Range(0, 50000000)) - 10000000 : 240000;
    }
  }
  e.m_videoEnded = 1;
  e.m_audioEnded = 1;
  e.Close(true);
  return 0;
}
