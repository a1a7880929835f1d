// A sink filter made from its registered module, in a graph of its own,
// with scripted sources on the pins a test connects and samples pushed
// straight into them; the YUY2 and PCM types such sinks take, and a script
// of timed frames.
// Header-only (velk_dshow_testing and velkstrmbase supply the rest).
#pragma once

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "dvdmedia.h"
#include "graph_runner.h"
#include "mmreg.h"
#include "sample_pusher.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"

namespace velktest {

inline CMediaType Yuy2Type(int width, int height, REFERENCE_TIME duration, const GUID& subtype = MEDIASUBTYPE_YUY2) {
  CMediaType mt = velk::dstest::MakeType(MEDIATYPE_Video, subtype);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  memset(vih, 0, sizeof(*vih));
  vih->AvgTimePerFrame = duration;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 16;
  vih->bmiHeader.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
  vih->bmiHeader.biSizeImage = DWORD(width * height * 2);
  mt.SetFormatType(&FORMAT_VideoInfo);
  return mt;
}

inline CMediaType PcmType(int rate, int channels, int bits = 16) {
  CMediaType mt = velk::dstest::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  auto* w = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  memset(w, 0, sizeof(*w));
  w->wFormatTag = WAVE_FORMAT_PCM;
  w->nChannels = WORD(channels);
  w->nSamplesPerSec = DWORD(rate);
  w->wBitsPerSample = WORD(bits);
  w->nBlockAlign = WORD(channels * bits / 8);
  w->nAvgBytesPerSec = w->nSamplesPerSec * w->nBlockAlign;
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  return mt;
}

// A ScriptedSource script of `frames`, one every `frameTime` from 0, each a
// sync point with its start and stop.
inline std::vector<velk::dstest::ScriptItem> FrameScript(const std::vector<std::vector<BYTE>>& frames,
                                                         REFERENCE_TIME frameTime) {
  std::vector<velk::dstest::ScriptItem> script;
  for (size_t i = 0; i < frames.size(); ++i) {
    velk::dstest::ScriptItem item;
    item.data = frames[i];
    item.start = REFERENCE_TIME(i) * frameTime;
    item.stop = item.start + frameTime;
    item.sync_point = true;
    script.push_back(std::move(item));
  }
  return script;
}

// The filter of class `clsid` with two input pins, answering `Itf`. Going
// out of scope stops it and releases everything.
template <class Itf>
class PushedSink {
 public:
  PushedSink(REFCLSID clsid, const char16_t* name) {
    if (!graph_.ok() || FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                                reinterpret_cast<void**>(&filter_))))
      return;
    itf_ = filter_;
    if (!itf_ || FAILED(graph_.Add(filter_, name))) return;
    CComPtr<IEnumPins> pins;
    if (FAILED(filter_->EnumPins(&pins))) return;
    IPin* p[2] = {};
    ULONG got = 0;
    pins->Next(2, p, &got);
    for (ULONG i = 0; i < got; ++i) inputs_[i].pin.p = p[i];
    ok_ = got == 2;
  }
  ~PushedSink() {
    if (filter_) filter_->Stop();
  }
  PushedSink(const PushedSink&) = delete;
  PushedSink& operator=(const PushedSink&) = delete;

  bool ok() const { return ok_; }
  IBaseFilter* filter() const { return filter_; }
  Itf* itf() const { return itf_; }
  IPin* pin(int n) const { return inputs_[n].pin; }

  // Pin `n` to a scripted source offering `mt`, with a pusher of its own.
  HRESULT Connect(int n, const CMediaType& mt) {
    Input& in = inputs_[n];
    velk::dstest::ScriptedSource* src = velk::dstest::ScriptedSource::Create(mt);
    in.source = src;
    HRESULT hr = graph_.Add(in.source, n == 0 ? u"video source" : u"audio source");
    if (FAILED(hr)) return hr;
    if (FAILED(hr = graph_.graph()->ConnectDirect(src->OutputPin(), in.pin, &mt))) return hr;
    in.pusher = std::make_unique<velk::dstest::SamplePusher>();
    return in.pusher->Open(in.pin) ? S_OK : E_FAIL;
  }
  HRESULT Push(int n, const std::vector<uint8_t>& data, REFERENCE_TIME start, REFERENCE_TIME stop) {
    return inputs_[n].pusher->Push(data.data(), data.size(), &start, &stop);
  }

 private:
  struct Input {
    CComPtr<IBaseFilter> source;
    CComPtr<IPin> pin;
    std::unique_ptr<velk::dstest::SamplePusher> pusher;
  };
  bool ok_ = false;
  velk::dstest::GraphRunner graph_;
  CComPtr<IBaseFilter> filter_;
  CComQIPtr<Itf> itf_;
  Input inputs_[2];
};

}  // namespace velktest
