/*
 * Builds the synthetic media and the filters that the AVI tests feed through their graphs. A media
 * type comes first: the picture script takes its buffer size from the type's format block, and
 * each source pairs a type with its script. Video and audio items share one 40 ms frame time, so
 * equal counts of both give equal durations. The fixture methods register modules and hand out the
 * compressor and the writer.
 */
#include "avi_fixture.h"

#include <cmath>
#include <cstring>
#include <sstream>

#include "core/text.h"
#include "velk_mjpeg.h"

namespace avitest {

CMediaType VideoType(const GUID& subtype) {
  CMediaType mt = vt::MakeType(MEDIATYPE_Video, subtype);
  VIDEOINFOHEADER vih;
  memset(&vih, 0, sizeof(vih));
  vih.AvgTimePerFrame = kFrameTime;
  BITMAPINFOHEADER& bih = vih.bmiHeader;
  bih.biSize = sizeof(BITMAPINFOHEADER);
  bih.biWidth = kWidth;
  bih.biHeight = kHeight;
  bih.biPlanes = 1;
  if (subtype == MEDIASUBTYPE_YUY2) {
    bih.biBitCount = 16;
    bih.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
  } else if (subtype == MEDIASUBTYPE_RGB24) {
    // biCompression keeps the zero from memset, which is BI_RGB, so the RGB branches set the bit
    // count alone.
    bih.biBitCount = 24;
  } else if (subtype == MEDIASUBTYPE_RGB32) {
    bih.biBitCount = 32;
  } else {
    // Any subtype not named above ends here and is described as I420.
    bih.biBitCount = 12;
    bih.biCompression = MAKEFOURCC('I', '4', '2', '0');
  }
  // The bit count must be set by now: 320 x 240 at 16 bits gives 153600 bytes, at 12 bits 115200.
  bih.biSizeImage = DWORD(kWidth * kHeight * bih.biBitCount / 8);
  mt.SetFormatType(&FORMAT_VideoInfo);
  mt.SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof(vih));
  mt.SetSampleSize(bih.biSizeImage);
  return mt;
}

std::vector<vt::ScriptItem> VideoScript(const CMediaType& mt, int frames) {
  const BITMAPINFOHEADER& bih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->bmiHeader;
  std::vector<vt::ScriptItem> items;
  unsigned noise = 12345;
  for (int f = 0; f < frames; f++) {
    vt::ScriptItem it;
    it.data.resize(bih.biSizeImage);
    // Moving diagonal bars with some grain, so quality shows in the size.
    for (size_t i = 0; i < it.data.size(); i++) {
      size_t x = i % size_t(kWidth * 2), y = i / size_t(kWidth * 2);
      // The fixed seed and the wrapping unsigned arithmetic give the same grain on each call, so
      // sizes compare between runs.
      noise = noise * 1103515245u + 12345u;
      // The bars flip every 64 steps and move by 6 per frame. The largest sum is 180 + 31 = 211,
      // which fits a byte.
      it.data[i] = BYTE(((x + y + size_t(f) * 6) & 0x40 ? 180 : 60) + ((noise >> 16) & 0x1F));
    }
    it.start = f * kFrameTime;
    it.stop = it.start + kFrameTime;
    it.sync_point = true;
    items.push_back(std::move(it));
  }
  return items;
}

CMediaType AudioType() {
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = 2;
  wfx.nSamplesPerSec = 44100;
  wfx.wBitsPerSample = 16;
  wfx.nBlockAlign = 4;
  wfx.nAvgBytesPerSec = 44100 * 4;
  CMediaType mt;
  CreateAudioMediaType(&wfx, &mt, TRUE);
  return mt;
}

std::vector<vt::ScriptItem> AudioScript(int blocks) {
  const int per_block = 44100 / 25;
  std::vector<vt::ScriptItem> items;
  for (int b = 0; b < blocks; b++) {
    vt::ScriptItem it;
    it.data.resize(size_t(per_block) * 4);
    for (int i = 0; i < per_block; i++) {
      // Time counts from the first block, not from this one, so the tone runs on without a phase
      // jump at block borders.
      double t = double(b * per_block + i) / 44100.0;
      int16_t v = int16_t(8000 * std::sin(2 * M_PI * 440 * t));
      for (int c = 0; c < 2; c++) memcpy(&it.data[size_t(i) * 4 + size_t(c) * 2], &v, 2);
    }
    it.start = b * kFrameTime;
    it.stop = it.start + kFrameTime;
    it.sync_point = true;
    items.push_back(std::move(it));
  }
  return items;
}

vt::ScriptedSource* MakeVideoSource(const CMediaType& mt, int frames) {
  // 320 x 240 x 4 = 307200 bytes hold an RGB32 picture, the largest that VideoType describes.
  vt::ScriptedSource* src = vt::ScriptedSource::Create(mt, 4, LONG(kWidth * kHeight * 4));
  src->SetScript(VideoScript(mt, frames));
  return src;
}

vt::ScriptedSource* MakeAudioSource(int blocks) {
  vt::ScriptedSource* src = vt::ScriptedSource::Create(AudioType(), 4, 16384);
  src->SetScript(AudioScript(blocks));
  return src;
}

void AviTest::SetUp() {
  ASSERT_TRUE(velktest::register_module("velkavidest"));
  ASSERT_TRUE(velktest::register_module("velkmjpeg"));
}

CComPtr<IBaseFilter> AviTest::BindCompressor() {
  return vt::BindInCategory(CLSID_VideoCompressorCategory, VELK_MJPEG_COMPRESSOR_NAME);
}

CComPtr<IBaseFilter> AviTest::MakeWriter(const std::string& path) {
  // Registered here and not in SetUp, so tests without a writer don't depend on this module. Each
  // failing step below also ends in null, which callers must check.
  if (!velktest::register_module("velkwriter")) return nullptr;
  CComPtr<IBaseFilter> writer;
  if (FAILED(CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&writer)))
    return nullptr;
  CComPtr<IFileSinkFilter> sink;
  if (FAILED(writer->QueryInterface(IID_PPV_ARGS(&sink)))) return nullptr;
  if (FAILED(sink->SetFileName(velk::to_utf16(path).c_str(), nullptr))) return nullptr;
  return writer;
}

}  // namespace avitest
