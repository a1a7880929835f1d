/*
 * Builds the input and the settings of encoder graphs: an uncompressed media type, a threaded
 * source whose pictures come from a callback, and integer keys written through
 * IVelkH264EncoderConfig. FrameSource's pin offers the given type unchanged, sizes its buffers by
 * the frame byte count and fills them until the callback returns false. Keys are sent one by one
 * with SetInt, and the recording sequence closes with a single ValidateAndApply, so a refused key
 * ends it before anything is applied.
 */
#include "enc_support.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "dvdmedia.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"

namespace enctest {

namespace vt = velk::dstest;

CMediaType VideoType(const GUID& subtype, LONG width, LONG height, REFERENCE_TIME avg_time_per_frame, DWORD aspect_x,
                     DWORD aspect_y) {
  CMediaType mt = vt::MakeType(MEDIATYPE_Video, subtype);
  BITMAPINFOHEADER bih;
  std::memset(&bih, 0, sizeof(bih));
  bih.biSize = sizeof(BITMAPINFOHEADER);
  bih.biWidth = width;
  bih.biHeight = height;
  bih.biPlanes = 1;
  // The image size follows the layout: YUY2 packs 2 bytes a pixel, NV12 averages one and a half. A
  // 320x240 picture is 153600 bytes in the first and 115200 in the second. Every other subtype
  // falls through to the last branch and is described as P010 with 3 bytes a pixel.
  if (subtype == MEDIASUBTYPE_YUY2) {
    bih.biBitCount = 16;
    bih.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
    bih.biSizeImage = DWORD(width * height * 2);
  } else if (subtype == MEDIASUBTYPE_NV12) {
    bih.biBitCount = 12;
    bih.biCompression = MAKEFOURCC('N', 'V', '1', '2');
    bih.biSizeImage = DWORD(width * height * 3 / 2);
  } else {
    bih.biBitCount = 24;
    bih.biCompression = MAKEFOURCC('P', '0', '1', '0');
    bih.biSizeImage = DWORD(width * height * 3);
  }
  if (aspect_x) {
    VIDEOINFOHEADER2 vih;
    std::memset(&vih, 0, sizeof(vih));
    vih.AvgTimePerFrame = avg_time_per_frame;
    vih.dwPictAspectRatioX = aspect_x;
    vih.dwPictAspectRatioY = aspect_y;
    vih.bmiHeader = bih;
    mt.SetFormatType(&FORMAT_VideoInfo2);
    mt.SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof(vih));
  } else {
    VIDEOINFOHEADER vih;
    std::memset(&vih, 0, sizeof(vih));
    vih.AvgTimePerFrame = avg_time_per_frame;
    vih.bmiHeader = bih;
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof(vih));
  }
  mt.SetSampleSize(bih.biSizeImage);
  return mt;
}

class FrameSource::Stream : public CSourceStream {
 public:
  Stream(FrameSource* f, HRESULT* phr) : CSourceStream(NAME("Frames"), phr, f, u"Output"), m_src(f) {}
  HRESULT GetMediaType(CMediaType* pmt) override {
    *pmt = m_src->m_mt;
    return S_OK;
  }
  // Asks for three buffers of one picture each and accepts the allocator only if its buffers are
  // at least that large, since the fill callback gets a bare pointer and no size.
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    ALLOCATOR_PROPERTIES want = *props, actual{};
    want.cBuffers = 3;
    want.cbBuffer = m_src->m_frameBytes;
    want.cbAlign = 1;
    HRESULT hr = alloc->SetProperties(&want, &actual);
    return FAILED(hr) ? hr : actual.cbBuffer >= want.cbBuffer ? S_OK : E_FAIL;
  }
  // Numbering restarts with each streaming thread, so a second run asks for picture 0 again and
  // its times start at zero.
  HRESULT OnThreadCreate() override {
    m_index = 0;
    return S_OK;
  }
  HRESULT FillBuffer(IMediaSample* sample) override {
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    // S_FALSE makes the base class end the stream.
    if (!m_src->m_fill(m_index, p)) return S_FALSE;
    // Times come from the index and not from a running sum, so neighbours meet exactly: at a frame
    // time of 400000, picture 3 runs from 1200000 to 1600000.
    REFERENCE_TIME start = m_index * m_src->m_frameTime, stop = start + m_src->m_frameTime;
    ++m_index;
    sample->SetTime(&start, &stop);
    sample->SetActualDataLength(m_src->m_frameBytes);
    return S_OK;
  }

 private:
  FrameSource* m_src;
  int m_index = 0;
};

FrameSource* FrameSource::Create(const CMediaType& mt, LONG frame_bytes, REFERENCE_TIME frame_time, Fill fill) {
  HRESULT hr = S_OK;
  return new FrameSource(mt, frame_bytes, frame_time, std::move(fill), &hr);
}

FrameSource::FrameSource(const CMediaType& mt, LONG frame_bytes, REFERENCE_TIME frame_time, Fill fill, HRESULT* phr)
    : CSource(NAME("Frame source"), nullptr, GUID_NULL, phr),
      m_mt(mt),
      m_frameBytes(frame_bytes),
      m_frameTime(frame_time),
      m_fill(std::move(fill)) {
  // The pin's base constructor enters it in the filter's pin list, and the filter deletes it, so
  // the pointer need not be kept.
  new Stream(this, phr);
}

HRESULT SetInt(IUnknown* filter, const GUID& key, INT value) {
  CComPtr<IVelkH264EncoderConfig> config;
  HRESULT hr = filter->QueryInterface(IID_PPV_ARGS(&config));
  if (FAILED(hr)) return hr;
  return velk::SetIntSetting(config.p, key, value);
}

// The value starts at -12345, which is what the caller gets back if the interface is absent or
// GetValue fails without writing.
INT GetInt(IUnknown* filter, const GUID& key, HRESULT* phr) {
  CComPtr<IVelkH264EncoderConfig> config;
  HRESULT hr = filter->QueryInterface(IID_PPV_ARGS(&config));
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_INT;
  v.intVal = -12345;
  if (SUCCEEDED(hr)) hr = config->GetValue(&key, &v);
  if (phr) *phr = hr;
  return v.intVal;
}

namespace {

// Euclid's algorithm: 702 and 480 leave 222, 36, 6 and 0, so the result is 6.
int Gcd(int a, int b) {
  while (b) {
    int t = a % b;
    a = b;
    b = t;
  }
  return a;
}

}  // namespace

HRESULT ApplyRecordingX264Keys(IUnknown* filter, int width, int height, int fps, int bframes, int kbps, int gop) {
  // Default GOP length and bit rate as the recording library derives them.
  if (fps == 0) fps = 3000;
  // Unlisted rates get half a second of pictures, held between 10 and 30: 3000 gives 15, while
  // 1500 would give 7 and is raised to 10.
  if (!gop) {
    if (fps == 2400 || fps == 2500 || fps == 5000)
      gop = 24;
    else if (fps == 2997 || fps == 3500 || fps == 5994)
      gop = 30;
    else
      gop = std::min(30, std::max(10, fps / 200));
  }
  if (!kbps) {
    long area = long(width) * height;
    kbps = area <= 414720 ? 4000 : area <= 786432 ? 9000 : 15000;
  }
  int g = Gcd(width, height);
  int ax = width / g, ay = height / g;
  // A term is kept while its square fits 16 bits, so up to 255. 1920x1080 reduces to 16:9 and
  // stays; 1366x768 reduces to 683:384, is too large, and as 1.78 is above 1.5 becomes 16:9.
  if (ax * ax > 65535 || ay * ay > 65535) {
    bool wide = double(ax) / ay > 1.5;
    ax = wide ? 16 : 4;
    ay = wide ? 9 : 3;
  }
  const std::pair<const GUID*, INT> steps[] = {
      {&CLSID_H264_ENCODE_MODE, 0},   {&CLSID_H264_GOPBCount, bframes}, {&CLSID_H264_AspectRatioMode, 3},
      {&CLSID_H264_AspectRatioX, ax}, {&CLSID_H264_AspectRatioY, ay},   {&CLSID_H264_TargetFrameRate, fps},
      {&CLSID_H264_GOPLength, gop},   {&CLSID_H264_RCMode, 3},          {&CLSID_H264_RCAvrBR, kbps * 1000},
      {&CLSID_H264_Level, 52},
  };
  // Stops at the first refused key; those before it stay set but are not applied.
  for (const auto& s : steps) {
    HRESULT hr = SetInt(filter, *s.first, s.second);
    if (FAILED(hr)) return hr;
  }
  CComPtr<IVelkH264EncoderConfig> config;
  HRESULT hr = filter->QueryInterface(IID_PPV_ARGS(&config));
  return FAILED(hr) ? hr : config->ValidateAndApply(0);
}

CComPtr<IBaseFilter> MakeFilter(REFCLSID clsid) {
  CComPtr<IBaseFilter> f;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f));
  return f;
}

// The buffer must hold rate / 25 frames of 4 bytes, which is 7680 bytes at 48000. Counting k from
// the start of the stream keeps the phase unbroken between blocks.
void FillSquareTones(int index, int rate, BYTE* p) {
  const int n = rate / 25;
  auto* s = reinterpret_cast<int16_t*>(p);
  for (int i = 0; i < n; ++i) {
    const int k = index * n + i;
    // Counts the half periods passed, and their parity gives the sign. At 48000 the left channel
    // first turns positive at k = 55, where 55 * 880 / 48000 reaches 1.
    s[2 * i] = int16_t((k * 440 * 2 / rate % 2) ? 6000 : -6000);
    s[2 * i + 1] = int16_t((k * 660 * 2 / rate % 2) ? 5000 : -5000);
  }
}

}  // namespace enctest
